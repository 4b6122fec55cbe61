/*
 * Reads the Spla3 API's two schedule answers, the regular list (Big Run included) and the team
 * contest list, into Spla3Shift records, then converts them into the program's Shift records. Each
 * body is parsed into a SourceDocument and every record is opened through SourceRecord with that
 * document, so a record that repeats one of its own keys is refused while undeclared keys are
 * skipped. fetch_spla3 fetches the regular list first and the team contest list second; a failure
 * of either ends the fetch. A result holding no shift at all is itself a failure.
 */
#include "schedule/spla3_source.h"

#include <fmt/format.h>

#include <array>

#include "schedule/endpoints.h"
#include "schedule/field_readers.h"
#include "schedule/gear_identification.h"
#include "schedule/source_json.h"

namespace corvanta::schedule {
namespace {

using json::Value;

// The position of each name is the index that get() uses in the readers below.
constexpr std::array<std::string_view, 1> ROOT_FIELDS = {"results"};
constexpr std::array<std::string_view, 6> SHIFT_FIELDS = {"start_time", "end_time", "stage",
                                                          "boss",       "weapons",  "is_big_run"};
constexpr std::array<std::string_view, 2> NAMED_FIELDS = {"name", "image"};
constexpr std::array<std::string_view, 2> BOSS_FIELDS = {"id", "name"};

Result<Spla3Named> read_named(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, NAMED_FIELDS, "Spla3Named"));
    auto name = TRY(json::read_string(r.get(0), "name"));
    auto image = TRY(read_optional_string(r.get(1), "image"));
    return Spla3Named{std::move(name), std::move(image)};
}

// Absence is not an error: a missing or none value gives an empty optional, and a failure inside
// the record is prefixed with the field name.
Result<std::optional<Spla3Named>> read_optional_named(const SourceDocument& doc, const Value* value,
                                                      std::string_view field) {
    if (json::is_none(value)) return std::optional<Spla3Named>();
    return std::optional<Spla3Named>(TRY(with_context(read_named(doc, *value), field)));
}

Result<Spla3Boss> read_boss(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, BOSS_FIELDS, "Spla3Boss"));
    auto id = TRY(json::read_string(r.get(0), "id"));
    auto name = TRY(json::read_string(r.get(1), "name"));
    return Spla3Boss{std::move(id), std::move(name)};
}

Result<Spla3Shift> read_shift(const SourceDocument& doc, const Value& value) {
    auto r = TRY(SourceRecord::open(doc, value, SHIFT_FIELDS, "Spla3Shift"));
    Spla3Shift shift;
    // Only the two times are required; stage, boss and weapons may be missing or none.
    auto start = TRY(read_date_time(r.get(0), "start_time"));
    auto end = TRY(read_date_time(r.get(1), "end_time"));
    auto stage = TRY(read_optional_named(doc, r.get(2), "stage"));
    // The boss is set only when the field is present and not none; otherwise shift.boss stays
    // empty.
    if (!json::is_none(r.get(3))) shift.boss = TRY(with_context(read_boss(doc, *r.get(3)), "boss"));
    // A missing or none weapons field leaves shift.weapons empty, while an empty array gives an
    // empty but present list.
    if (!json::is_none(r.get(4))) {
        auto weapons = TRY(read_array<Spla3Named>(
            r.get(4), "weapons", [&](const Value& v) { return read_named(doc, v); }));
        shift.weapons = std::move(weapons);
    }
    // Absent means a normal shift; null is a wrong type like any other.
    if (const Value* big = r.get(5)) {
        auto flag = TRY(json::read_bool(big, "is_big_run"));
        shift.is_big_run = flag;
    }
    shift.start_time = start;
    shift.end_time = end;
    shift.stage = std::move(stage);
    return shift;
}

}  // namespace

// The root must be an object with a "results" array; each element is read with the same document
// so its repeated keys are checked too.
Result<std::vector<Spla3Shift>> read_spla3_results(std::string_view body) {
    auto doc = TRY(SourceDocument::parse(body));
    auto r = TRY(SourceRecord::open(doc, doc.root(), ROOT_FIELDS, "Spla3"));
    return read_array<Spla3Shift>(r.get(0), "results",
                                  [&](const Value& v) { return read_shift(doc, v); });
}

// The body is fetched with SCHEDULE_LIMIT as its limit, and any reading error is prefixed with the
// URL so the log shows which of the two lists failed.
Result<std::vector<Spla3Shift>> fetch_spla3_results(const std::string& url) {
    auto body = TRY(fetch_bytes(url, SCHEDULE_LIMIT));
    return with_context(read_spla3_results(body), url);
}

// A missing stage becomes an empty string; the boss goes through boss_gear by id and name, and
// each weapon through weapon_gear with its image or nullopt.
Shift convert_spla3_shift(const Spla3Shift& shift, std::string_view rule) {
    Shift out;
    out.start_time = shift.start_time;
    out.end_time = shift.end_time;
    out.stage = shift.stage ? shift.stage->name : std::string();
    if (shift.boss) out.boss = boss_gear(shift.boss->id, shift.boss->name);
    if (shift.weapons) {
        out.weapons.reserve(shift.weapons->size());
        for (const Spla3Named& w : *shift.weapons) {
            auto image = w.image ? std::optional<std::string_view>(*w.image) : std::nullopt;
            out.weapons.push_back(weapon_gear(w.name, image));
        }
    }
    out.rule = rule;
    return out;
}

Result<std::vector<Shift>> convert_spla3(const std::vector<Spla3Shift>& regular,
                                         const std::vector<Spla3Shift>& team_contest) {
    std::vector<Shift> shifts;
    shifts.reserve(regular.size() + team_contest.size());
    // The regular list yields "BIG_RUN" or "REGULAR" by its flag and the team contest list always
    // "TEAM_CONTEST"; regular shifts come first, an order that trim_shifts' stable sort keeps for
    // equal starts.
    for (const Spla3Shift& s : regular)
        shifts.push_back(convert_spla3_shift(s, s.is_big_run ? "BIG_RUN" : "REGULAR"));
    for (const Spla3Shift& s : team_contest)
        shifts.push_back(convert_spla3_shift(s, "TEAM_CONTEST"));
    // Two empty lists fail with EMPTY_SCHEDULE_TEXT instead of succeeding with nothing, which lets
    // fetch_schedule fall back to the feed.
    if (shifts.empty()) return fail(std::string(EMPTY_SCHEDULE_TEXT));
    return shifts;
}

Result<std::vector<Shift>> fetch_spla3() {
    const std::string base = spla3_base();
    auto regular = TRY(fetch_spla3_results(base + std::string(SPLA3_REGULAR_PATH)));
    // The team contest list is fetched only after the regular list has been fetched and read
    // successfully.
    auto team_contest = TRY(fetch_spla3_results(base + std::string(SPLA3_TEAM_CONTEST_PATH)));
    return convert_spla3(regular, team_contest);
}

}  // namespace corvanta::schedule
