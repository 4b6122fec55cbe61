/*
 * Strips nlohmann's bracketed exception tag from a failure text and makes the rest valid UTF-8.
 */
#include "core/json_dom_builder.h"

#include "core/utf8.h"

namespace corvanta::json {

std::string library_error_text(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return utf8_lossy(text);
}

}  // namespace corvanta::json
