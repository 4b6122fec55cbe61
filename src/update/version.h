#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "context/product.h"

namespace corvanta::update {

// The version this program is; the product's one version text.
inline constexpr std::string_view RUNNING_VERSION = PRODUCT_VERSION;

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const Version&) const = default;
};

// "major.minor.patch" after any number of leading lower-case "v": exactly three parts, each one or
// more ASCII digits behind an optional "+", within 32 bits. Anything else is no version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace corvanta::update
