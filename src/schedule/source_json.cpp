#include "schedule/source_json.h"

#include <fmt/format.h>

namespace corvanta::schedule {

using json::Value;

// Builds the document like nlohmann's DOM parser, keeping the earlier value of a repeated key
// aside instead of dropping it, so records can refuse their own repeated keys and maps can still
// check every entry.
class SourceBuilder {
public:
    explicit SourceBuilder(SourceDocument& doc) : m_doc(doc) {}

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
        auto it = object.find(k);
        if (it != object.end()) {
            const void* storage = object.get_ptr<Value::object_t*>();
            m_doc.m_earlier.emplace(storage, std::pair{k, std::move(*it)});
            *it = nullptr;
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
    Value* place(Value&& v) {
        if (m_stack.empty()) {
            m_doc.m_root = std::move(v);
            return &m_doc.m_root;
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

    SourceDocument& m_doc;
    std::vector<Value*> m_stack;
    Value* m_key = nullptr;
    std::string m_error;
};

Result<SourceDocument> SourceDocument::parse(std::string_view text) {
    // nlohmann would skip a byte-order mark; a JSON text does not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before JSON text");
    SourceDocument doc;
    SourceBuilder builder(doc);
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::detail::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return doc;
}

std::vector<const Value*> SourceDocument::earlier_values(const Value& object,
                                                         std::string_view key) const {
    std::vector<const Value*> out;
    for (auto [entry, kv] : earlier_entries(object))
        if (entry == key) out.push_back(kv);
    return out;
}

std::vector<std::pair<std::string_view, const Value*>> SourceDocument::earlier_entries(
    const Value& object) const {
    std::vector<std::pair<std::string_view, const Value*>> out;
    if (!object.is_object()) return out;
    auto [first, last] = m_earlier.equal_range(object.get_ptr<const Value::object_t*>());
    for (auto it = first; it != last; ++it) out.emplace_back(it->second.first, &it->second.second);
    return out;
}

Result<SourceRecord> SourceRecord::open(const SourceDocument& doc, const Value& value,
                                        std::span<const std::string_view> fields,
                                        std::string_view record_name) {
    auto r = json::RecordFields::open(value, fields, record_name);
    if (!r) return fail(r.error());
    for (std::string_view field : fields)
        if (!doc.earlier_values(value, field).empty())
            return fail(fmt::format("{}: duplicate field `{}`", record_name, field));
    return SourceRecord(*r);
}

}  // namespace corvanta::schedule
