#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

// The message as it goes into the log: line feed, carriage return and tab as \n, \r, \t, the
// other C0 controls and DEL as \xHH, C1 controls and U+2028/U+2029 as \uHHHH, and bytes that
// are not UTF-8 as \xHH. Backslashes stay as they are. Messages carry outside text (URLs, server
// answers, manifest fields), so every entry is kept on one line.
std::string log_line_text(std::string_view message);

// Appends "YYYY-MM-DD HH:MM:SS message\n" (local time) to `folder`/corvanta.log, making the folder
// first. Never fails visibly: a line that cannot go into the file goes to standard error instead,
// and the next call tries the file anew.
void append_log_line(const std::filesystem::path& folder, std::string_view message);

// The same line on standard error, for a program that has no log folder.
void write_log_to_stderr(std::string_view message);

inline constexpr const char* LOG_FILE_NAME = "corvanta.log";

}  // namespace corvanta
