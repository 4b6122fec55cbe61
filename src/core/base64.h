#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvanta {

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict decoding: padding exactly where the length needs it, no white space or other characters,
// and the unused low bits of the last character zero, so every input has one accepted spelling.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace corvanta
