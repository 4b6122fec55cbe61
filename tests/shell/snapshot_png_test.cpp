/*
 * Checks that encode_snapshot splits its work across threads. On the calling thread it only copies
 * the surface's pixels and queues one job on the application's blocking pool; that job later
 * encodes the copy as PNG and hands the result to the callback. HeldBlockingPool stores the job,
 * so the test can wipe and destroy the surface first. It then runs the job and compares the
 * decoded PNG with the pixels taken before encoding.
 */
#include "shell/gtk/snapshot_png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "support/fake_shell.h"

namespace corvanta::shell::gtk {
namespace {

// An application whose blocking pool keeps its jobs until the test runs them.
class HeldBlockingPool : public testing::FakeApplication {
public:
    using FakeApplication::FakeApplication;
    // Keeps the job instead of running it, so nothing is encoded until the test calls it.
    Status spawn_blocking(std::function<void()> job) override {
        jobs.push_back(std::move(job));
        return {};
    }
    std::vector<std::function<void()>> jobs;
};

// Both tested formats use four bytes per pixel. Rows are copied one by one because the stride may
// exceed width*4, and the flush makes earlier drawing visible in the data.
std::vector<std::uint32_t> pixels_of(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int width = cairo_image_surface_get_width(s);
    const int height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[static_cast<std::size_t>(y) * width], data + y * stride, width * 4u);
    return out;
}

std::vector<std::uint32_t> decode(const std::vector<std::uint8_t>& png) {
    std::span<const std::uint8_t> rest(png);
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* r = static_cast<std::span<const std::uint8_t>*>(closure);
            // Asking for more bytes than remain fails the read rather than reading past the
            // buffer.
            if (r->size() < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->data(), length);
            *r = r->subspan(length);
            return CAIRO_STATUS_SUCCESS;
        },
        &rest);
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    auto pixels = pixels_of(s);
    cairo_surface_destroy(s);
    return pixels;
}

TEST(EncodeSnapshot, TheCallingThreadOnlyCopiesThePixelsAndTheBlockingPoolEncodes) {
    testing::TempDir dir;
    HeldBlockingPool app(dir.path());
    for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
        SCOPED_TRACE(format);
        app.jobs.clear();
        // A 3x2 surface filled with one colour plus a red column at x=1, so a wrong pixel order
        // would show.
        cairo_surface_t* view = cairo_image_surface_create(format, 3, 2);
        cairo_t* cr = cairo_create(view);
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 1, 0, 1, 2);
        cairo_fill(cr);
        cairo_destroy(cr);
        const auto shown = pixels_of(view);

        std::optional<Result<std::vector<std::uint8_t>>> png;
        encode_snapshot(app, view,
                        [&](Result<std::vector<std::uint8_t>> r) { png = std::move(r); });
        // Nothing was encoded here; the picture handed over is the caller's again at once.
        EXPECT_FALSE(png);
        ASSERT_EQ(app.jobs.size(), 1u);
        // Wiping and destroying the surface before the job runs shows the job works on its own
        // copy.
        cairo_t* wipe = cairo_create(view);
        cairo_set_source_rgb(wipe, 0, 0, 0);
        cairo_paint(wipe);
        cairo_destroy(wipe);
        cairo_surface_destroy(view);

        app.jobs[0]();
        ASSERT_TRUE(png);
        ASSERT_TRUE(*png) << png->error();
        EXPECT_EQ(decode(**png), shown);
    }
}

}  // namespace
}  // namespace corvanta::shell::gtk
