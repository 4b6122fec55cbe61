#include "update/update_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "shell/application.h"

namespace corvanta::update {
namespace {

// How often a wait for another holder looks again.
constexpr std::chrono::milliseconds LOCK_POLL{100};

Result<UniqueFd> open_for_lock(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return fail_errno(error, fmt::format("{}: {}", path.string(), system_text(error)));
    }
    return fd;
}

// Takes the exclusive lock of `fd`, looking again until `deadline` while another holder has it.
// flock itself waits without end, so the wait is made of tries.
Result<bool> lock_by(const UniqueFd& fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail_errno(errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(LOCK_POLL, deadline - now));
    }
}

}  // namespace

UpdateLock UpdateLock::take(const shell::Application& app,
                            const std::optional<std::filesystem::path>& program_folder,
                            std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    UpdateLock taken;
    // The path whose lock stayed busy, or nothing once both are held.
    auto step = [&]() -> Result<std::optional<std::filesystem::path>> {
        if (program_folder) {
            taken.m_folder = TRY(open_for_lock(*program_folder, O_RDONLY | O_DIRECTORY));
            if (!TRY(lock_by(taken.m_folder, deadline))) return *program_folder;
        }
        auto folder = TRY(app.roaming_data_dir());
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        // Said here: the lock file's own error would only say that it is missing.
        if (made)
            return fail_errno(made.value(), fmt::format("{}: {}", folder.string(), made.message()));
        auto lock_file = folder / UPDATE_LOCK_FILE;
        taken.m_state = TRY(open_private_lock_file(lock_file));
        if (!TRY(lock_by(taken.m_state, deadline))) return lock_file;
        return std::nullopt;
    };
    auto locked = step();
    if (!locked) {
        taken.release();
        taken.m_error = locked.error().text();
    } else if (*locked) {
        taken.release();
        taken.m_outcome = Outcome::Busy;
        taken.m_error = locked->value().string();
    } else {
        taken.m_outcome = Outcome::Held;
    }
    return taken;
}

UpdateLock UpdateLock::try_acquire(const shell::Application& app,
                                   const std::optional<std::filesystem::path>& program_folder) {
    return take(app, program_folder, std::chrono::milliseconds::zero());
}

UpdateLock UpdateLock::acquire(const shell::Application& app,
                               const std::optional<std::filesystem::path>& program_folder,
                               std::chrono::milliseconds bound) {
    return take(app, program_folder, bound);
}

void UpdateLock::release() {
    // Closing the only descriptor of each releases its flock.
    m_state.reset();
    m_folder.reset();
    m_outcome = Outcome::Failed;
}

FolderLock FolderLock::acquire(const std::filesystem::path& folder,
                               std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    FolderLock taken;
    auto opened = open_for_lock(folder, O_RDONLY | O_DIRECTORY);
    if (!opened) {
        taken.m_error = opened.error().text();
        return taken;
    }
    taken.m_folder = std::move(*opened);
    auto locked = lock_by(taken.m_folder, deadline);
    if (!locked) {
        taken.release();
        taken.m_error = locked.error().text();
    } else if (!*locked) {
        taken.release();
        taken.m_outcome = UpdateLock::Outcome::Busy;
        taken.m_error = folder.string();
    } else {
        taken.m_outcome = UpdateLock::Outcome::Held;
    }
    return taken;
}

void FolderLock::release() {
    m_folder.reset();
    m_outcome = UpdateLock::Outcome::Failed;
}

std::string held_elsewhere(std::string_view path, std::chrono::milliseconds waited,
                           std::string_view outcome) {
    return fmt::format("{} を他のプロセスが {:g} 秒使い続けているため、{}", path,
                       std::chrono::duration<double>(waited).count(), outcome);
}

Result<UniqueFd> open_private_lock_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a pipe in the file's place would otherwise hold the open until a writer comes.
    constexpr int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    auto opened = open_for_lock(path, O_RDWR | O_CREAT | common);
    if (!opened) {
        const int code = opened.error().code().value_or(0);
        if (code != EACCES && code != EROFS) return opened;
        // A missing file that cannot be made stays the first open's failure.
        auto read_only = open_for_lock(path, O_RDONLY | common);
        if (!read_only) return opened;
        opened = std::move(read_only);
    }
    UniqueFd fd = std::move(*opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        return fail_errno(error, fmt::format("{}: {}", path.string(), system_text(error)));
    }
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{}: not a regular file", path.string()));
    // A mode given to others lets them hold the lock. A failure leaves the lock usable, as it
    // is on a file system without modes.
    const mode_t mode = info.st_mode & 07777;
    if (info.st_uid == ::geteuid() && (mode & ~mode_t{0600}) != 0)
        (void)::fchmod(fd.get(), mode & 0600);
    return fd;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace corvanta::update
