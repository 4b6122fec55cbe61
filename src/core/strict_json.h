#pragma once

// Reading rules shared by every record that the program stores or receives:
// - the text is UTF-8 JSON without a byte-order mark, with nothing but white space after the value;
// - an object that names a key twice is refused (nlohmann would silently keep the last one);
// - a record is an object whose keys match exactly, unknown keys skipped with their values,
//   or an array that holds exactly one element per field in declaration order;
// - an integer field takes only a number written without fraction or exponent, within its range;
// - arrays and objects nest at most MAX_NESTING deep.

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::json {

using Value = nlohmann::json;
// Writers build this one: it keeps keys in the order the record declares them.
using Ordered = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by every reader, whatever the text: no
// record of the program comes near it, and it keeps nlohmann's recursive walks of a value (copy,
// comparison, writing) far from the end of any thread's stack.
inline constexpr std::size_t MAX_NESTING = 128;
std::string nesting_error();

// Parses a whole text under the rules above.
Result<Value> parse_strict(std::string_view text);

// Parses a whole text under the rules above, except that a key given twice keeps its last value,
// as a page's command arguments are read.
Result<Value> parse_last_wins(std::string_view text);

// As parse_last_wins, except that a number beyond a double's range (1e400) reads as null, for
// records read field by field: nlohmann's parser refuses such a number before any callback sees
// it, which would take the whole record with it instead of giving one field its default.
Result<Value> parse_last_wins_huge_as_null(std::string_view text);

// Reads a record's fields by position from either of its two JSON forms.
class RecordFields {
public:
    // `fields` lists the record's keys in declaration order; it must outlive the reader.
    static Result<RecordFields> open(const Value& record, std::span<const std::string_view> fields,
                                     std::string_view record_name);

    // The value given for field `index`, or nullptr when the object form leaves it out.
    const Value* get(std::size_t index) const;
    std::string_view name(std::size_t index) const { return m_fields[index]; }

private:
    RecordFields(const Value& record, std::span<const std::string_view> fields)
        : m_record(&record), m_fields(fields) {}

    const Value* m_record;
    std::span<const std::string_view> m_fields;
};

// Field readers. `value` is what RecordFields::get returned; the error names the field.
Result<const Value*> require(const Value* value, std::string_view field);
Result<std::string> read_string(const Value* value, std::string_view field);
Result<bool> read_bool(const Value* value, std::string_view field);
Result<double> read_f64(const Value* value, std::string_view field);
Result<std::int64_t> read_integer(const Value* value, std::string_view field, std::int64_t min,
                                  std::int64_t max);

template <std::integral T>
Result<T> read_int(const Value* value, std::string_view field) {
    auto v = TRY(
        read_integer(value, field, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    return static_cast<T>(v);
}

// True when the field is absent or null, which optional fields read as none.
inline bool is_none(const Value* value) {
    return value == nullptr || value->is_null();
}

// Writes a value in the compact form: no white space, UTF-8 kept as it is, control characters
// escaped.
std::string dump_compact(const Value& value);
std::string dump_compact(const Ordered& value);

// Writes a value with a two-space indent and no final line feed.
std::string dump_pretty(const Value& value);
std::string dump_pretty(const Ordered& value);

}  // namespace corvanta::json
