#pragma once

// The schedule as the whole program carries it: the sources convert their answers into these
// records, the refresh trims them into a Snapshot, and one writer turns a Snapshot into the bytes
// of schedule.json and of the command answers alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::schedule {

// One weapon, or the boss of a shift.
struct Gear {
    std::string name;
    std::optional<std::int32_t> id;    // number of the picture stored in the program
    std::optional<std::string> image;  // the picture's URL at the source

    bool operator==(const Gear&) const = default;
};

struct Shift {
    DateTime start_time;
    DateTime end_time;
    std::string stage;
    std::optional<Gear> boss;
    std::vector<Gear> weapons;
    std::string rule;  // "REGULAR", "BIG_RUN", "TEAM_CONTEST", or whatever a stored file says

    bool operator==(const Shift&) const = default;
};

struct Snapshot {
    DateTime fetched;
    std::string source;
    std::vector<Shift> items;

    bool operator==(const Snapshot&) const = default;
};

// Writers: compact JSON, every key in declaration order, null for none. They append to `out`.
void serialize_gear(const Gear& gear, std::string& out);
void serialize_shift(const Shift& shift, std::string& out);
void serialize_snapshot(const Snapshot& snapshot, std::string& out);
std::string serialize_snapshot(const Snapshot& snapshot);

// Readers: each record as an object or as an array of its fields in declaration order.
Result<Gear> deserialize_gear(const json::Value& value);
Result<std::optional<Gear>> deserialize_optional_gear(const json::Value* value);
Result<std::vector<Gear>> deserialize_gear_list(const json::Value& value);
Result<Shift> deserialize_shift(const json::Value& value);
Result<std::vector<Shift>> deserialize_shift_list(const json::Value& value);
Result<Snapshot> deserialize_snapshot(const json::Value& value);
// The whole text of schedule.json: no byte-order mark, nothing but white space after the value.
Result<Snapshot> deserialize_snapshot(std::string_view text);

// A required date-time field: a JSON string in RFC 3339 form with an offset, held in UTC.
// The source records read their times with it too.
Result<DateTime> read_date_time(const json::Value* value, std::string_view field);

}  // namespace corvanta::schedule
