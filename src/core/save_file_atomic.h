#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// Writes the whole file or nothing: the bytes go to a new ".tmpXXXXXX" file beside the target,
// which is flushed to the disk and renamed over the target; the folder is flushed after the
// rename so that the new name survives a power loss. Any failure removes the temporary file and
// leaves the target as it was.
Status save_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// True for a name that save_file_atomic gives its temporary files: ".tmp" and six letters or
// digits, nothing before or after.
bool is_save_temp_name(std::string_view name);

// Removes from `folder` the temporary files that interrupted saves left behind: regular files
// with such a name, and nothing else. Meant for the start, before this process saves anything; a
// save of another process in the same folder at that moment would fail and keep its old target.
// A missing folder holds none. Returns how many were removed, or the first failure.
Result<std::size_t> remove_save_leftovers(const std::filesystem::path& folder);

}  // namespace corvanta
