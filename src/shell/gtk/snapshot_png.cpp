/*
 * Turns a web-view capture into PNG bytes in two steps. copy_pixels copies the surface into an
 * image surface the program owns, on the calling thread. encode_png then writes that copy through
 * cairo's PNG stream writer on the blocking pool. encode_snapshot joins the two and reports every
 * outcome through `done`.
 */
#include "shell/gtk/snapshot_png.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace corvanta::shell::gtk {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A picture of its own with the pixels of `surface`, in the same format where it is one that PNG
// writes as it is.
Result<SurfacePtr> copy_pixels(cairo_surface_t* surface) {
    // Mapping gives an image view of a surface of any backend, and each path out must unmap it,
    // the error path included.
    cairo_surface_t* mapped = cairo_surface_map_to_image(surface, nullptr);
    if (cairo_surface_status(mapped) != CAIRO_STATUS_SUCCESS) {
        const char* reason = cairo_status_to_string(cairo_surface_status(mapped));
        cairo_surface_unmap_image(surface, mapped);
        return fail(reason);
    }
    cairo_format_t format = cairo_image_surface_get_format(mapped);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) format = CAIRO_FORMAT_ARGB32;
    SurfacePtr copy(cairo_image_surface_create(format, cairo_image_surface_get_width(mapped),
                                               cairo_image_surface_get_height(mapped)));
    cairo_t* cr = cairo_create(copy.get());
    // SOURCE replaces the blank copy's pixels instead of blending over them, so alpha comes across
    // unchanged.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, mapped, 0, 0);
    cairo_paint(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_unmap_image(surface, mapped);
    if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
    // Finishes any pending drawing before another thread reads the pixels.
    cairo_surface_flush(copy.get());
    return copy;
}

Result<std::vector<std::uint8_t>> encode_png(cairo_surface_t* picture) {
    std::vector<std::uint8_t> png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        picture,
        [](void* closure, const unsigned char* bytes, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            // The writer calls this once per chunk, so the chunks are appended in order.
            out->insert(out->end(), bytes, bytes + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (status != CAIRO_STATUS_SUCCESS) return fail(cairo_status_to_string(status));
    return png;
}

}  // namespace

void encode_snapshot(Application& app, cairo_surface_t* surface, PageWindow::CaptureDone done) {
    auto copy = copy_pixels(surface);
    if (!copy) {
        done(fail(copy.error()));
        return;
    }
    // The copy belongs to the job alone, so cairo may write it from another thread.
    auto started = app.spawn_blocking(
        [picture = std::shared_ptr<cairo_surface_t>(copy->release(), SurfaceDeleter{}), done] {
            done(encode_png(picture.get()));
        });
    // When the pool refuses the thread, the job and its copy are dropped, and `done` gets the
    // error here instead.
    if (!started) done(fail(started.error()));
}

}  // namespace corvanta::shell::gtk
