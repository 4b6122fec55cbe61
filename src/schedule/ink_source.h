#pragma once

// The second schedule source: the community feed's schedules file, with the names translated
// through its Japanese locale file.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/date_time.h"
#include "core/result.h"
#include "schedule/records.h"

namespace corvanta::schedule {

inline constexpr std::string_view INK_SCHEDULES_PATH = "/data/schedules.json";
inline constexpr std::string_view INK_LOCALE_PATH = "/data/locale/ja-JP.json";

struct InkItem {
    std::string id;
    std::string name;
};

struct InkWeapon {
    std::string id;  // the feed's "__splatoon3ink_id"
    std::string name;
    std::string image_url;
};

struct InkSetting {
    InkItem stage;
    std::optional<InkItem> boss;
    std::vector<InkWeapon> weapons;
};

struct InkShift {
    DateTime start_time;
    DateTime end_time;
    std::optional<InkSetting> setting;
};

// The three lists of the feed's Salmon Run schedules.
struct InkSchedules {
    std::vector<InkShift> regular;
    std::vector<InkShift> big_run;
    std::vector<InkShift> team_contest;
};

// Japanese names by the feed's ids.
struct Locale {
    std::unordered_map<std::string, std::string> weapons;
    std::unordered_map<std::string, std::string> stages;
    std::unordered_map<std::string, std::string> bosses;
};

Result<std::vector<Shift>> fetch_ink();

// The reading alone, for one body each; errors are the JSON reader's texts.
Result<InkSchedules> read_ink_schedules(std::string_view body);
Result<Locale> read_locale(std::string_view body);

// Every shift with a setting, regular then Big Run then team contest; none is
// "開催予定が空でした".
Result<std::vector<Shift>> convert_ink(const InkSchedules& schedules, const Locale& locale);

std::vector<Gear> ink_weapons_to_gear(const std::vector<InkWeapon>& weapons, const Locale& locale);

}  // namespace corvanta::schedule
