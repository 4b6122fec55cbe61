#pragma once

// Turns what the sources say about a weapon or a boss into a Gear whose id picks a picture stored
// in the program. Nothing here fails: what cannot be recognised gives a Gear without an id.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "schedule/records.h"

namespace corvanta::schedule {

struct WeaponId {
    std::string_view name;
    std::int32_t id;
};

// The weapons whose pictures the program stores, by their Japanese names.
extern const std::span<const WeaponId> WEAPON_IDS;

// The picture id of the green random-weapon icon on the game maker's image server.
inline constexpr std::string_view GREEN_RANDOM_IMAGE_ID =
    "473fffb2442075078d8bb7125744905abdeae651b6a5b7453ae295582e45f7d1";

Gear weapon_gear(std::string_view name, std::optional<std::string_view> image_url);
Gear boss_gear(std::string_view id_text, std::string_view name);

// The 64 hexadecimal digits that begin the last path segment of a picture URL (before any "?",
// up to the first "_"), in the URL's letter case.
std::optional<std::string> image_id_from_url(std::string_view url);

}  // namespace corvanta::schedule
