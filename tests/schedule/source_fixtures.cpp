/*
 * Builds fake schedule answers for the source tests. fixture_shifts makes shifts from the weapon
 * table. spla3_shift and spla3_answer render those shifts as the Spla3 API's JSON. ink_node,
 * ink_schedules and ink_locale render the same shifts as the second feed, plus a locale file that
 * maps that feed's ids back to Japanese names. The feed carries only hex_id hashes and base64 boss
 * ids, never Japanese names, so a reader needs ink_locale to recover what the Spla3 answer states
 * directly. Both sides derive their ids from the same helpers, which keeps the ids matching.
 */
#include "source_fixtures.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "schedule/gear_identification.h"

namespace corvanta::testing {
namespace {

// Image host prefix of the Spla3 answer; every picture URL that spla3_shift writes starts with it.
constexpr std::string_view MAKER_IMAGES = "https://api.lp1.av5ja.srv.nintendo.net/";
// Stage names chosen by stage_name from a shift's start hour; ink_locale lists each of them under
// its hex_id.
constexpr std::string_view STAGES[] = {"シェケナダム",           "アラマキ砦",
                                       "ムニ・エール海洋発電所", "難破船ドン・ブラコ",
                                       "すじこジャンクション跡", "トキシラズいぶし工房",
                                       "どんぴこ闘技場"};

// format_rfc3339 ends its UTC text with Z. Shifting by nine hours, dropping that Z and appending
// +09:00 gives the same instant in Japan time, so 00:00:00Z becomes 09:00:00+09:00.
std::string offset_text(const DateTime& t) {
    // The Spla3 API writes Japan time with its offset.
    std::string utc = format_rfc3339(DateTime{t.seconds + 9 * 3600, t.nanos});
    utc.pop_back();
    return utc + "+09:00";
}

// Picks a stage by the start hour modulo 7, so shifts 40 hours apart rotate: a start hour count
// divisible by 7 gives index 0, and the next shift gives index 40 mod 7 = 5.
std::string stage_name(const FixtureShift& s) {
    return std::string(
        STAGES[static_cast<std::size_t>(s.start.seconds / 3600) % std::size(STAGES)]);
}

// FNV-1a over the seed's bytes gives h, and the second 16 digits come from h*31+7, wrapping in 64
// bits. Equal seeds therefore give equal ids, so the feed's weapon and stage ids match the keys of
// ink_locale.
std::string hex_id(std::string_view seed) {
    // 32 hex digits, stable for a seed.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return fmt::format("{:016x}{:016x}", h, h * 31 + 7);
}

}  // namespace

// Shift i starts i*40 hours after first and lasts 40 hours. Its four weapons are consecutive table
// rows from weapon_offset+4*i, wrapping round the table, so with offset 0 shift 2 takes rows 8 to
// 11. Bosses cycle 23, 24, 25, the range ink_locale names, and big_run stays false.
std::vector<FixtureShift> fixture_shifts(DateTime first, int count, int weapon_offset) {
    std::vector<FixtureShift> out;
    const auto table = schedule::WEAPON_IDS;
    for (int i = 0; i < count; ++i) {
        FixtureShift s;
        s.start = DateTime{first.seconds + i * 40 * 3600, 0};
        s.end = DateTime{s.start.seconds + 40 * 3600, 0};
        for (int w = 0; w < 4; ++w)
            s.weapons.emplace_back(
                table[static_cast<std::size_t>(weapon_offset + i * 4 + w) % table.size()].name);
        s.boss = 23 + i % 3;
        out.push_back(std::move(s));
    }
    return out;
}

// The id is n in lowercase hex, zero-padded to 64 digits, so n=1 gives 63 zeros and a 1 before
// _0.png.
std::string picture_url(std::string_view prefix, int n) {
    return fmt::format("{}resources/prod/v2/weapon_illust/{:064x}_0.png", prefix, n);
}

// A random weapon gets the green-random image id. Every other weapon gets an image made from the
// start time's last three digits plus its position in the list. Times carry +09:00, and the boss
// id is base64 of CoopEnemy-<boss>, the form the conversion turns back into a number.
json::Value spla3_shift(const FixtureShift& s) {
    json::Value weapons = json::Value::array();
    int n = 0;
    for (const auto& name : s.weapons) {
        std::string url =
            name == "ランダム"
                ? fmt::format("{}resources/prod/v2/weapon_illust/{}_0.png", MAKER_IMAGES,
                              schedule::GREEN_RANDOM_IMAGE_ID)
                : picture_url(MAKER_IMAGES, static_cast<int>(s.start.seconds % 1000) + n);
        weapons.push_back({{"name", name}, {"image", url}});
        ++n;
    }
    return {
        {"start_time", offset_text(s.start)},
        {"end_time", offset_text(s.end)},
        {"boss",
         {{"id", base64_encode(fmt::format("CoopEnemy-{}", s.boss))}, {"name", "ヨコヅナ"}}},
        {"stage",
         {{"id", base64_encode(std::string_view("CoopStage-7"))},
          {"name", stage_name(s)},
          {"image", picture_url(MAKER_IMAGES, 900)}}},
        {"weapons", weapons},
        {"is_big_run", s.big_run},
    };
}

// Wraps the shifts in the results array, the one key read_spla3_results requires.
std::string spla3_answer(const std::vector<FixtureShift>& shifts) {
    json::Value results = json::Value::array();
    for (const auto& s : shifts) results.push_back(spla3_shift(s));
    return json::Value{{"results", results}}.dump();
}

std::string ink_weapon_id(std::string_view japanese) {
    return hex_id(japanese);
}

// Unlike the Spla3 answer, this node holds UTC times and hashed ids only. Each weapon's id is
// hex_id of its Japanese name, and its name repeats six hex digits of that id. The stage id is
// hex_id of the stage name, so only ink_locale gives the Japanese names back. Weapon images are
// numbered from 0 within each shift.
json::Value ink_node(const FixtureShift& s) {
    json::Value weapons = json::Value::array();
    int n = 0;
    for (const auto& name : s.weapons) {
        weapons.push_back(
            {{"__splatoon3ink_id", ink_weapon_id(name)},
             {"name", fmt::format("Weapon {}", ink_weapon_id(name).substr(0, 6))},
             {"image", {{"url", picture_url("https://splatoon3.ink/assets/splatnet/v2/", n++)}}}});
    }
    const std::string stage = stage_name(s);
    return {
        {"startTime", format_rfc3339(s.start)},
        {"endTime", format_rfc3339(s.end)},
        {"setting",
         {{"__typename", "CoopNormalSetting"},
          {"boss",
           {{"name", "Cohozuna"}, {"id", base64_encode(fmt::format("CoopEnemy-{}", s.boss))}}},
          {"coopStage",
           {{"name", "Stage " + hex_id(stage).substr(0, 4)},
            {"thumbnailImage", {{"url", picture_url("https://splatoon3.ink/assets/", 1)}}},
            {"image", {{"url", picture_url("https://splatoon3.ink/assets/", 2)}}},
            {"id", hex_id(stage)}}},
          {"__isCoopSetting", "CoopNormalSetting"},
          {"weapons", weapons}}},
        {"__splatoon3ink_king_salmonid_guess", "Cohozuna"},
    };
}

std::string ink_schedules(const std::vector<FixtureShift>& regular,
                          const std::vector<FixtureShift>& big_run,
                          const std::vector<FixtureShift>& team_contest) {
    // Wraps one list of shifts as a nodes object, the shape of each Salmon Run schedule list.
    auto nodes = [](const std::vector<FixtureShift>& list) {
        json::Value out = json::Value::array();
        for (const auto& s : list) out.push_back(ink_node(s));
        return json::Value{{"nodes", out}};
    };
    // The feed carries the other modes' schedules beside Salmon Run; the program skips them.
    json::Value other = json::Value::array();
    // Twelve back-to-back two-hour versus slots; the same array fills the regular, bankara and X
    // lists.
    for (int i = 0; i < 12; ++i)
        other.push_back({{"startTime", format_rfc3339(DateTime{1'735'776'000 + i * 7200, 0})},
                         {"endTime", format_rfc3339(DateTime{1'735'783'200 + i * 7200, 0})},
                         {"regularMatchSetting",
                          {{"__isVsSetting", "RegularMatchSetting"},
                           {"vsStages",
                            {{{"vsStageId", 1}, {"name", "Scorch Gorge"}},
                             {{"vsStageId", 2}, {"name", "Eeltail Alley"}}}},
                           {"vsRule", {{"name", "Turf War"}, {"rule", "TURF_WAR"}}}}},
                         {"festMatchSettings", nullptr}});
    return json::Value{{"data",
                        {{"regularSchedules", {{"nodes", other}}},
                         {"bankaraSchedules", {{"nodes", other}}},
                         {"xSchedules", {{"nodes", other}}},
                         {"coopGroupingSchedule",
                          {{"bannerImage", nullptr},
                           {"regularSchedules", nodes(regular)},
                           {"bigRunSchedules", nodes(big_run)},
                           {"teamContestSchedules", nodes(team_contest)}}},
                         {"currentFest", nullptr}}}}
        .dump();
}

// Keys the weapons by ink_weapon_id of every table name plus the random weapon, the stages by
// hex_id of each name in STAGES, and bosses 23 to 25 by the same base64 ids the nodes carry. The
// 150 gear entries and the empty brands and festivals sections only fill out the file's shape.
std::string ink_locale() {
    json::Value weapons = json::Value::object();
    for (const auto& row : schedule::WEAPON_IDS)
        weapons[ink_weapon_id(row.name)] = {{"name", row.name}, {"sub", {{"name", "サブ"}}}};
    weapons[ink_weapon_id("ランダム")] = {{"name", "ランダム"}};
    json::Value stages = json::Value::object();
    for (auto stage : STAGES) stages[hex_id(stage)] = {{"name", stage}};
    json::Value bosses = json::Value::object();
    for (int i = 23; i < 26; ++i)
        bosses[base64_encode(fmt::format("CoopEnemy-{}", i))] = {
            {"name", fmt::format("オカシラ{}", i)}};
    json::Value gear = json::Value::object();
    for (int i = 0; i < 150; ++i)
        gear[hex_id(fmt::format("gear{}", i))] = {{"name", fmt::format("ギア{}", i)}};
    return json::Value{{"stages", stages},
                       {"weapons", weapons},
                       {"bosses", bosses},
                       {"gear", gear},
                       {"brands", json::Value::object()},
                       {"festivals", json::Value::object()}}
        .dump();
}

}  // namespace corvanta::testing
