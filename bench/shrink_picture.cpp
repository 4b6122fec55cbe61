// Shrinks weapon pictures as the picture cache does, each on its own thread at once (a page asks
// for all of its pictures together), and prints what each gave and how long it took; run it under
// `/usr/bin/time -v` for the peak memory (tools/bench-hostile-pictures and
// tools/bench-picture-memory do). It also makes the costliest pictures still decoded: a lossless
// WebP and a progressive JPEG of a few KB at the decoding limit's 3072 × 3072 pixels, the load of
// the other benchmarks; tools/make-hostile-pictures makes the refused ones.
//   shrink_picture make-webp|make-jpeg OUT
//   shrink_picture PICTURE...   (writes PICTURE.shrunk.webp next to each)

#include <fmt/format.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "schedule/decode_plan.h"
#include "schedule/gear_picture.h"

namespace {

using namespace corvanta;

constexpr int HOSTILE_SIDE = 3072;
static_assert(std::uint64_t{HOSTILE_SIDE} * HOSTILE_SIDE == schedule::DECODE_PIXEL_LIMIT);

// One colour, which both formats compress to almost nothing.
int make(std::string_view kind, const char* out) {
    if (VIPS_INIT("shrink_picture") != 0) return 1;
    VipsImage *black = nullptr, *image = nullptr;
    if (vips_black(&black, HOSTILE_SIDE, HOSTILE_SIDE, "bands", 3, nullptr) != 0 ||
        vips_cast_uchar(black, &image, nullptr) != 0)
        return 1;
    image->Type = VIPS_INTERPRETATION_sRGB;
    const int rc = kind == "make-webp"
                       ? vips_webpsave(image, out, "lossless", TRUE, "strip", TRUE, nullptr)
                       : vips_jpegsave(image, out, "interlace", TRUE, "strip", TRUE, nullptr);
    if (rc != 0) fmt::print(stderr, "{}", vips_error_buffer());
    VIPS_UNREF(image);
    VIPS_UNREF(black);
    return rc == 0 ? 0 : 1;
}

void shrink(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto start = std::chrono::steady_clock::now();
    auto webp = schedule::shrink_gear_image(bytes);
    release_free_memory();  // as the picture cache does after each picture
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (webp) std::ofstream(path + ".shrunk.webp", std::ios::binary) << *webp;
    fmt::print(
        "{} ({} bytes): {} in {:.0f} ms\n", path, bytes.size(),
        webp ? fmt::format("{} bytes of WebP", webp->size()) : "refused: " + webp.error().text(),
        ms);
}

}  // namespace

int main(int argc, char** argv) {
    limit_allocator_arenas();  // as the program does
    if (argc == 3 && std::string_view(argv[1]).starts_with("make-")) return make(argv[1], argv[2]);
    std::vector<std::thread> threads;
    for (int i = 1; i < argc; ++i) threads.emplace_back(shrink, std::string(argv[i]));
    for (std::thread& t : threads) t.join();
    return 0;
}
