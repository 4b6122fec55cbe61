#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace corvanta {

// The most that the program reads of a file it keeps for itself (window.json, update.json,
// schedule.json): each holds well under a kilobyte, and a file far beyond that is no file of ours.
inline constexpr std::uint64_t STATE_FILE_LIMIT = 4ULL * 1024 * 1024;

// The whole content of the regular file at `path`, following links, when it holds at most `limit`
// bytes. A missing file (also one below a missing folder or below a file) is no content,
// `std::nullopt`; a file that is there but is no regular file (a folder, a pipe, a device), is
// longer than `limit` or cannot be read (no permission, an I/O error) is a failure whose text
// names the path and the reason. Never waits for a writer: a pipe is refused, not read.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path,
                                             std::uint64_t limit);

}  // namespace corvanta
