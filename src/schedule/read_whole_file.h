#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvanta::schedule {

// The whole content of a file, or none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace corvanta::schedule
