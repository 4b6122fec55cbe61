#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta {

// Writes all of `bytes` to `fd`, going on after interrupted and partial writes. A failure is the
// errno of the write that failed, with the system's text.
Status write_all(int fd, std::string_view bytes);

// Removes the file at `path` if there is one; a failure is ignored (for leftovers that are only
// in the way, never for data).
void remove_quietly(const std::filesystem::path& path);

// Flushes `folder` itself to the disk, so that the names just made or renamed in it survive a
// power loss. A failure is ignored: it changes nothing that a reader can see.
void flush_folder(const std::filesystem::path& folder);

}  // namespace corvanta
