#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvanta::context {

// One file linked into the program at build time: its request path ("/index.html") and its bytes,
// which live as long as the program.
struct EmbeddedFile {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
};

}  // namespace corvanta::context
