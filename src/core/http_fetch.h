#pragma once

// One whole HTTP answer body into memory, within a byte limit and an overall time-out, on libcurl
// (opened on the first request, curl_library.h). Shared by the schedule sources, the gear
// pictures and the updater's downloads, each of which names the program in its User-Agent
// (context/product.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta {

inline constexpr std::string_view OVER_LIMIT_TEXT = "受信サイズが上限を超えました";
// A redirect to another protocol (from https, to anything but https), followed by ": " and the
// URL it led to.
inline constexpr std::string_view REFUSED_REDIRECT_TEXT = "転送先を拒否しました";

struct HttpFailure {
    enum class Stage {
        Request,  // the request failed before its body: URL, connection, TLS, redirects, status
        Body,     // reading the body failed
        TooLong,  // more than the limit arrived (`text` is OVER_LIMIT_TEXT)
    };
    Stage stage;
    // The client's or the system's own text.
    std::string text;
    // The URL the failure concerns, when the client's text names none (an error status, a
    // time-out): the one that answered or was being read last. Empty otherwise.
    std::string url;
    // The bytes that had arrived when reading stopped, for TooLong.
    std::uint64_t received = 0;
    // The body's length that the server announced, for TooLong: none when it announced none, or
    // only that of a compressed body.
    std::optional<std::uint64_t> announced;

    // `text`, with " (url)" behind it when there is one.
    std::string described() const;
};

// GET `url` with `user_agent`, gzip accepted and decoded while reading (the limit counts the
// decoded bytes), at most four redirects followed (from an https URL only to https URLs), no
// proxy, peers verified against the built-in roots, a status of 400 or above refused without
// reading its body, and `timeout` bounding the whole request. A body of exactly `limit` bytes is
// accepted; reading stops after limit + 1. `expected`, when given and within the limit, is the
// room reserved for the body before it arrives. A failure's texts are valid UTF-8, whatever the
// server sent; one without libcurl names the library.
std::expected<std::string, HttpFailure> http_get(const std::string& url,
                                                 std::string_view user_agent, std::uint64_t limit,
                                                 std::chrono::seconds timeout,
                                                 std::uint64_t expected = 0);

}  // namespace corvanta
