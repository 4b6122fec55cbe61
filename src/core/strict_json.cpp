/*
 * Parses JSON text under the program's strict rules and reads record fields from the result, with
 * errors that name the field. The three parse functions differ only in the repeated-key callback
 * they pass to parse_whole, and in whether numbers beyond a double's range are first rewritten as
 * null by a text scan that keeps every byte offset. RecordFields gives one index-based view over a
 * record's object or array form. Its get result feeds require and the read functions, which all
 * test the kind through expect. The dump functions write both value types with ill-formed UTF-8
 * replaced instead of thrown.
 */
#include "core/strict_json.h"

#include <fmt/format.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "core/json_dom_builder.h"
#include "core/utf8.h"

namespace corvanta::json {
namespace {

// nlohmann calls every number kind "number". Telling them apart lets an integer field's error show
// that a value such as 1.0 or 1e2 was refused for its fraction or exponent.
std::string_view type_name(const Value& v) {
    if (v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "number with fraction or exponent";
    return v.type_name();
}

// The field's value when it is there and of the kind that `is_kind` tests for.
Result<const Value*> expect(const Value* value, std::string_view field,
                            bool (Value::*is_kind)() const noexcept, std::string_view expected) {
    // A missing field fails in require before any kind test; calling is_kind through a member
    // pointer lets one helper serve every reader.
    auto v = TRY(require(value, field));
    if (!(v->*is_kind)())
        return fail(
            fmt::format("field `{}`: expected {}, found {}", field, expected, type_name(*v)));
    return v;
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `token` is a whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    // digits consumes the run of digits at i and reports whether it took at least one.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && is_digit(token[i])) ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    // A leading 0 stands alone: for "012" the 0 is taken, "12" is left over, and the final check
    // fails.
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    // Anything left over, such as "-2" in "1-2", means the token is no single number.
    return i == token.size();
}

// Whether a JSON number is beyond a double's range, as nlohmann's own strtod finds it, but in
// the C locale whatever the program's: its decimal point is always '.'.
bool beyond_double(const std::string& number) {
    // Made once for all calls; with it strtod_l reads '.' as the decimal point even when the
    // program's locale uses ','.
    static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // On overflow strtod returns ±HUGE_VAL, an infinity, so "1e400" and "-1e400" both count; an
    // underflow such as "1e-400" gives a finite value and is kept.
    return std::isinf(::strtod_l(number.c_str(), nullptr, c_locale));
}

// `text` with each number beyond a double's range put as null, padded with spaces to its length
// so that an error's position still points into the original text. Strings are passed over
// whole; what is no JSON stays as it is for the parser to refuse.
std::string huge_numbers_as_null(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    while (i < out.size()) {
        // A string is skipped to its closing quote, each backslash also skipping the byte after
        // it. Digits inside a string and an escaped quote such as \" therefore never start or end
        // a number.
        if (out[i] == '"') {
            for (++i; i < out.size() && out[i] != '"'; ++i)
                if (out[i] == '\\') ++i;
            // Steps past the closing quote, or past the end of an unterminated string, which ends
            // the loop.
            ++i;
            continue;
        }
        // Only '-' or a digit can start a number; every other byte is stepped over one at a time.
        if (out[i] != '-' && !is_digit(out[i])) {
            ++i;
            continue;
        }
        // The token takes every digit and every + - . e E, which is wider than a number; a run
        // such as "1e5-3" becomes one token and is left alone because is_json_number refuses it.
        std::size_t end = i;
        while (end < out.size() && (is_digit(out[end]) || std::string_view("+-.eE").find(
                                                              out[end]) != std::string_view::npos))
            ++end;
        const std::string token = out.substr(i, end - i);
        // "1e400" (5 bytes) becomes "null" plus one space. No number of four bytes or fewer
        // overflows a double ("9e99" is the largest), so the length minus 4 never wraps.
        if (is_json_number(token) && beyond_double(token))
            out.replace(i, token.size(), "null" + std::string(token.size() - 4, ' '));
        i = end;
    }
    return out;
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    Value root;
    // Given a repeated key, writes a message naming it into error and returns false, which refuses
    // the text.
    auto refuse_repeat = [](Value&, Value::iterator, const std::string& key, std::string& error) {
        error = fmt::format("duplicate key \"{}\"", key);
        return false;
    };
    TRY(parse_whole(text, root, refuse_repeat));
    return root;
}

Result<Value> parse_last_wins(std::string_view text) {
    Value root;
    // Returning true accepts the repeat, so the key keeps its last value.
    auto keep_last = [](Value&, Value::iterator, const std::string&, std::string&) { return true; };
    TRY(parse_whole(text, root, keep_last));
    return root;
}

Result<Value> parse_last_wins_huge_as_null(std::string_view text) {
    return parse_last_wins(huge_numbers_as_null(text));
}

std::string library_error_text(const std::exception& e) {
    std::string_view text = e.what();
    // Drops nlohmann's bracketed prefix and its trailing space, keeping the message after it; a
    // text with no "] " is kept whole.
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    // The library's message may quote bytes of the input; utf8_lossy turns any ill-formed ones
    // into U+FFFD.
    return utf8_lossy(text);
}

std::string nesting_error() {
    return fmt::format("arrays and objects nested more than {} deep", MAX_NESTING);
}

Result<RecordFields> RecordFields::open(const Value& record,
                                        std::span<const std::string_view> fields,
                                        std::string_view record_name) {
    // The object form is matched by key in get, so its size is not checked, and keys not in fields
    // are never looked up.
    if (record.is_object()) return RecordFields(record, fields);
    if (record.is_array()) {
        // The array form is positional, and get indexes it directly: with two fields, [1] and
        // [1,2,3] are both refused here.
        if (record.size() != fields.size())
            return fail(fmt::format("{}: expected an array of {} elements, found {}", record_name,
                                    fields.size(), record.size()));
        return RecordFields(record, fields);
    }
    return fail(fmt::format("{}: expected an object or an array, found {}", record_name,
                            type_name(record)));
}

const Value* RecordFields::get(std::size_t index) const {
    // In the array form this never returns nullptr; a JSON null element comes back as a value,
    // which is_none treats as none.
    if (m_record->is_array()) return &(*m_record)[index];
    auto it = m_record->find(m_fields[index]);
    return it == m_record->end() ? nullptr : &*it;
}

Result<const Value*> require(const Value* value, std::string_view field) {
    if (!value) return fail(fmt::format("missing field `{}`", field));
    return value;
}

Result<std::string> read_string(const Value* value, std::string_view field) {
    auto v = TRY(expect(value, field, &Value::is_string, "a string"));
    return v->get<std::string>();
}

Result<bool> read_bool(const Value* value, std::string_view field) {
    auto v = TRY(expect(value, field, &Value::is_boolean, "a boolean"));
    return v->get<bool>();
}

Result<double> read_f64(const Value* value, std::string_view field) {
    auto v = TRY(expect(value, field, &Value::is_number, "a number"));
    return v->get<double>();
}

Result<std::int64_t> read_integer(const Value* value, std::string_view field, std::int64_t min,
                                  std::int64_t max) {
    // nlohmann types a number written with a fraction or an exponent as float, even 1.0 or 1e2.
    auto v = TRY(expect(value, field, &Value::is_number_integer, "an integer"));
    const Value& n = *v;
    // nlohmann stores a non-negative integer as unsigned, and a value above INT64_MAX only fits
    // that way. The unsigned branch therefore compares in uint64, so such a value cannot wrap to a
    // negative int64 and pass.
    bool in_range = n.is_number_unsigned()
                        ? n.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                        : n.get<std::int64_t>() >= min && n.get<std::int64_t>() <= max;
    // For read_int<std::uint8_t>, 300 fails 300 <= 255 and gives "field `x`: 300 is out of range
    // 0..255".
    if (!in_range)
        return fail(
            fmt::format("field `{}`: {} is out of range {}..{}", field, n.dump(), min, max));
    // Reached only when the value is at most max, so the cast from uint64 keeps the value.
    return n.is_number_unsigned() ? static_cast<std::int64_t>(n.get<std::uint64_t>())
                                  : n.get<std::int64_t>();
}

std::string dump_compact(const Value& value) {
    // indent -1 gives the compact form; replace writes ill-formed UTF-8 in strings as U+FFFD
    // instead of throwing.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string dump_pretty(const Value& value) {
    return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

std::string dump_compact(const Ordered& value) {
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string dump_pretty(const Ordered& value) {
    return value.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace corvanta::json
