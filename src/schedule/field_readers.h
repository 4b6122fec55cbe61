#pragma once

// Field readers that the schedule records and the source records share, beside core's
// read_string/read_int/read_bool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::schedule {

// A required array field; `read` turns each element into T, and its error is placed behind the
// field name and the index.
template <typename T, typename Read>
Result<std::vector<T>> read_array(const json::Value* value, std::string_view field, Read read) {
    auto list = TRY(json::require(value, field));
    if (!list->is_array())
        return fail("field `" + std::string(field) + "`: expected an array, found " +
                    list->type_name());
    std::vector<T> out;
    out.reserve(list->size());
    for (const json::Value& element : *list) {
        const std::string at = std::string(field) + "[" + std::to_string(out.size()) + "]";
        out.push_back(TRY(with_context(read(element), at)));
    }
    return out;
}

// An optional text: absent or null reads as none.
Result<std::optional<std::string>> read_optional_string(const json::Value* value,
                                                        std::string_view field);

}  // namespace corvanta::schedule
