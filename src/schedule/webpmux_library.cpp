/*
 * Opens libwebpmux on first use and fills a WebpMuxLibrary with the seven functions the picture
 * code calls through it. Each later call goes through the same function-local LazyLibrary.
 */
#include "schedule/webpmux_library.h"

#include "core/lazy_library.h"

#define WEBPMUX_SONAME "libwebpmux.so.3"

ELF_NOTE_DLOPEN("pictures", "Keeping the cached gear pictures free of metadata", "recommended",
                WEBPMUX_SONAME);

namespace corvanta::schedule {

Result<const WebpMuxLibrary*> webpmux_library() {
    // A function-local static is built once, even when several threads make the first call
    // together; the lambda lists the table's fields to fill from the library.
    static LazyLibrary<WebpMuxLibrary> library(WEBPMUX_SONAME, [](WebpMuxLibrary& t) {
        return std::vector{
            LIBRARY_SYMBOL(t, WebPNewInternal), LIBRARY_SYMBOL(t, WebPMuxCreateInternal),
            LIBRARY_SYMBOL(t, WebPMuxDelete),   LIBRARY_SYMBOL(t, WebPMuxGetFrame),
            LIBRARY_SYMBOL(t, WebPMuxSetImage), LIBRARY_SYMBOL(t, WebPMuxAssemble),
            LIBRARY_SYMBOL(t, WebPFree),
        };
    });
    return library.get();
}

}  // namespace corvanta::schedule
