/*
 * Turns Gear, Shift and Snapshot records into compact JSON and reads them back. The writers build
 * ordered values, nesting gear inside a shift and shifts inside a snapshot, and each public writer
 * appends one dump to the caller's string. The readers open each record against a field table,
 * read its fields by position, and wrap failures with the field or record name. Times go out
 * through format_rfc3339 and come back through read_date_time, so a stored file round-trips
 * through the same text form.
 */
#include "schedule/records.h"

#include <fmt/format.h>

#include <array>

#include "schedule/field_readers.h"

namespace corvanta::schedule {
namespace {

// The position of a name in these tables is the index passed to get() below, and for the array
// form of a record it is that field's position; reordering an entry means changing every matching
// get() index.
constexpr std::array<std::string_view, 3> GEAR_FIELDS = {"name", "id", "image"};
constexpr std::array<std::string_view, 6> SHIFT_FIELDS = {"startTime", "endTime", "stage",
                                                          "boss",      "weapons", "rule"};
constexpr std::array<std::string_view, 3> SNAPSHOT_FIELDS = {"fetched", "source", "items"};

// The writers build ordered JSON values so that nlohmann does the string escaping; its compact
// dump keeps UTF-8 as it is and escapes only the quotation mark, the backslash and U+0000..U+001F.
json::Ordered gear_value(const Gear& gear) {
    json::Ordered v = json::Ordered::object();
    v["name"] = gear.name;
    // An absent id or image is written as JSON null, not left out, so every key is always present
    // in the output.
    v["id"] = gear.id ? json::Ordered(*gear.id) : json::Ordered(nullptr);
    v["image"] = gear.image ? json::Ordered(*gear.image) : json::Ordered(nullptr);
    return v;
}

json::Ordered shift_value(const Shift& shift) {
    json::Ordered v = json::Ordered::object();
    v["startTime"] = format_rfc3339(shift.start_time);
    v["endTime"] = format_rfc3339(shift.end_time);
    v["stage"] = shift.stage;
    v["boss"] = shift.boss ? gear_value(*shift.boss) : json::Ordered(nullptr);
    // Weapons are always written as an array, even when empty, because deserialize_shift reads the
    // field through read_array rather than as optional.
    json::Ordered weapons = json::Ordered::array();
    for (const Gear& g : shift.weapons) weapons.push_back(gear_value(g));
    v["weapons"] = std::move(weapons);
    v["rule"] = shift.rule;
    return v;
}

json::Ordered snapshot_value(const Snapshot& snapshot) {
    json::Ordered v = json::Ordered::object();
    v["fetched"] = format_rfc3339(snapshot.fetched);
    v["source"] = snapshot.source;
    json::Ordered items = json::Ordered::array();
    for (const Shift& s : snapshot.items) items.push_back(shift_value(s));
    v["items"] = std::move(items);
    return v;
}

}  // namespace

// The writers append and never clear `out`, so two calls on one string leave two JSON values back
// to back.
void serialize_gear(const Gear& gear, std::string& out) {
    out += json::dump_compact(gear_value(gear));
}

void serialize_shift(const Shift& shift, std::string& out) {
    out += json::dump_compact(shift_value(shift));
}

void serialize_snapshot(const Snapshot& snapshot, std::string& out) {
    out += json::dump_compact(snapshot_value(snapshot));
}

std::string serialize_snapshot(const Snapshot& snapshot) {
    std::string out;
    serialize_snapshot(snapshot, out);
    return out;
}

// The field name labels both failures: a non-string from read_string, and a text that
// parse_rfc3339 refuses, which gets the context "field `startTime`" for example.
Result<DateTime> read_date_time(const json::Value* value, std::string_view field) {
    auto text = TRY(json::read_string(value, field));
    return with_context(parse_rfc3339(text), fmt::format("field `{}`", field));
}

Result<Gear> deserialize_gear(const json::Value& value) {
    auto r = TRY(json::RecordFields::open(value, GEAR_FIELDS, "Gear"));
    Gear gear;
    auto name = TRY(json::read_string(r.get(0), "name"));
    gear.name = std::move(name);
    // A missing or none id leaves gear.id empty; any other value must read as std::int32_t or the
    // whole gear fails.
    if (!json::is_none(r.get(1))) {
        auto id = TRY(json::read_int<std::int32_t>(r.get(1), "id"));
        gear.id = id;
    }
    auto image = TRY(read_optional_string(r.get(2), "image"));
    gear.image = std::move(image);
    return gear;
}

// Absence is not an error here: a missing or none boss gives an empty optional, while a present
// value must be a full Gear.
Result<std::optional<Gear>> deserialize_optional_gear(const json::Value* value) {
    if (json::is_none(value)) return std::optional<Gear>();
    auto gear = TRY(deserialize_gear(*value));
    return std::optional<Gear>(std::move(gear));
}

// "weapons" is only the label used in error texts for this list.
Result<std::vector<Gear>> deserialize_gear_list(const json::Value& value) {
    return read_array<Gear>(&value, "weapons", deserialize_gear);
}

Result<Shift> deserialize_shift(const json::Value& value) {
    auto r = TRY(json::RecordFields::open(value, SHIFT_FIELDS, "Shift"));
    Shift shift;
    auto start = TRY(read_date_time(r.get(0), "startTime"));
    auto end = TRY(read_date_time(r.get(1), "endTime"));
    auto stage = TRY(json::read_string(r.get(2), "stage"));
    // Errors inside the boss record are prefixed with "boss" so they can be told apart from the
    // shift's own fields.
    auto boss = TRY(with_context(deserialize_optional_gear(r.get(3)), "boss"));
    auto weapons = TRY(read_array<Gear>(r.get(4), "weapons", deserialize_gear));
    auto rule = TRY(json::read_string(r.get(5), "rule"));
    // The fields are assigned only after every read above has succeeded.
    shift.start_time = start;
    shift.end_time = end;
    shift.stage = std::move(stage);
    shift.boss = std::move(boss);
    shift.weapons = std::move(weapons);
    shift.rule = std::move(rule);
    return shift;
}

Result<std::vector<Shift>> deserialize_shift_list(const json::Value& value) {
    return read_array<Shift>(&value, "items", deserialize_shift);
}

Result<Snapshot> deserialize_snapshot(const json::Value& value) {
    auto r = TRY(json::RecordFields::open(value, SNAPSHOT_FIELDS, "Snapshot"));
    auto fetched = TRY(read_date_time(r.get(0), "fetched"));
    auto source = TRY(json::read_string(r.get(1), "source"));
    auto items = TRY(read_array<Shift>(r.get(2), "items", deserialize_shift));
    // Snapshot is built in its declaration order: fetched, source, items.
    return Snapshot{fetched, std::move(source), std::move(items)};
}

// parse_strict reads the whole text of schedule.json before the record reader runs on the
// resulting value.
Result<Snapshot> deserialize_snapshot(std::string_view text) {
    auto value = TRY(json::parse_strict(text));
    return deserialize_snapshot(value);
}

}  // namespace corvanta::schedule
