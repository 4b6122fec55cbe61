#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

namespace shell {
class Application;
}

// Appends "YYYY-MM-DD HH:MM:SS message\n" (local time) to logs/corvanta.log in the local data
// folder. Never fails visibly: a line that cannot be written is lost and the next call tries anew.
// Messages carry outside text (URLs, server answers, manifest fields), so every entry is kept on
// one line: see log_line_text.
void write_log(const shell::Application& app, std::string_view message);

// The message as it goes into the file: line feed, carriage return and tab as \n, \r, \t, the
// other C0 controls and DEL as \xHH, C1 controls and U+2028/U+2029 as \uHHHH, and bytes that
// are not UTF-8 as \xHH. Backslashes stay as they are.
std::string log_line_text(std::string_view message);

// The same for an explicit log folder.
void append_log_line(const std::filesystem::path& folder, std::string_view message);

inline constexpr const char* kLogFileName = "corvanta.log";

}  // namespace corvanta
