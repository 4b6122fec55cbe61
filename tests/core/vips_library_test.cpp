#include "core/vips_library.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace corvanta::vips {
namespace {

// Two calls that fail with texts of their own.
bool load_no_picture(const VipsLibrary& lib) {
    static const std::string bytes = "<!DOCTYPE html><html><body>Not here</body></html>";
    VipsImage* image = lib.vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (image) lib.g_object_unref(image);
    return image != nullptr;
}

bool wrap_too_few_bytes(const VipsLibrary& lib) {
    static std::array<std::uint8_t, 4> pixels{};
    VipsImage* image = lib.vips_image_new_from_memory(pixels.data(), pixels.size(), 100, 100, 3,
                                                      VIPS_FORMAT_UCHAR);
    if (image) lib.g_object_unref(image);
    return image != nullptr;
}

struct FailingCall {
    std::string_view step;
    bool (*call)(const VipsLibrary&);
};

constexpr std::array<FailingCall, 2> FAILING_CALLS{{
    {"reading the page", load_no_picture},
    {"wrapping the pixels", wrap_too_few_bytes},
}};

Status run_failing(const VipsLibrary& lib, const FailingCall& c) {
    return run(lib, c.step, [&] { return c.call(lib); });
}

// What libvips itself says of the call, read straight from its buffer.
std::string codec_text(const VipsLibrary& lib, const FailingCall& c) {
    lib.vips_error_clear();
    EXPECT_FALSE(c.call(lib));
    char* text = lib.vips_error_buffer_copy();
    std::string out = text;
    lib.g_free(text);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(VipsRun, AFailureAloneCarriesItsStepAndTheCodecsOwnText) {
    const VipsLibrary& lib = *library().value();
    for (const FailingCall& c : FAILING_CALLS) {
        const std::string own = codec_text(lib, c);
        ASSERT_FALSE(own.empty()) << c.step;
        const Status s = run_failing(lib, c);
        ASSERT_FALSE(s) << c.step;
        EXPECT_EQ(s.error().text(), std::string(c.step) + ": " + own);
    }
    // A codec text left behind by a call outside `run` is no failure of the next one.
    EXPECT_FALSE(load_no_picture(lib));
    EXPECT_TRUE(run(lib, "nothing", [] { return true; }));
    const Status s = run(lib, "failing silently", [] { return false; });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "failing silently failed");
}

// A copy must not wait for a gear picture whose pixels libvips is working on.
TEST(VipsRun, ACallRunsWhileAnotherIsStillInsideItsOwn) {
    const VipsLibrary& lib = *library().value();
    std::promise<void> inside;
    std::promise<void> others_done;
    std::future<Status> held = std::async(std::launch::async, [&] {
        return run(lib, "held", [&] {
            inside.set_value();
            return others_done.get_future().wait_for(std::chrono::seconds(60)) ==
                   std::future_status::ready;
        });
    });
    inside.get_future().wait();

    // The held call writes no error, so these take their own texts whole.
    for (const FailingCall& c : FAILING_CALLS) {
        const std::string own = codec_text(lib, c);
        const Status s = run_failing(lib, c);
        ASSERT_FALSE(s) << c.step;
        EXPECT_EQ(s.error().text(), std::string(c.step) + ": " + own);
    }
    EXPECT_TRUE(run(lib, "beside", [] { return true; }));
    others_done.set_value();
    EXPECT_TRUE(held.get()) << "the calls above waited for the held one to end";
}

TEST(VipsRun, FailuresAtOnceStayFailuresOfTheirOwnStep) {
    const VipsLibrary& lib = *library().value();
    // Two pictures failing at the same time, many times over: a text may hold the other's words
    // or none, but always names its own step.
    constexpr int ROUNDS = 5000;
    const auto fail_often = [&](const FailingCall& c) {
        int wrong = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            const Status s = run_failing(lib, c);
            const std::string step(c.step);
            if (s || (!s.error().text().starts_with(step + ": ") &&
                      s.error().text() != step + " failed"))
                ++wrong;
        }
        return wrong;
    };
    std::future<int> other = std::async(std::launch::async, fail_often, FAILING_CALLS[1]);
    EXPECT_EQ(fail_often(FAILING_CALLS[0]), 0);
    EXPECT_EQ(other.get(), 0);

    // Alone again, each takes its own text exactly: nothing of the crowd is left behind.
    for (const FailingCall& c : FAILING_CALLS) {
        const std::string own = codec_text(lib, c);
        const Status s = run_failing(lib, c);
        ASSERT_FALSE(s) << c.step;
        EXPECT_EQ(s.error().text(), std::string(c.step) + ": " + own);
    }
}

}  // namespace
}  // namespace corvanta::vips
