// Figures for the schedule subsystem: reading and converting realistic source answers, shrinking
// a picture, and the memory that a 4 MiB download takes.

#include <fmt/format.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "picture_size.h"
#include "schedule/endpoints.h"
#include "schedule/gear_image.h"
#include "schedule/gear_picture.h"
#include "schedule/ink_source.h"
#include "schedule/spla3_source.h"
#include "source_fixtures.h"
#include "support/test_server.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

// Calls f once untimed so that first-call costs such as library start-up stay out of the figure,
// then times all runs as one span and divides, so the result is a mean and not a median; runs must
// be positive.
template <typename F>
double mean_ms(int runs, F f) {
    f();  // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// Peak resident memory of this process in KiB, reset to the current size by reset_peak().
long peak_kib() {
    // The value follows the six-character key; std::stol skips the padding and stops at the " kB"
    // unit. -1 means the line was not found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
// Same reading as peak_kib, but of VmRSS, the resident size at this moment.
long current_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}
// Writing "5" to clear_refs is the Linux request that resets VmHWM to the current resident size,
// which makes a later peak_kib the peak since this call.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Two extremes for the picture benchmarks: one that PNG compresses well and one that it cannot
// shrink.
enum class Pixels {
    smooth,  // a gradient with a transparent border, like a weapon illustration
    noise,   // random, so that nothing compresses
};

std::string make_png(int side, Pixels kind) {
    VIPS_INIT("schedule_bench");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 4);
    // A fixed seed gives the same noise, and so the same PNG size, on every run.
    std::mt19937 random(1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * side + x) * 4];
            if (kind == Pixels::noise) {
                // Noise fills alpha too, so no pixel is predictable.
                for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(random());
                continue;
            }
            const int dx = x - side / 2, dy = y - side / 2;
            // The opaque part is a disc of radius side / √5: for side 1024 the bound is 1024 ×
            // 1024 / 5 = 209715, a radius of about 458 pixels; the corners are transparent.
            const bool inside = dx * dx + dy * dy < side * side / 5;
            p[0] = static_cast<unsigned char>(x * 255 / side);
            p[1] = static_cast<unsigned char>(y * 255 / side);
            p[2] = static_cast<unsigned char>((x + y) % 256);
            p[3] = inside ? 255 : 0;
        }
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), side, side, 4,
                                                       VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    std::size_t length = 0;
    // Level 1 for noise, which no level would shrink, keeps the making quick; level 6 for the
    // gradient.
    vips_pngsave_buffer(image, &buffer, &length, "compression", kind == Pixels::noise ? 1 : 6,
                        nullptr);
    VIPS_UNREF(image);
    std::string out(static_cast<const char*>(buffer), length);
    VIPS_FREE(buffer);
    return out;
}

// In a child process: the peak memory of one download (and shrink) above what the process held
// once libcurl and libvips had started.
int measure_download(std::string_view mode, const std::string& url) {
    (void)schedule::fetch_bytes(url.substr(0, url.rfind('/')) + "/tiny", 16);
    // The tiny fetch and, for download+shrink, an 8 × 8 shrink start libcurl and libvips before
    // `before` is read, so their start-up memory is not counted as the download's.
    if (mode == "download+shrink") (void)schedule::shrink_gear_image(make_png(8, Pixels::smooth));
    const long before = current_kib();
    // Reading `before` and then resetting the peak makes peak − before the growth that the
    // download and shrink alone cause.
    reset_peak();
    auto body = schedule::fetch_bytes(url, schedule::PICTURE_LIMIT);
    // Exiting with 1 makes run_child's std::system see a non-zero status and report the mode as
    // failed.
    if (!body) {
        fmt::print("{}: {}\n", mode, body.error().text());
        return 1;
    }
    std::string result;
    if (mode == "download+shrink") {
        auto webp = schedule::shrink_gear_image(*body);
        result =
            webp ? fmt::format(", {:.1f} KiB WebP", webp->size() / 1024.0) : webp.error().text();
    }
    const long peak = peak_kib();
    fmt::print("{} of {:.2f} MiB{}: peak RSS {:.1f} MiB, {:+.1f} MiB over the {:.1f} MiB before\n",
               mode, body->size() / 1048576.0, result, peak / 1024.0, (peak - before) / 1024.0,
               before / 1024.0);
    return 0;
}

// Runs this same binary again through /proc/PID/exe with two arguments, so main takes its argc ==
// 3 branch in a fresh process whose peak memory holds nothing from the benchmarks above. The URL
// is single-quoted for the shell.
void run_child(const char* mode, const std::string& url) {
    std::string command = fmt::format("/proc/{}/exe {} '{}'", getpid(), mode, url);
    if (std::system(command.c_str()) != 0) fmt::print("{} failed\n", mode);
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: argv[1] is the mode and argv[2] the URL.
    if (argc == 3) return measure_download(argv[1], argv[2]);

    // A fixed start makes the fixtures, and so the figures, the same on every run.
    const DateTime start{1'735'776'000, 0};

    // The Spla3 API's two answers.
    const std::string spla3_regular = testing::spla3_answer(testing::fixture_shifts(start, 24));
    const std::string spla3_team = testing::spla3_answer(testing::fixture_shifts(start, 8, 5));
    std::size_t spla3_shifts = 0;
    // The shift count comes from the last run and is only printed.
    const double spla3_ms = mean_ms(200, [&] {
        auto a = schedule::read_spla3_results(spla3_regular);
        auto b = schedule::read_spla3_results(spla3_team);
        auto shifts = schedule::convert_spla3(*a, *b);
        spla3_shifts = shifts->size();
    });
    fmt::print("Spla3 answer pair ({:.1f} + {:.1f} KiB, {} shifts): read and convert {:.3f} ms\n",
               spla3_regular.size() / 1024.0, spla3_team.size() / 1024.0, spla3_shifts, spla3_ms);

    // The feed's schedules file and locale file.
    const std::string ink = testing::ink_schedules(testing::fixture_shifts(start, 10),
                                                   testing::fixture_shifts(start, 4, 3),
                                                   testing::fixture_shifts(start, 4, 9));
    const std::string locale = testing::ink_locale();
    std::size_t ink_shifts = 0;
    const double ink_ms = mean_ms(200, [&] {
        auto s = schedule::read_ink_schedules(ink);
        auto l = schedule::read_locale(locale);
        auto shifts = schedule::convert_ink(*s, *l);
        ink_shifts = shifts->size();
    });
    fmt::print("Feed file pair ({:.1f} + {:.1f} KiB, {} shifts): read and convert {:.3f} ms\n",
               ink.size() / 1024.0, locale.size() / 1024.0, ink_shifts, ink_ms);

    // Shrinking a 1024 × 1024 PNG.
    const std::string png = make_png(1024, Pixels::smooth);
    std::size_t webp_size = 0;
    // Ten runs, not 200, since a shrink costs far more than reading an answer.
    const double shrink_ms =
        mean_ms(10, [&] { webp_size = schedule::shrink_gear_image(png)->size(); });
    // One more shrink, untimed, to read the WebP's dimensions.
    auto size = testing::picture_size(*schedule::shrink_gear_image(png));
    fmt::print("1024×1024 PNG ({:.0f} KiB) to {}×{} lossless WebP ({:.1f} KiB): {:.1f} ms\n",
               png.size() / 1024.0, size->first, size->second, webp_size / 1024.0, shrink_ms);

    // Memory while downloading a 4 MiB picture from a local server, each in a fresh process.
    testing::TestServer server(json::Value::object());
    const std::string noise = make_png(1000, Pixels::noise);  // just under 4 MiB
    testing::write_file(server.file("noise.png"), noise);
    // A body of exactly PICTURE_LIMIT bytes, the limit that measure_download passes to
    // fetch_bytes.
    testing::write_file(server.file("exact.bin"), std::string(schedule::PICTURE_LIMIT, 'p'));
    // /tiny is the warm-up URL that measure_download derives by cutting the requested URL after
    // its last slash.
    server.set_routes({{"/tiny", {{"body", "x"}}},
                       {"/noise.png", {{"body_file", server.file("noise.png").string()}}},
                       {"/exact.bin", {{"body_file", server.file("exact.bin").string()}}}});
    // Empties this process's output buffer before the children write to the same output, so the
    // earlier lines come first.
    std::fflush(stdout);
    run_child("download", server.url("/exact.bin"));
    run_child("download+shrink", server.url("/noise.png"));
    return 0;
}
