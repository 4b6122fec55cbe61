#pragma once

// The three files that live beside the running executable during an update.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace corvanta::update {

inline constexpr std::string_view NEW_TAG = "new";  // downloaded and verified, before the swap
inline constexpr std::string_view OLD_TAG = "old";  // the previous executable, kept for a roll-back
inline constexpr std::string_view BAD_TAG = "bad";  // put aside by a roll-back

// "{stem}.{tag}.exe" in the folder of `exe`. The stem is the file name without its last
// extension (a name whose only dot leads keeps it whole); an empty stem, or one that is not
// UTF-8, becomes "Corvanta".
std::filesystem::path sibling_exe_path(const std::filesystem::path& exe, std::string_view tag);

// The full path of the running executable as the system reported it when first asked. Later
// calls give the same answer even after the file has been renamed by a swap, as a path taken at
// launch would be.
Result<std::filesystem::path> running_exe_path();

}  // namespace corvanta::update
