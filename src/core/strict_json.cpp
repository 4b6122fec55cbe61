#include "core/strict_json.h"

#include <fmt/format.h>

#include <vector>

namespace corvanta::json {
namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a key that its object already holds.
class StrictBuilder {
public:
    explicit StrictBuilder(Value& root) : m_root(root) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(Value(v)); }
    bool string(Value::string_t& v) { return put(Value(std::move(v))); }
    bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& k) {
        Value& object = *m_stack.back();
        if (object.contains(k)) {
            m_error = fmt::format("duplicate key \"{}\"", k);
            return false;
        }
        m_key = &object[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (m_error.empty()) m_error = e.what();
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Places a value where the parser is: the root, the pending key, or the end of an array.
    Value* place(Value&& v) {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Value& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *m_key = std::move(v);
        return m_key;
    }

    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Value&& container) {
        m_stack.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    Value& m_root;
    std::vector<Value*> m_stack;
    Value* m_key = nullptr;
    std::string m_error;
};

std::string_view type_name(const Value& v) {
    if (v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "number with fraction or exponent";
    return v.type_name();
}

Result<const Value*> expect(const Value* value, std::string_view field, bool ok,
                            std::string_view expected) {
    if (!value) return fail(fmt::format("missing field `{}`", field));
    if (!ok)
        return fail(
            fmt::format("field `{}`: expected {}, found {}", field, expected, type_name(*value)));
    return value;
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    // nlohmann skips a byte-order mark by itself; the stored files must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before JSON text");
    Value root;
    StrictBuilder builder(root);
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                              /*strict=*/true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return root;
}

Result<RecordFields> RecordFields::open(const Value& record, std::span<const std::string_view> fields,
                                        std::string_view record_name) {
    if (record.is_object()) return RecordFields(record, fields);
    if (record.is_array()) {
        if (record.size() != fields.size())
            return fail(fmt::format("{}: expected an array of {} elements, found {}", record_name,
                                    fields.size(), record.size()));
        return RecordFields(record, fields);
    }
    return fail(fmt::format("{}: expected an object or an array, found {}", record_name,
                            type_name(record)));
}

const Value* RecordFields::get(std::size_t index) const {
    if (m_record->is_array()) return &(*m_record)[index];
    auto it = m_record->find(m_fields[index]);
    return it == m_record->end() ? nullptr : &*it;
}

Result<const Value*> require(const Value* value, std::string_view field) {
    return expect(value, field, true, "");
}

Result<std::string> read_string(const Value* value, std::string_view field) {
    auto v = expect(value, field, value && value->is_string(), "a string");
    if (!v) return fail(v.error());
    return (*v)->get<std::string>();
}

Result<bool> read_bool(const Value* value, std::string_view field) {
    auto v = expect(value, field, value && value->is_boolean(), "a boolean");
    if (!v) return fail(v.error());
    return (*v)->get<bool>();
}

Result<double> read_f64(const Value* value, std::string_view field) {
    auto v = expect(value, field, value && value->is_number(), "a number");
    if (!v) return fail(v.error());
    return (*v)->get<double>();
}

Result<std::int64_t> read_integer(const Value* value, std::string_view field, std::int64_t min,
                                  std::int64_t max) {
    // nlohmann types a number written with a fraction or an exponent as float, even 1.0 or 1e2.
    auto v = expect(value, field, value && value->is_number_integer(), "an integer");
    if (!v) return fail(v.error());
    const Value& n = **v;
    bool in_range = n.is_number_unsigned()
                        ? n.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                        : n.get<std::int64_t>() >= min && n.get<std::int64_t>() <= max;
    if (!in_range)
        return fail(fmt::format("field `{}`: {} is out of range {}..{}", field, n.dump(), min, max));
    return n.is_number_unsigned() ? static_cast<std::int64_t>(n.get<std::uint64_t>())
                                  : n.get<std::int64_t>();
}

std::string dump_compact(const Value& value) {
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
