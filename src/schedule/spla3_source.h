#pragma once

// The first schedule source: two JSON answers of the Spla3 API, normal and Big Run shifts and
// then team-contest shifts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/result.h"
#include "schedule/records.h"

namespace corvanta::schedule {

inline constexpr std::string_view SPLA3_REGULAR_PATH = "/api/coop-grouping/schedule";
inline constexpr std::string_view SPLA3_TEAM_CONTEST_PATH =
    "/api/coop-grouping-team-contest/schedule";

struct Spla3Named {
    std::string name;
    std::optional<std::string> image;
};

struct Spla3Boss {
    std::string id;
    std::string name;
};

struct Spla3Shift {
    DateTime start_time;
    DateTime end_time;
    std::optional<Spla3Named> stage;
    std::optional<Spla3Boss> boss;
    std::optional<std::vector<Spla3Named>> weapons;
    bool is_big_run = false;
};

// Both answers converted, in their order; an empty schedule is an error.
Result<std::vector<Shift>> fetch_spla3();

// The "results" list of one answer.
Result<std::vector<Spla3Shift>> fetch_spla3_results(const std::string& url);

// The reading alone: the body of one answer as its "results" list, or the JSON reader's text.
Result<std::vector<Spla3Shift>> read_spla3_results(std::string_view body);

Shift convert_spla3_shift(const Spla3Shift& shift, std::string_view rule);

// Both lists converted with their rules; an empty result is "開催予定が空でした".
Result<std::vector<Shift>> convert_spla3(const std::vector<Spla3Shift>& regular,
                                         const std::vector<Spla3Shift>& team_contest);

}  // namespace corvanta::schedule
