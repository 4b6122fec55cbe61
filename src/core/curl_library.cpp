#include "core/curl_library.h"

#include <fmt/format.h>

#include "core/lazy_library.h"

#define CURL_SONAME "libcurl.so.4"

ELF_NOTE_DLOPEN("network", "Fetching the schedule, the gear pictures and updates over HTTPS",
                "required", CURL_SONAME);

namespace corvanta {

Result<const CurlLibrary*> curl_library() {
    static LazyLibrary<CurlLibrary> library(
        CURL_SONAME,
        [](CurlLibrary& t) {
            return std::vector{
                LIBRARY_SYMBOL(t, curl_global_init),   LIBRARY_SYMBOL(t, curl_easy_init),
                LIBRARY_SYMBOL(t, curl_easy_cleanup),  LIBRARY_SYMBOL(t, curl_easy_setopt),
                LIBRARY_SYMBOL(t, curl_easy_getinfo),  LIBRARY_SYMBOL(t, curl_easy_perform),
                LIBRARY_SYMBOL(t, curl_easy_strerror), LIBRARY_SYMBOL(t, curl_url),
                LIBRARY_SYMBOL(t, curl_url_cleanup),   LIBRARY_SYMBOL(t, curl_url_set),
                LIBRARY_SYMBOL(t, curl_url_get),       LIBRARY_SYMBOL(t, curl_free),
            };
        },
        // Once, before any transfer: libcurl's global start is not safe alongside other threads'
        // transfers, and the table's lock holds every other caller back until it is done.
        [](const CurlLibrary& curl) -> Status {
            if (const CURLcode code = curl.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
                return fail(fmt::format("curl_global_init: {}", curl.curl_easy_strerror(code)));
            return {};
        });
    return library.get();
}

}  // namespace corvanta
