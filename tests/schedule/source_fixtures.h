#pragma once

// Answers of the two schedule sources in the shape the real services send them (with the keys
// the program does not read), built from the weapon table, for the source tests and the
// benchmark.

#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/strict_json.h"

namespace corvanta::testing {

struct FixtureShift {
    DateTime start;
    DateTime end;
    std::vector<std::string> weapons;  // Japanese names; "ランダム" for a random weapon
    int boss = 23;
    bool big_run = false;
};

// `count` shifts of 40 hours from `first`, four weapons each from the weapon table.
std::vector<FixtureShift> fixture_shifts(DateTime first, int count, int weapon_offset = 0);

// A picture URL under `prefix` whose last segment starts with a 64-hex-digit id made from `n`.
std::string picture_url(std::string_view prefix, int n);

json::Value spla3_shift(const FixtureShift& shift);
std::string spla3_answer(const std::vector<FixtureShift>& shifts);

// The feed's weapon id of a Japanese weapon name, and its own (English-like) name.
std::string ink_weapon_id(std::string_view japanese);
json::Value ink_node(const FixtureShift& shift);
std::string ink_schedules(const std::vector<FixtureShift>& regular,
                          const std::vector<FixtureShift>& big_run,
                          const std::vector<FixtureShift>& team_contest);
// Japanese names for every weapon of the table, the stages and bosses, plus other sections.
std::string ink_locale();

}  // namespace corvanta::testing
