#pragma once

// Putting one executable in place of another so that the program's path names a whole program
// at every instant: the copy to keep is made first (a second link to the same file, or a copy
// where links fail), then one rename replaces the program's name. Linux lets a running program's
// file be replaced this way; the process goes on from the file it started from.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace corvanta::update {

// The renames and links the swap makes; tests hand in ones that fail where they want them to.
// The error is the system's text.
using RenameFile =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
using LinkFile = RenameFile;
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
Status link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Before the download: makes *stem*.new.exe and reserves `size` bytes for it, so that a folder that
// cannot take the new file (read-only, full) is known before anything is downloaded, and the space
// is the download's while it runs. On failure no new file is left: "{new path}: {text}".
Status reserve_new_exe(const std::filesystem::path& exe, std::uint64_t size);
// Removes *stem*.new.exe, a reservation that no swap will use.
void remove_new_exe(const std::filesystem::path& exe);

// The first half of a swap: writes the verified bytes to *stem*.new.exe (mode 0755, created or
// reused, cut to their length, flushed to disk) and keeps `exe` as *stem*.old.exe. `exe` itself is
// untouched. Errors: "{new path}: {text}" (the new file is removed, so a full disk gets its space
// back), "exe を入れ替えられません: {text}" (the copy could not be kept; the new file is removed).
Status prepare_swap(const std::filesystem::path& exe, std::string_view bytes,
                    const LinkFile& link = link_file);
// Undoes the first half: removes the new file and the kept copy.
void abandon_swap(const std::filesystem::path& exe);
// The second half: renames the new file over `exe` and flushes the folder. On failure the kept
// copy is removed and `exe` is as it was: "新しい exe を置けません: {text}".
Status finish_swap(const std::filesystem::path& exe, const RenameFile& rename = rename_file);
// Both halves.
Status swap_in_exe(const std::filesystem::path& exe, std::string_view bytes,
                   const RenameFile& rename = rename_file, const LinkFile& link = link_file);

// Whether `kept` is `exe` under a second name or a byte-for-byte copy of it: what a swap cut off
// before its rename leaves as *stem*.old.exe. A missing or unreadable file is no copy.
bool is_kept_copy_of(const std::filesystem::path& kept, const std::filesystem::path& exe);

// Keeps `exe` as *stem*.bad.exe where it can, renames `old` over `exe` and flushes the folder.
// The failed version is kept only to be looked at: where the folder takes no second name and no
// copy (links refused, a full disk) the rename goes ahead without it. On failure `exe` and `old`
// are as they were; the error is the system's text of the rename.
Status roll_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                     const RenameFile& rename = rename_file, const LinkFile& link = link_file);

// The same for a version that never came up, whose bytes the caller still holds: the rename comes
// first, so that the program's name holds the previous version before anything else can be cut
// off, and the failed version is written to *stem*.bad.exe afterwards, where the folder takes it.
Status put_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                    std::string_view failed_bytes, const RenameFile& rename = rename_file);

}  // namespace corvanta::update
