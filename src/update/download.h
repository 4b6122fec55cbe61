#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/manifest.h"

namespace corvanta::update {

// The HTTP GET (core/http_fetch.h) with the program's User-Agent and the caller's time-out; a
// failed request is "{url}: {text}", while a failed body read and the over-limit text carry no URL
// in front (a body that stops at the time-out names it behind, as every time-out does).
// `expected` (at most `limit`) is the size the body is reserved for up front.
Result<std::string> download_bytes(const std::string& url, std::uint64_t limit,
                                   std::chrono::seconds timeout, std::uint64_t expected = 0);

// The downloaded executable has the manifest's size and SHA-256 digest (letter case aside).
Status verify_download(const Latest& latest, std::string_view bytes);

// The executable that `latest` signed, from `url`, verified. Reading stops at the first byte past
// the signed size; that body fails as one of the wrong size, the size the server announced
// ("サイズが違います（{} バイト）"), or without one the bytes received by then followed by 以上.
Result<std::string> download_exe(const std::string& url, const Latest& latest,
                                 std::chrono::seconds timeout);

}  // namespace corvanta::update
