/*
 * Reads the second source's two JSON documents, the schedules and a locale of names, into typed
 * records, then turns them into the program's Shift list. fetch_ink requests and parses the
 * schedules before the locale, so a bad schedule document stops the run before the second request.
 * convert_ink translates stage, boss and weapon names by id through the locale and falls back to
 * each item's own name. Each record is opened with a list of its fields, which get(i) then reads
 * by position, and errors gain the field path and URL in front.
 */
#include "schedule/ink_source.h"

#include <fmt/format.h>

#include <array>

#include "schedule/endpoints.h"
#include "schedule/field_readers.h"
#include "schedule/gear_identification.h"
#include "schedule/source_json.h"

namespace corvanta::schedule {
namespace {

using json::Value;

// Each list gives a record's fields in the order that get(i) reads them; reordering a list without
// its reads swaps the values.
constexpr std::array<std::string_view, 1> INK_FIELDS = {"data"};
constexpr std::array<std::string_view, 1> DATA_FIELDS = {"coopGroupingSchedule"};
// This order must match the three lists filled in read_ink_schedules: regular, big run, team
// contest.
constexpr std::array<std::string_view, 3> COOP_FIELDS = {"regularSchedules", "bigRunSchedules",
                                                         "teamContestSchedules"};
constexpr std::array<std::string_view, 1> NODES_FIELDS = {"nodes"};
constexpr std::array<std::string_view, 3> SHIFT_FIELDS = {"startTime", "endTime", "setting"};
constexpr std::array<std::string_view, 3> SETTING_FIELDS = {"coopStage", "boss", "weapons"};
constexpr std::array<std::string_view, 2> ITEM_FIELDS = {"id", "name"};
constexpr std::array<std::string_view, 3> WEAPON_FIELDS = {"__splatoon3ink_id", "name", "image"};
constexpr std::array<std::string_view, 1> IMAGE_FIELDS = {"url"};
// This order must match the maps filled in read_locale.
constexpr std::array<std::string_view, 3> LOCALE_FIELDS = {"weapons", "stages", "bosses"};
constexpr std::array<std::string_view, 1> LOCALE_NAME_FIELDS = {"name"};

// Opens the record that field `field` holds; it is required.
Result<SourceRecord> open_field(const SourceDocument& doc, const Value* value,
                                std::string_view field, std::span<const std::string_view> fields,
                                std::string_view name) {
    // A missing field fails at require, before any record is opened; the record's own errors then
    // get the field name in front.
    auto v = TRY(json::require(value, field));
    return with_context(SourceRecord::open(doc, *v, fields, name), field);
}

Result<InkItem> read_item(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, ITEM_FIELDS, "InkItem"));
    // The id stays as text: it keys the locale lookup and, for a boss, is decoded by boss_gear.
    auto id = TRY(json::read_string(r.get(0), "id"));
    auto name = TRY(json::read_string(r.get(1), "name"));
    return InkItem{std::move(id), std::move(name)};
}

Result<InkWeapon> read_weapon(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, WEAPON_FIELDS, "InkWeapon"));
    auto id = TRY(json::read_string(r.get(0), "__splatoon3ink_id"));
    auto name = TRY(json::read_string(r.get(1), "name"));
    auto image = TRY(open_field(doc, r.get(2), "image", IMAGE_FIELDS, "InkImage"));
    // The url's error is placed under `image`, so it is told apart from the weapon's own fields.
    auto url = TRY(with_context(json::read_string(image.get(0), "url"), "image"));
    return InkWeapon{std::move(id), std::move(name), std::move(url)};
}

Result<InkSetting> read_setting(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, SETTING_FIELDS, "InkSetting"));
    InkSetting setting;
    // coopStage is required, while a boss that is absent or null leaves the optional empty.
    auto stage_value = TRY(json::require(r.get(0), "coopStage"));
    setting.stage = TRY(with_context(read_item(doc, *stage_value), "coopStage"));
    if (!json::is_none(r.get(1)))
        setting.boss = TRY(with_context(read_item(doc, *r.get(1)), "boss"));
    // Absent means no weapons; null is a wrong type like any other.
    if (r.get(2)) {
        auto weapons = TRY(read_array<InkWeapon>(
            r.get(2), "weapons", [&](const Value& v) { return read_weapon(doc, v); }));
        setting.weapons = std::move(weapons);
    }
    return setting;
}

Result<InkShift> read_shift(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, SHIFT_FIELDS, "InkShift"));
    auto start = TRY(read_date_time(r.get(0), "startTime"));
    auto end = TRY(read_date_time(r.get(1), "endTime"));
    // A shift whose setting is absent or null is kept here, but convert_ink drops it.
    InkShift shift{start, end, std::nullopt};
    if (!json::is_none(r.get(2)))
        shift.setting = TRY(with_context(read_setting(doc, *r.get(2)), "setting"));
    return shift;
}

Result<std::vector<InkShift>> read_nodes(const SourceDocument& doc, const Value* value,
                                         std::string_view field) {
    // The list name, such as "bigRunSchedules", names both the record and any error inside its
    // nodes.
    auto r = TRY(open_field(doc, value, field, NODES_FIELDS, "InkNodes"));
    return with_context(
        read_array<InkShift>(r.get(0), "nodes", [&](const Value& v) { return read_shift(doc, v); }),
        field);
}

Result<std::string> read_locale_name(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, LOCALE_NAME_FIELDS, "LocaleName"));
    return json::read_string(r.get(0), "name");
}

// A map of ids to names into `out`; absent is empty. A repeated id keeps its later entry, but
// every entry must read.
Status read_name_map(const SourceDocument& doc, const Value* value, std::string_view field,
                     std::unordered_map<std::string, std::string>& out) {
    if (!value) return {};
    if (!value->is_object())
        return fail(
            fmt::format("field `{}`: expected an object, found {}", field, value->type_name()));
    const auto read_entry = [&](std::string_view id, const Value& entry) {
        return with_context(read_locale_name(doc, entry), fmt::format("{}.{}", field, id));
    };
    // Entries hidden by a later repeat of their id are read only to be checked, and their names
    // are thrown away.
    for (auto [id, earlier] : doc.earlier_entries(*value)) TRY(read_entry(id, *earlier));
    out.reserve(value->size());
    for (const auto& [id, entry] : value->items())
        out.insert_or_assign(id, TRY(read_entry(id, entry)));
    return {};
}

const std::string& translated(const std::unordered_map<std::string, std::string>& names,
                              const std::string& id, const std::string& own_name) {
    // Returns a reference into the map or to own_name, so the result must not outlive either; each
    // caller copies it into a Gear or Shift at once.
    auto it = names.find(id);
    return it == names.end() ? own_name : it->second;
}

}  // namespace

Result<InkSchedules> read_ink_schedules(std::string_view body) {
    // The root holds `data`, which holds coopGroupingSchedule, which holds the three lists; each
    // level is opened the same way and a missing one fails.
    auto doc = TRY(SourceDocument::parse(body));
    auto root = TRY(SourceRecord::open(doc, doc.root(), INK_FIELDS, "Ink"));
    auto data = TRY(open_field(doc, root.get(0), "data", DATA_FIELDS, "InkData"));
    auto coop = TRY(open_field(doc, data.get(0), "coopGroupingSchedule", COOP_FIELDS, "InkCoop"));
    InkSchedules out;
    // Pointers in COOP_FIELDS order let one loop fill all three lists.
    std::vector<InkShift>* lists[] = {&out.regular, &out.big_run, &out.team_contest};
    for (std::size_t i = 0; i < COOP_FIELDS.size(); ++i) {
        auto nodes = TRY(read_nodes(doc, coop.get(i), COOP_FIELDS[i]));
        *lists[i] = std::move(nodes);
    }
    return out;
}

Result<Locale> read_locale(std::string_view body) {
    auto doc = TRY(SourceDocument::parse(body));
    auto r = TRY(SourceRecord::open(doc, doc.root(), LOCALE_FIELDS, "Locale"));
    Locale out;
    // Pointers in LOCALE_FIELDS order let one loop fill the weapon, stage and boss maps.
    const std::array<std::unordered_map<std::string, std::string>*, LOCALE_FIELDS.size()> maps = {
        &out.weapons, &out.stages, &out.bosses};
    for (std::size_t i = 0; i < maps.size(); ++i) {
        TRY(read_name_map(doc, r.get(i), LOCALE_FIELDS[i], *maps[i]));
    }
    return out;
}

std::vector<Gear> ink_weapons_to_gear(const std::vector<InkWeapon>& weapons, const Locale& locale) {
    std::vector<Gear> out;
    out.reserve(weapons.size());
    for (const InkWeapon& w : weapons)
        out.push_back(weapon_gear(translated(locale.weapons, w.id, w.name), w.image_url));
    return out;
}

// Shifts come out grouped by rule, regular first, then big run, then team contest, each group in
// the source's order and not sorted by time.
Result<std::vector<Shift>> convert_ink(const InkSchedules& schedules, const Locale& locale) {
    std::vector<Shift> shifts;
    const std::pair<const std::vector<InkShift>*, std::string_view> lists[] = {
        {&schedules.regular, "REGULAR"},
        {&schedules.big_run, "BIG_RUN"},
        {&schedules.team_contest, "TEAM_CONTEST"},
    };
    for (const auto& [nodes, rule] : lists) {
        for (const InkShift& node : *nodes) {
            // Shifts without a setting are skipped; if every shift is skipped or all three lists
            // are empty, the result is the empty-schedule failure.
            if (!node.setting) continue;
            const InkSetting& s = *node.setting;
            Shift shift;
            shift.start_time = node.start_time;
            shift.end_time = node.end_time;
            shift.stage = translated(locale.stages, s.stage.id, s.stage.name);
            if (s.boss)
                shift.boss =
                    boss_gear(s.boss->id, translated(locale.bosses, s.boss->id, s.boss->name));
            shift.weapons = ink_weapons_to_gear(s.weapons, locale);
            shift.rule = rule;
            shifts.push_back(std::move(shift));
        }
    }
    if (shifts.empty()) return fail(std::string(EMPTY_SCHEDULE_TEXT));
    return shifts;
}

Result<std::vector<Shift>> fetch_ink() {
    // The base is read once, so both requests go to the same host even if the test variable
    // changes in between.
    const std::string base = ink_base();
    const std::string schedules_url = base + std::string(INK_SCHEDULES_PATH);
    auto schedules_body = TRY(fetch_bytes(schedules_url, SCHEDULE_LIMIT));
    // Parse errors get the URL in front, so the message tells which of the two documents failed.
    auto schedules = TRY(with_context(read_ink_schedules(schedules_body), schedules_url));

    const std::string locale_url = base + std::string(INK_LOCALE_PATH);
    auto locale_body = TRY(fetch_bytes(locale_url, SCHEDULE_LIMIT));
    // The locale is fetched only after the schedules have parsed, and a failure here discards the
    // schedules already read.
    auto locale = TRY(with_context(read_locale(locale_body), locale_url));

    return convert_ink(schedules, locale);
}

}  // namespace corvanta::schedule
