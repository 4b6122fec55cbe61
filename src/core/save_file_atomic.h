#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace corvanta {

// Writes the whole file or nothing: the bytes go to a new ".tmpXXXXXX" file beside the target,
// which is flushed to the disk and renamed over the target; the folder is flushed after the
// rename so that the new name survives a power loss. Any failure removes the temporary file and
// leaves the target as it was. A failure reads "{target}: {reason}", a failed rename's reason
// beginning with "failed to persist temporary file: ".
Status save_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The steps of a whole-or-nothing write, for a caller that holds its folder open and words its own
// failures: a new file under a ".tmpXXXXXX" name in that folder, removed again when it goes out of
// scope unless it was put in place. Failures are the system's text with its errno.
class TempFile {
public:
    // Creates the file with `mode` in the folder open as `folder_fd` (O_PATH is enough), drawing
    // another name while one is taken. The folder's descriptor must outlive the file.
    static Result<TempFile> create(int folder_fd, mode_t mode);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Writes all of `bytes` and flushes them to the disk, so that a full disk or a failing one is
    // known before the file takes a name someone reads.
    Status write(std::string_view bytes);

    // Renames the file over `name` in its folder; from then on it is no longer removed.
    Status put_in_place(const std::string& name);

private:
    TempFile(int folder_fd, UniqueFd fd, std::string name);

    int m_folder_fd;
    UniqueFd m_fd;
    std::string m_name;
    bool m_owned = true;
};

// True for a name that save_file_atomic gives its temporary files: ".tmp" and six letters or
// digits, nothing before or after.
bool is_save_temp_name(std::string_view name);

// Removes from `folder` the temporary files that interrupted saves left behind: regular files
// with such a name, and nothing else. Meant for the start, before this process saves anything; a
// save of another process in the same folder at that moment would fail and keep its old target.
// A missing folder holds none. Returns how many were removed, or the first failure.
Result<std::size_t> remove_save_leftovers(const std::filesystem::path& folder);

}  // namespace corvanta
