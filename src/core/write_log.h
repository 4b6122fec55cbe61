#pragma once

#include <filesystem>
#include <string_view>

namespace corvanta {

namespace shell {
class Application;
}

// Appends "YYYY-MM-DD HH:MM:SS message\n" (local time) to logs/corvanta.log in the local data
// folder. Never fails visibly: a line that cannot be written is lost and the next call tries anew.
void write_log(const shell::Application& app, std::string_view message);

// The same for an explicit log folder.
void append_log_line(const std::filesystem::path& folder, std::string_view message);

inline constexpr const char* kLogFileName = "corvanta.log";

}  // namespace corvanta
