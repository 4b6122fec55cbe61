#include "schedule/source_json.h"

#include <fmt/format.h>

#include "core/json_dom_builder.h"

namespace corvanta::schedule {

using json::Value;

Result<SourceDocument> SourceDocument::parse(std::string_view text) {
    SourceDocument doc;
    // The earlier value of a repeated key is kept aside instead of dropped, so records can refuse
    // their own repeated keys and maps can still check every entry.
    auto keep_earlier = [&doc](Value& object, Value::iterator existing, const std::string& key,
                               std::string&) {
        const void* storage = object.get_ptr<Value::object_t*>();
        doc.m_earlier.emplace(storage, std::pair{key, std::move(*existing)});
        *existing = nullptr;
        return true;
    };
    TRY(json::parse_whole(text, doc.m_root, keep_earlier));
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
    // The array form of a record is one of our own files' forms; a source writes objects only.
    if (!value.is_object())
        return fail(
            fmt::format("{}: expected an object, found {}", record_name, value.type_name()));
    auto r = TRY(json::RecordFields::open(value, fields, record_name));
    for (std::string_view field : fields)
        if (!doc.earlier_values(value, field).empty())
            return fail(fmt::format("{}: duplicate field `{}`", record_name, field));
    return SourceRecord(r);
}

}  // namespace corvanta::schedule
