/*
 * Converts Settings to and from JSON text. settings_from_json parses strictly, accepts an object
 * or an array of at most eight values, and reads each key through field, which maps a key index to
 * an array slot or an object member. The two writers share value_texts, so both emit the keys in
 * KEYS order with the same spelling of each value.
 */
#include "window/settings.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "core/strict_json.h"

namespace corvanta {
namespace {

// This order is both the array form's element order and the order keys are written.
constexpr std::array<std::string_view, 8> KEYS = {"count", "zoom", "top",   "quality",
                                                  "x",     "y",    "width", "height"};

// The value given for key `index`, or nullptr when the text leaves it out.
const json::Value* field(const json::Value& record, std::size_t index) {
    // A shorter array leaves the later indexes without a value, so those fields keep their
    // defaults.
    if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
    auto it = record.find(KEYS[index]);
    return it == record.end() ? nullptr : &*it;
}

template <typename T>
Status read_int_into(const json::Value* value, std::string_view key, T& out) {
    if (!value) return {};
    out = TRY(json::read_int<T>(value, key));
    return {};
}

Status read_bool_into(const json::Value* value, std::string_view key, bool& out) {
    if (!value) return {};
    out = TRY(json::read_bool(value, key));
    return {};
}

Status read_position(const json::Value* value, std::string_view key,
                     std::optional<std::int32_t>& out) {
    // Unlike the other readers, the skip test here is json::is_none, so a value that it reports as
    // none leaves the position empty instead of being read as a number.
    if (json::is_none(value)) return {};
    out = TRY(json::read_int<std::int32_t>(value, key));
    return {};
}

Status read_size(const json::Value* value, std::string_view key, double& out) {
    if (!value) return {};
    const double v = TRY(json::read_f64(value, key));
    // The parser turns a number beyond the f64 range into an infinity; such a file is not ours.
    if (!std::isfinite(v)) return fail(fmt::format("field `{}`: number out of range", key));
    out = v;
    return {};
}

// The shortest text that reads back as the same double, always with a fraction or an exponent
// so that a reader sees a float (244 is written 244.0).
std::string f64_text(double v) {
    if (!std::isfinite(v)) return "null";  // JSON has no spelling for them
    std::array<char, 32> buf{};
    auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
    std::string text(buf.data(), end);
    // For example 244.0 prints as "244" and becomes "244.0"; "100.5" and "1e+300" already carry a
    // '.' or an 'e' and stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string position_text(const std::optional<std::int32_t>& v) {
    return v ? std::to_string(*v) : "null";
}

// The eight values as JSON texts, in key order.
std::array<std::string, 8> value_texts(const Settings& s) {
    // count is promoted to an integer by std::to_string, so it is written as digits, not as a
    // character.
    return {std::to_string(s.count),   std::to_string(s.zoom), s.top ? "true" : "false",
            std::to_string(s.quality), position_text(s.x),     position_text(s.y),
            f64_text(s.width),         f64_text(s.height)};
}

}  // namespace

Result<Settings> settings_from_json(std::string_view text) {
    const json::Value record = TRY(json::parse_strict(text));
    if (record.is_array()) {
        if (record.size() > KEYS.size())
            return fail(fmt::format("Settings: expected at most {} elements, found {}", KEYS.size(),
                                    record.size()));
    } else if (!record.is_object()) {
        return fail(
            fmt::format("Settings: expected an object or an array, found {}", record.type_name()));
    }

    Settings s;
    // Every step runs before any is checked; the loop below then returns the first failure in key
    // order, and the partly filled record is discarded.
    const Status steps[] = {
        read_int_into(field(record, 0), KEYS[0], s.count),
        read_int_into(field(record, 1), KEYS[1], s.zoom),
        read_bool_into(field(record, 2), KEYS[2], s.top),
        read_int_into(field(record, 3), KEYS[3], s.quality),
        read_position(field(record, 4), KEYS[4], s.x),
        read_position(field(record, 5), KEYS[5], s.y),
        read_size(field(record, 6), KEYS[6], s.width),
        read_size(field(record, 7), KEYS[7], s.height),
    };
    for (const Status& step : steps) TRY(step);
    return s;
}

std::string settings_to_json(const Settings& settings) {
    auto values = value_texts(settings);
    std::string text = "{";
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (i > 0) text += ',';
        text += fmt::format("\"{}\":{}", KEYS[i], values[i]);
    }
    text += '}';
    return text;
}

std::string settings_to_pretty_json(const Settings& settings) {
    auto values = value_texts(settings);
    std::string text;
    text.reserve(128);
    text += "{\n";
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        text += fmt::format("  \"{}\": {}", KEYS[i], values[i]);
        // No comma after the last key, and the closing brace gets no line feed after it.
        text += i + 1 < KEYS.size() ? ",\n" : "\n";
    }
    text += '}';
    return text;
}

}  // namespace corvanta
