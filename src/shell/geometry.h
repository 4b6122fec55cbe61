#pragma once

#include <cstdint>
#include <string>

namespace corvanta::shell {

// Physical pixels of the desktop; may be negative.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// Logical units: physical pixels divided by the window's scale factor.
struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// A monitor's work area (the screen less panels and docks), in physical pixels.
struct WorkArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WorkArea&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    WorkArea work_area;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// The cursor as the platform reports it, in physical pixels.
struct CursorPosition {
    double x = 0;
    double y = 0;
};

}  // namespace corvanta::shell
