#pragma once

#include <cairo.h>

#include "core/result.h"
#include "core/rgb_picture.h"

namespace corvanta::shell::gtk {

// The pixels of a web-view capture, copied out on the UI thread where WebKit hands the picture
// over, as 8-bit RGB. `surface` stays the caller's.
Result<RgbPicture> snapshot_picture(cairo_surface_t* surface);

}  // namespace corvanta::shell::gtk
