#pragma once

#include <filesystem>

#include "core/result.h"

namespace corvanta {

// The application identifier that names every per-user folder of the program.
inline constexpr const char* APP_IDENTIFIER = "jp.corvanta.widget";

// $XDG_CONFIG_HOME (default ~/.config) + identifier: window.json, update.json.
Result<std::filesystem::path> roaming_data_dir();

// $XDG_DATA_HOME (default ~/.local/share) + identifier: schedule.json, images/, logs/.
Result<std::filesystem::path> local_data_dir();

}  // namespace corvanta
