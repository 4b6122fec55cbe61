#pragma once

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::capture {

// The rectangle of a copy in physical pixels of the captured picture, origin top-left. Any values
// are taken here (negative, fractional, outside the picture); cropping rounds and clamps them.
struct Area {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Area&) const = default;
};

// Reads an `area` argument: an object with the keys "x", "y", "width" and "height" (others are
// ignored), or an array of exactly those four numbers in that order. The error is the reader's
// reason alone; the caller names the argument and the command.
Result<Area> read_area(const json::Value& value);

}  // namespace corvanta::capture
