#pragma once

#include <string_view>

namespace corvanta {

// The project page: the updater reads its manifest and executables below it, the User-Agent names
// it, and the context menu opens it in the browser.
inline constexpr std::string_view UPDATE_BASE_URL = "https://corvanta.github.io/";

}  // namespace corvanta
