#pragma once

// What every libvips user of the program shares: one start of the library, owned images, and
// failures carried as the codec's own text.

#include <vips/vips.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::vips {

struct ImageUnref {
    void operator()(VipsImage* image) const { VIPS_UNREF(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// Starts libvips once per process. Its operation cache is off: buffer loaders point into the
// caller's bytes, and a cached operation would outlive them.
Status ensure_started();

// The codec's own description of the last failure on this thread, or "{step} failed".
std::string failure_text(std::string_view step);

// Runs one operation that makes `out`; a failure gives the codec's text.
template <typename Op>
Result<Image> step(std::string_view name, Op op) {
    VipsImage* out = nullptr;
    if (op(&out) != 0) {
        VIPS_UNREF(out);
        return fail(failure_text(name));
    }
    return Image(out);
}

}  // namespace corvanta::vips
