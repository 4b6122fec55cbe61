#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "shell/geometry.h"
#include "window/settings.h"

namespace corvanta {

// Sizes of window `main` in logical units, from z = zoom ÷ 100 and n = count as doubles. The
// formulas keep their written order: the results are compared to the bit (220 × 1.15 − 1 is
// 251.99999999999997), so an algebraically equal rewrite would change which sizes pass.
inline double zoom_factor(const Settings& s) {
    return static_cast<double>(s.zoom) / 100.0;
}

inline shell::LogicalSize min_inner_size(const Settings& s) {
    const double z = zoom_factor(s);
    return {220.0 * z, (z * 74.0) * static_cast<double>(s.count)};
}

inline shell::LogicalSize default_inner_size(const Settings& s) {
    const double z = zoom_factor(s);
    return {244.0 * z, (z * 84.0) * static_cast<double>(s.count)};
}

// A stored size counts when it is at most one logical unit below the minimum; NaN never counts.
inline bool size_is_usable(const Settings& s, double width, double height) {
    const double z = zoom_factor(s);
    return width >= 220.0 * z - 1.0 && height >= (z * 74.0) * static_cast<double>(s.count) - 1.0;
}

// Positions below this are the parking place of a hidden or minimized window, not a real place.
inline constexpr std::int32_t LOWEST_POSITION = -29999;

// A place computed in 64 bits, held at the i32 limits of a window position.
inline std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace corvanta
