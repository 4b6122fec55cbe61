#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvanta {

// A fallible step yields its value or the error text that callers pass on unchanged
// (to the page, to the log, or behind a short prefix of their own).
template <typename T>
using Result = std::expected<T, std::string>;

// For steps that have no value of their own.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace corvanta
