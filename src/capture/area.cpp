#include "capture/area.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace corvanta::capture {

namespace {

constexpr std::array<std::string_view, 4> FIELDS{"x", "y", "width", "height"};

std::string_view kind_of(const json::Value& v) {
    if (v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "number";
    return v.type_name();
}

Area from_values(const std::array<double, 4>& v) {
    return Area{v[0], v[1], v[2], v[3]};
}

Result<Area> read_object(const json::Value& object) {
    // A value of the wrong type is named before a missing key, in the order the object holds its
    // keys; of several missing keys the first in field order is named.
    for (const auto& [key, value] : object.items()) {
        for (std::string_view field : FIELDS) {
            if (key != field) continue;
            TRY(json::read_f64(&value, field));
        }
    }
    std::array<double, 4> values{};
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        auto it = object.find(FIELDS[i]);
        auto n = TRY(json::read_f64(it == object.end() ? nullptr : &*it, FIELDS[i]));
        values[i] = n;
    }
    return from_values(values);
}

Result<Area> read_array(const json::Value& array) {
    // Elements are read in order before the length is judged, so a wrong type comes first.
    std::array<double, 4> values{};
    const std::size_t n = std::min(array.size(), FIELDS.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto v = TRY(json::read_f64(&array[i], FIELDS[i]));
        values[i] = v;
    }
    if (array.size() < FIELDS.size())
        return fail(
            fmt::format("invalid length {}, expected struct Area with 4 elements", array.size()));
    if (array.size() > FIELDS.size())
        return fail(
            fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    return from_values(values);
}

}  // namespace

Result<Area> read_area(const json::Value& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail(fmt::format("invalid type: {}, expected struct Area", kind_of(value)));
}

}  // namespace corvanta::capture
