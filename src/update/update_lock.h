#pragma once

// One updater at a time across every process that shares update.json and the program file. The
// in-process `Busy` cannot see a second widget started on the same files; without this, two
// processes could both swap, and the second would keep the first one's new file as the roll-back
// copy and lose the original.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

inline constexpr std::string_view UPDATE_LOCK_FILE = "update.lock";

// An exclusive flock on update.lock beside update.json, released when the object goes. flock
// holds per open file, so two holders in one process exclude each other as well.
class UpdateLock {
public:
    UpdateLock(UpdateLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UpdateLock& operator=(UpdateLock&&) = delete;
    ~UpdateLock();

    // The lock, or nothing when another holder keeps it beyond `patience`. The error is the
    // system's text when the folder or the file cannot be had; no update step can save its state
    // then either, so callers go on and fail where they save.
    static Result<std::optional<UpdateLock>> acquire(const shell::Application& app,
                                                     std::chrono::milliseconds patience);
    // Waits as long as it takes; for background threads only.
    static Result<UpdateLock> acquire_waiting(const shell::Application& app);

private:
    explicit UpdateLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Which file a path names (device and inode), so that a process can tell that the program file is
// no longer the one it started from: a swap puts a new file under the name.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

}  // namespace corvanta::update
