#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// Writes the whole file or nothing: the bytes go to a new ".tmpXXXXXX" file beside the target,
// which is flushed to the disk and renamed over the target; the folder is flushed after the
// rename so that the new name survives a power loss. Any failure removes the temporary file and
// leaves the target as it was.
Status save_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace corvanta
