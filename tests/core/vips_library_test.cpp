#include "core/vips_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>

namespace corvanta::vips {
namespace {

// Two calls that fail with texts of their own.
Status load_no_picture(const VipsLibrary& lib) {
    static const std::string bytes = "<!DOCTYPE html><html><body>Not here</body></html>";
    return run(lib, "load", [&] {
        VipsImage* image = lib.vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
        if (image) lib.g_object_unref(image);
        return image != nullptr;
    });
}

Status wrap_too_few_bytes(const VipsLibrary& lib) {
    static std::array<std::uint8_t, 4> pixels{};
    return run(lib, "new_from_memory", [&] {
        VipsImage* image = lib.vips_image_new_from_memory(pixels.data(), pixels.size(), 100, 100, 3,
                                                          VIPS_FORMAT_UCHAR);
        if (image) lib.g_object_unref(image);
        return image != nullptr;
    });
}

TEST(VipsRun, EachFailingCallGetsItsOwnTextWhileOthersFailBesideIt) {
    const VipsLibrary& lib = *library().value();
    const Status load_alone = load_no_picture(lib);
    const Status memory_alone = wrap_too_few_bytes(lib);
    ASSERT_FALSE(load_alone);
    ASSERT_FALSE(memory_alone);
    ASSERT_NE(load_alone.error().text(), memory_alone.error().text());
    ASSERT_NE(load_alone.error().text(), "load failed") << "no text of the codec's own";

    // A picture job and a copy failing at the same time, many times over.
    constexpr int ROUNDS = 5000;
    int load_wrong = 0, memory_wrong = 0;
    std::thread other([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            const Status s = wrap_too_few_bytes(lib);
            if (s || s.error().text() != memory_alone.error().text()) ++memory_wrong;
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        const Status s = load_no_picture(lib);
        if (s || s.error().text() != load_alone.error().text()) ++load_wrong;
    }
    other.join();
    EXPECT_EQ(load_wrong, 0);
    EXPECT_EQ(memory_wrong, 0);
}

}  // namespace
}  // namespace corvanta::vips
