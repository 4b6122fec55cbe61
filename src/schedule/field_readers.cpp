/*
 * Holds the non-template field reader; read_array stays in the header because it is a template.
 */
#include "schedule/field_readers.h"

namespace corvanta::schedule {

using json::Value;

Result<std::optional<std::string>> read_optional_string(const Value* value,
                                                        std::string_view field) {
    // Both a missing field and a JSON null end here, before read_string's type check.
    if (json::is_none(value)) return std::optional<std::string>();
    auto s = TRY(json::read_string(value, field));
    return std::optional<std::string>(std::move(s));
}

}  // namespace corvanta::schedule
