#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// The product's names and its one version text (the User-Agent, the update comparison, the start-up
// confirmation and the log texts all read this one). The build passes the version from its
// project() line, the one place it is written.
inline constexpr std::string_view PRODUCT_NAME = "Corvanta";
inline constexpr std::string_view PRODUCT_SHORT_NAME = "corvanta";
inline constexpr std::string_view PRODUCT_VERSION = CORVANTA_VERSION;

// The project page: the updater reads its manifest and executables below it, the User-Agent names
// it, and the context menu opens it in the browser.
inline constexpr std::string_view UPDATE_BASE_URL = "https://corvanta.github.io/";

// Every HTTP request names the program, its version and its project page.
inline const std::string USER_AGENT = std::string(PRODUCT_NAME) + "/" +
                                      std::string(PRODUCT_VERSION) + " (+" +
                                      std::string(UPDATE_BASE_URL) + ")";

}  // namespace corvanta
