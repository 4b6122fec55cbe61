#pragma once

// libcurl, the HTTPS client of the schedule, the pictures and the updater: its table of functions,
// opened from the system's libcurl4 on the first request (core/lazy_library.h).

#include <curl/curl.h>

#include "core/result.h"

namespace corvanta {

struct CurlLibrary {
    decltype(&::curl_global_init) curl_global_init = nullptr;
    decltype(&::curl_easy_init) curl_easy_init = nullptr;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
    decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
    decltype(&::curl_url) curl_url = nullptr;
    decltype(&::curl_url_cleanup) curl_url_cleanup = nullptr;
    decltype(&::curl_url_set) curl_url_set = nullptr;
    decltype(&::curl_url_get) curl_url_get = nullptr;
    decltype(&::curl_free) curl_free = nullptr;
};

// The table, with libcurl's global start done (once per process).
Result<const CurlLibrary*> curl_library();

}  // namespace corvanta
