#pragma once

// libwebpmux (a dependency of libvips, so already loaded with it): its table of functions, opened
// from the system's libwebpmux3 on first use (core/lazy_library.h).

#include <webp/mux.h>

#include "core/result.h"

namespace corvanta::schedule {

// The header's inline WebPMuxNew and WebPMuxCreate call the *Internal functions with the
// header's ABI version; WebPFree (libwebp, a dependency of libwebpmux) frees what it returns.
struct WebpMuxLibrary {
    decltype(&::WebPNewInternal) WebPNewInternal = nullptr;
    decltype(&::WebPMuxCreateInternal) WebPMuxCreateInternal = nullptr;
    decltype(&::WebPMuxDelete) WebPMuxDelete = nullptr;
    decltype(&::WebPMuxGetFrame) WebPMuxGetFrame = nullptr;
    decltype(&::WebPMuxSetImage) WebPMuxSetImage = nullptr;
    decltype(&::WebPMuxAssemble) WebPMuxAssemble = nullptr;
    decltype(&::WebPFree) WebPFree = nullptr;
};

Result<const WebpMuxLibrary*> webpmux_library();

}  // namespace corvanta::schedule
