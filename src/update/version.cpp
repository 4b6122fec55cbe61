#include "update/version.h"

#include <array>
#include <limits>

namespace corvanta::update {
namespace {

std::optional<std::uint32_t> parse_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Leading zeros are allowed, so only the value bounds the length.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto dot = text.find('.');
        const bool last = i + 1 == numbers.size();
        // The last part must take the rest; the others must end at a dot.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto number = parse_part(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[i] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return Version{numbers[0], numbers[1], numbers[2]};
}

}  // namespace corvanta::update
