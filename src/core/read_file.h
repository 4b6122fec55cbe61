#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace corvanta {

// The whole content of the file at `path`, following links. A missing file (also one below a
// missing folder or below a file) is no content, `std::nullopt`; a file that is there but cannot
// be read (a folder, no permission, an I/O error) is a failure whose text names the path and the
// system's reason.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace corvanta
