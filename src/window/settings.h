#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// The widget's window settings: what window.json holds, what the command `settings` answers and
// what the event `settings` carries. Keys are written in declaration order.
struct Settings {
    std::uint8_t count = 1;           // shift cards shown, kept within 1..5
    std::uint16_t zoom = 100;         // percent, kept to one of ZOOM_STEPS
    bool top = false;                 // window `main` stays above other windows
    std::uint8_t quality = 90;        // JPEG quality of copies, kept within 60..100
    std::optional<std::int32_t> x{};  // outer frame's left edge, physical pixels
    std::optional<std::int32_t> y{};  // outer frame's top edge, physical pixels
    double width = 244.0;             // inner width, logical units
    double height = 84.0;             // inner height, logical units

    bool operator==(const Settings&) const = default;
};

inline constexpr std::uint16_t ZOOM_STEPS[] = {85, 100, 115, 130, 150};
inline constexpr std::uint8_t MAX_COUNT = 5;
inline constexpr std::uint8_t MIN_QUALITY = 60;
inline constexpr std::uint8_t MAX_QUALITY = 100;

// Reads the object form (every key optional, unknown keys skipped) or the array form (up to eight
// values in key order, missing trailing ones at their defaults). Nothing is clamped here.
Result<Settings> settings_from_json(std::string_view text);

// {"count":1,"zoom":100,…} without any white space.
std::string settings_to_json(const Settings& settings);

// The window.json layout: one key per line, two-space indent, no final line feed.
std::string settings_to_pretty_json(const Settings& settings);

}  // namespace corvanta
