#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvanta::capture {

// Exported pictures other than the new one that a save leaves in the folder.
inline constexpr std::size_t KEPT_OTHER_EXPORTS = 19;

// The export folder below the user's temporary folder. A shared /tmp lets any user make a name
// first, so the folder carries the user id and is used only when it is a real folder (no link)
// owned by this user that no one else may enter: made with mode 0700, refused otherwise.
std::filesystem::path export_folder_path(const std::filesystem::path& temp_dir);

// Writes `jpeg` into the export folder under the cleaned `name` (numbered names 2 to 9 when a
// write fails), prunes the older exports and answers the full path of the written file. Each write
// goes to a temporary file that takes the name only once whole, so a failed one (a full file
// system) leaves the folder as it was, an earlier copy of that name included.
Result<std::filesystem::path> save_capture(const std::filesystem::path& temp_dir,
                                           std::string_view name,
                                           std::span<const std::uint8_t> jpeg);

// --- pruning, apart for its tests

// One folder entry as the listing gives it; `modified` (ns since 1970) is none when it could not
// be read.
struct ListedEntry {
    std::filesystem::path path;
    std::optional<std::int64_t> modified;
};

struct ExportEntry {
    std::int64_t modified = 0;
    std::filesystem::path path;

    bool operator==(const ExportEntry&) const = default;
};

// Takes entries off the front of `listing` until one is an older export: its extension is exactly
// "jpg" and it is not `written`. Unreadable entries are skipped; folders are not told apart.
std::optional<ExportEntry> next_old_export(std::span<const ListedEntry>& listing,
                                           const std::filesystem::path& written);

// Newest first; entries of equal time keep the listing's order.
void sort_exports_newest_first(std::vector<ExportEntry>& entries);

// The entries that pruning removes: files named as TempFile names its files, which a save cut short
// leaves behind (one that another save is still writing then fails its rename and goes on to its
// next name), and all but the first KEPT_OTHER_EXPORTS of the sorted older exports.
std::vector<std::filesystem::path> exports_to_remove(std::span<const ListedEntry> listing,
                                                     const std::filesystem::path& written);

}  // namespace corvanta::capture
