/*
 * Maps what a source says about a weapon or boss to a Gear. Weapons are matched by exact name
 * against a fixed table, and the random weapon is told apart by the picture id taken from its
 * image URL. Bosses get a number decoded from their base64 id text. All lookups are linear scans,
 * and anything unmatched keeps its name with no id.
 */
#include "schedule/gear_identification.h"

#include <array>
#include <charconv>

#include "core/base64.h"

namespace corvanta::schedule {
namespace {

constexpr std::string_view RANDOM_NAME = "ランダム";
constexpr std::string_view GREEN_RANDOM_NAME = "ランダム（緑）";
// Every id in the table is zero or more, so this value cannot clash with a table row.
constexpr std::int32_t GREEN_RANDOM_ID = -1;
// A decoded boss id must begin with this text; the signed number after it becomes the Gear id.
constexpr std::string_view BOSS_PREFIX = "CoopEnemy-";

// The size must match the rows given. Extra rows fail to compile, but missing ones are filled with
// an empty name and id 0, which weapon_gear would then match.
constexpr std::array<WeaponId, 72> WEAPON_ID_ROWS = {{
    {"ボールドマーカー", 0},
    {"わかばシューター", 10},
    {"シャープマーカー", 20},
    {"プロモデラーMG", 30},
    {"スプラシューター", 40},
    {".52ガロン", 50},
    {"N-ZAP85", 60},
    {"プライムシューター", 70},
    {".96ガロン", 80},
    {"ジェットスイーパー", 90},
    {"スペースシューター", 100},
    {"ノヴァブラスター", 200},
    {"ホットブラスター", 210},
    {"ロングブラスター", 220},
    {"クラッシュブラスター", 230},
    {"ラピッドブラスター", 240},
    {"Rブラスターエリート", 250},
    {"S-BLAST92", 260},
    {"L3リールガン", 300},
    {"H3リールガン", 310},
    {"ボトルガイザー", 400},
    {"カーボンローラー", 1000},
    {"スプラローラー", 1010},
    {"ダイナモローラー", 1020},
    {"ヴァリアブルローラー", 1030},
    {"ワイドローラー", 1040},
    {"パブロ", 1100},
    {"ホクサイ", 1110},
    {"フィンセント", 1120},
    {"スクイックリンα", 2000},
    {"スプラチャージャー", 2010},
    {"リッター4K", 2030},
    {"14式竹筒銃・甲", 2050},
    {"ソイチューバー", 2060},
    {"R-PEN/5H", 2070},
    {"バケットスロッシャー", 3000},
    {"ヒッセン", 3010},
    {"スクリュースロッシャー", 3020},
    {"オーバーフロッシャー", 3030},
    {"エクスプロッシャー", 3040},
    {"モップリン", 3050},
    {"スプラスピナー", 4000},
    {"バレルスピナー", 4010},
    {"ハイドラント", 4020},
    {"クーゲルシュライバー", 4030},
    {"ノーチラス47", 4040},
    {"イグザミナー", 4050},
    {"スパッタリー", 5000},
    {"スプラマニューバー", 5010},
    {"ケルビン525", 5020},
    {"デュアルスイーパー", 5030},
    {"クアッドホッパーブラック", 5040},
    {"ガエンFF", 5050},
    {"パラシェルター", 6000},
    {"キャンピングシェルター", 6010},
    {"スパイガジェット", 6020},
    {"24式張替傘・甲", 6030},
    {"トライストリンガー", 7010},
    {"LACT-450", 7020},
    {"フルイドV", 7030},
    {"ジムワイパー", 8000},
    {"ドライブワイパー", 8010},
    {"デンタルワイパーミント", 8020},
    {"クマサン印のブラスター", 20900},
    {"クマサン印のローラー", 21900},
    {"クマサン印のチャージャー", 22900},
    {"クマサン印のスロッシャー", 23900},
    {"クマサン印のスピナー", 24900},
    {"クマサン印のマニューバー", 25900},
    {"クマサン印のシェルター", 26900},
    {"クマサン印のストリンガー", 27900},
    {"クマサン印のワイパー", 28900},
}};

// Accepts both letter cases, so an image id keeps the case it has in the URL.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A signed 32-bit decimal number and nothing else: one optional sign, then at least one digit.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // A lone sign or empty text stops here; past this point `text` is non-empty.
    if (digits.empty()) return std::nullopt;
    // Checking digits first rules out spaces, a second sign and any trailing text.
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    std::string_view number = text.front() == '+' ? digits : text;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Values beyond the int32 range, such as "2147483648", give result_out_of_range and so none;
    // the end check rejects any partial read.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Text that fails strict base64 decoding, lacks the prefix, or has anything but a signed number
// after it gives none, and the boss then has no id.
std::optional<std::int32_t> boss_number(std::string_view id_text) {
    auto decoded = base64_decode_strict(id_text);
    if (!decoded) return std::nullopt;
    // Views the decoded bytes without copying them; `decoded` lives until the function returns, so
    // the view stays valid.
    std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (!text.starts_with(BOSS_PREFIX)) return std::nullopt;
    // The prefix and the number are ASCII, so a text that passes is valid UTF-8 as well.
    return parse_i32(text.substr(BOSS_PREFIX.size()));
}

}  // namespace

// A span over the static table lets other files walk the rows without the array's length in their
// type.
const std::span<const WeaponId> WEAPON_IDS = WEAPON_ID_ROWS;

Gear weapon_gear(std::string_view name, std::optional<std::string_view> image_url) {
    Gear gear;
    // The image URL is kept as given in every case; only the random name looks inside it.
    gear.image = image_url ? std::optional<std::string>(*image_url) : std::nullopt;
    if (name == RANDOM_NAME) {
        // A random weapon whose picture id equals the green one gets its own name and
        // GREEN_RANDOM_ID. Any other random picture, or no URL at all, keeps the plain name and no
        // id.
        auto id = image_url ? image_id_from_url(*image_url) : std::nullopt;
        if (id && *id == GREEN_RANDOM_IMAGE_ID) {
            gear.name = GREEN_RANDOM_NAME;
            gear.id = GREEN_RANDOM_ID;
        } else {
            gear.name = RANDOM_NAME;
        }
        return gear;
    }
    gear.name = name;
    // The first row with the same name wins; a name not in the table keeps its text and gets no
    // id.
    for (const WeaponId& row : WEAPON_ID_ROWS) {
        if (row.name == name) {
            gear.id = row.id;
            break;
        }
    }
    return gear;
}

// The id comes only from id_text. `name` is shown as given, and the picture field stays empty.
Gear boss_gear(std::string_view id_text, std::string_view name) {
    return Gear{std::string(name), boss_number(id_text), std::nullopt};
}

// For ".../<64 hex>_0.png?x=1", the '?' cut leaves ".../<64 hex>_0.png", and the last segment cut
// at '_' is the 64 digits. Without a '_', the ".png" stays, the length is not 64, and the result
// is none.
std::optional<std::string> image_id_from_url(std::string_view url) {
    // When there is no '?', find gives npos and substr keeps the whole URL; the '_' cut below
    // works the same way.
    std::string_view part = url.substr(0, url.find('?'));
    if (auto slash = part.rfind('/'); slash != std::string_view::npos)
        part.remove_prefix(slash + 1);
    part = part.substr(0, part.find('_'));
    if (part.size() != 64) return std::nullopt;
    for (char c : part)
        if (!is_hex_digit(c)) return std::nullopt;
    return std::string(part);
}

}  // namespace corvanta::schedule
