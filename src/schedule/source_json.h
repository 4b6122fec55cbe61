#pragma once

// JSON of the two schedule sources, read the way their records are declared: a record refuses a
// key of its own given twice, but keys it does not declare are skipped with whatever values they
// hold (repeated keys in them included), and in a map of ids a repeated id keeps its later entry.
// schedule.json is stricter and uses core's parse_strict.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::schedule {

class SourceDocument {
public:
    // The whole text: one JSON value, nothing but white space after it, no byte-order mark.
    static Result<SourceDocument> parse(std::string_view text);

    const json::Value& root() const { return m_root; }

    // The earlier values of keys that `object` repeats (the DOM holds the last one).
    std::vector<const json::Value*> earlier_values(const json::Value& object,
                                                   std::string_view key) const;
    // The earlier occurrences of every repeated key of `object`.
    std::vector<std::pair<std::string_view, const json::Value*>> earlier_entries(
        const json::Value& object) const;

private:
    json::Value m_root;
    // Keyed by the address of an object's key-value storage, which moving the object keeps.
    std::multimap<const void*, std::pair<std::string, json::Value>> m_earlier;
};

// One record of a source: an object whose declared keys occur once. The array form that the
// program's own files allow is a wrong type here.
class SourceRecord {
public:
    static Result<SourceRecord> open(const SourceDocument& doc, const json::Value& value,
                                     std::span<const std::string_view> fields,
                                     std::string_view record_name);
    // The value of field `index`, or nullptr when the object leaves it out.
    const json::Value* get(std::size_t index) const { return m_fields.get(index); }

private:
    explicit SourceRecord(json::RecordFields fields) : m_fields(fields) {}
    json::RecordFields m_fields;
};

}  // namespace corvanta::schedule
