// How long a copy's encoding takes alone and while two gear pictures shrink beside it, in one run:
// a copy must not wait behind picture work. It encodes a capture as a copy does (encode_capture:
// JPEG, read back, PNG) ROUNDS times alone, then ROUNDS times while two threads shrink PICTURE over
// and over (only encodings that start while both are shrinking count), and prints the median, the
// lowest and the highest of each and the ratio of the medians.
//   copy_beside_pictures PICTURE [WIDTH HEIGHT]   (the capture's size; default 244 × 420, five
//                                                   cards at 100 %)
// A hostile PICTURE: `shrink_picture make-webp OUT` (a few KB, 3072 × 3072 pixels: the decoding
// limit).

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/encode_capture.h"
#include "core/allocator.h"
#include "schedule/gear_picture.h"

namespace {

using namespace corvanta;

constexpr int ROUNDS = 15;
constexpr std::uint8_t QUALITY = 90;

// Gradients with some texture, so the JPEG has work of a real card's size to do.
RgbPicture capture_of(std::uint32_t width, std::uint32_t height) {
    RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &picture.pixels[(std::size_t{y} * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
        }
    return picture;
}

struct Figures {
    double median = 0, low = 0, high = 0;
};

// `counts`: whether a round about to start is one to count.
Figures encode_rounds(const RgbPicture& picture, const std::function<bool()>& counts) {
    std::vector<double> ms;
    while (ms.size() < ROUNDS) {
        const bool counted = counts();
        const auto start = std::chrono::steady_clock::now();
        auto encoded = capture::encode_capture(picture, std::nullopt, QUALITY);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!encoded) fmt::print(stderr, "the encoding failed: {}\n", encoded.error().text());
        if (counted) ms.push_back(took);
    }
    std::ranges::sort(ms);
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

void print(std::string_view what, const Figures& f) {
    fmt::print("{:<34} median {:7.1f} ms   lowest {:7.1f}   highest {:7.1f}\n", what, f.median,
               f.low, f.high);
}

}  // namespace

int main(int argc, char** argv) {
    limit_allocator_arenas();  // as the program does
    if (argc != 2 && argc != 4) {
        fmt::print(stderr, "usage: copy_beside_pictures PICTURE [WIDTH HEIGHT]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string hostile{std::istreambuf_iterator<char>(in), {}};
    const auto width = static_cast<std::uint32_t>(argc == 4 ? std::stoul(argv[2]) : 244);
    const auto height = static_cast<std::uint32_t>(argc == 4 ? std::stoul(argv[3]) : 420);
    const RgbPicture picture = capture_of(width, height);

    // The first encoding opens libvips; it is no copy's usual cost.
    (void)capture::encode_capture(picture, std::nullopt, QUALITY);
    const Figures alone = encode_rounds(picture, [] { return true; });

    std::atomic<bool> stop = false;
    std::atomic<int> shrunk = 0;
    std::array<std::atomic<bool>, 2> in_progress{};
    std::vector<std::thread> shrinking;
    for (std::size_t i = 0; i < 2; ++i)
        shrinking.emplace_back([&, i] {
            while (!stop) {
                in_progress[i] = true;
                auto webp = schedule::shrink_gear_image(hostile);
                in_progress[i] = false;
                if (!webp) fmt::print(stderr, "the picture failed: {}\n", webp.error().text());
                ++shrunk;
            }
        });
    // The first pictures read their headers apart; their pixel work is under way after this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Figures beside = encode_rounds(picture, [&] { return in_progress[0] && in_progress[1]; });
    stop = true;
    for (std::thread& t : shrinking) t.join();

    fmt::print("capture {} × {}, JPEG quality {}, {} rounds each; picture {} ({} bytes)\n", width,
               height, QUALITY, ROUNDS, argv[1], hostile.size());
    print("encode alone", alone);
    print("encode while two pictures shrink", beside);
    fmt::print("ratio of the medians {:.2f} ({} pictures shrunk meanwhile)\n",
               beside.median / alone.median, shrunk.load());
    return 0;
}
