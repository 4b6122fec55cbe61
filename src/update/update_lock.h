#pragma once

// One updater at a time for one program file and for one update.json, across processes. The
// in-process `Busy` cannot see a second widget started on the same files: without this, two
// processes could both swap, and the second would keep the first one's new file as the roll-back
// copy and lose the original. Two users (or two XDG_CONFIG_HOME values) that run the program from
// one folder share its files but not update.json, so the program's folder is locked as well.
//
// The two locks are not alike. update.lock sits in the home's own config folder: what this home's
// record says (a start counted, a version confirmed, refused, rolled back) is decided under it.
// The folder's lock can be taken by anyone who can read the folder: it guards only the moves of
// files in that folder, and a holder that keeps it may delay a move, never decide one.
//
// Order: update.lock first, then the folder. The start-up step and the confirmation wait for the
// folder (bounded) only while they hold update.lock or nothing; the check takes the folder first
// but only tries each lock and never waits, so no two processes wait on each other in reverse.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace corvanta::shell {
class Application;
}

namespace corvanta::update {

inline constexpr std::string_view UPDATE_LOCK_FILE = "update.lock";

// How long a start waits for another holder. The program's own holders let go within the
// hand-over's bound or sooner (the process that relaunched this one ends once this one is up);
// anyone who can read the program's folder can hold its lock for good, and a start must not
// wait for that.
inline constexpr std::chrono::milliseconds LOCK_WAIT_BOUND{60'000};

// Exclusive flocks on the program's folder (anyone who can read it can lock it) and on update.lock
// beside update.json, taken in that order and released when the object goes. flock holds per open
// file, so two holders in one process exclude each other as well.
class UpdateLock {
public:
    enum class Outcome {
        Held,    // both locks are this object's
        Busy,    // another holder has one of them, still after the wait; `error()` names it
        Failed,  // a folder or the lock file could not be opened; `error()` says why
    };

    // Never waits. Without `program_folder` only update.json is locked.
    static UpdateLock try_acquire(const shell::Application& app,
                                  const std::optional<std::filesystem::path>& program_folder);
    // Waits up to `bound` for other holders; for background threads only.
    static UpdateLock acquire(const shell::Application& app,
                              const std::optional<std::filesystem::path>& program_folder,
                              std::chrono::milliseconds bound);

    Outcome outcome() const { return m_outcome; }
    bool held() const { return m_outcome == Outcome::Held; }
    // Why it failed, or the path of the lock that stayed busy.
    const std::string& error() const { return m_error; }
    // Lets go of both locks; `held()` is false afterwards.
    void release();

private:
    static UpdateLock take(const shell::Application& app,
                           const std::optional<std::filesystem::path>& program_folder,
                           std::chrono::milliseconds bound);

    UniqueFd m_folder;
    UniqueFd m_state;
    Outcome m_outcome = Outcome::Failed;
    std::string m_error;
};

// The program folder's lock alone, for a move of files in that folder by a process that already
// holds update.lock or needs none (removing a kept copy after a confirmation).
class FolderLock {
public:
    // Waits up to `bound` (zero: one try) for another holder; for background threads only.
    static FolderLock acquire(const std::filesystem::path& folder, std::chrono::milliseconds bound);

    UpdateLock::Outcome outcome() const { return m_outcome; }
    bool held() const { return m_outcome == UpdateLock::Outcome::Held; }
    // Why it failed, or the folder's path when it stayed busy.
    const std::string& error() const { return m_error; }
    void release();

private:
    UniqueFd m_folder;
    UpdateLock::Outcome m_outcome = UpdateLock::Outcome::Failed;
    std::string m_error;
};

// What the log says of a lock at `path` that another process kept for the whole of `waited`:
// "{path} を他のプロセスが {seconds} 秒使い続けているため、{outcome}".
std::string held_elsewhere(std::string_view path, std::chrono::milliseconds waited,
                           std::string_view outcome);

// Which file a path names (device and inode), so that a process can tell that the program file is
// no longer the one it started from: a swap, or the user, puts another file under the name.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

// Opens the file at `path` for flock, making it with mode 0600 when it is missing, so that only
// this user can take a lock that decides this home's record. Refuses a link in its place (it could
// have a file made wherever it points) and anything but a regular file, without waiting on a pipe.
// A wider mode of a file this user owns is tightened. When the file cannot be opened read-write
// (another owner, e.g. root after one run under `sudo` with a kept HOME, or a read-only folder) it
// is opened read-only: flock needs no write access.
Result<UniqueFd> open_private_lock_file(const std::filesystem::path& path);

}  // namespace corvanta::update
