#pragma once

// Where the schedule subsystem goes on the network. A test build (CORVANTA_TEST_SEAMS) lets the
// tests point these at servers of their own through environment variables; a release build
// reads no variable at all and holds only the constants.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvanta::schedule {

inline constexpr std::string_view SPLA3_SOURCE_LABEL = "Spla3 API";
inline constexpr std::string_view INK_SOURCE_LABEL = "splatoon3.ink";

// Each request of a source or a gear picture is over, body and all, within this time.
inline constexpr std::chrono::seconds FETCH_TIMEOUT{12};
// Each JSON file of a source is read up to this size.
inline constexpr std::uint64_t SCHEDULE_LIMIT = 2ULL * 1024 * 1024;
// What a source answers when it lists no shift at all.
inline constexpr std::string_view EMPTY_SCHEDULE_TEXT = "開催予定が空でした";

// "https://" and the host, without a final "/": the paths of each source follow.
std::string spla3_base();
std::string ink_base();

// The two picture servers that gear pictures may come from, each "https://", a host and "/".
std::vector<std::string> image_prefixes();

// GET (core/http_fetch.h) with the program's User-Agent and FETCH_TIMEOUT; every failure is the
// client's own text, with the URL behind it where that text names none (an error status, a
// time-out).
Result<std::string> fetch_bytes(const std::string& url, std::uint64_t limit);

}  // namespace corvanta::schedule
