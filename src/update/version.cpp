#include "update/version.h"

#include <array>

#include "core/decimal.h"

namespace corvanta::update {

std::optional<Version> parse_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto dot = text.find('.');
        const bool last = i + 1 == numbers.size();
        // The last part must take the rest; the others must end at a dot.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto number = read_decimal<std::uint32_t>(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[i] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return Version{numbers[0], numbers[1], numbers[2]};
}

}  // namespace corvanta::update
