#pragma once

// Putting one executable in place of another by renames, which Linux allows for a running
// program: the process goes on from its file under the new name.

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace corvanta::update {

// The renames the swap makes; tests hand in one that fails where they want it to.
using RenameFile = std::function<std::error_code(const std::filesystem::path& from,
                                                 const std::filesystem::path& to)>;
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the verified bytes to *stem*.new.exe (mode 0755, created or truncated, flushed to disk),
// then moves `exe` to *stem*.old.exe and the new file to `exe`. On failure the program's file is
// back under its name. Errors: "{new path}: {text}", "exe を入れ替えられません: {text}",
// "新しい exe を置けません: {text}".
Status swap_in_exe(const std::filesystem::path& exe, std::string_view bytes,
                   const RenameFile& rename = rename_file);

// Moves `exe` to *stem*.bad.exe and `old` to `exe`; when the second rename fails, the first is
// undone. The error is the system's text of the failed rename.
Status roll_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                     const RenameFile& rename = rename_file);

}  // namespace corvanta::update
