#include "update/update_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/file_io.h"
#include "shell/application.h"

namespace corvanta::update {
namespace {

enum class Locked { Yes, Busy };

Result<UniqueFd> open_for_lock(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(fmt::format("{}: {}", path.string(), system_text(errno)));
    return fd;
}

// `operation`: LOCK_EX, which waits, or LOCK_EX | LOCK_NB, which finds the lock busy.
Result<Locked> lock(const UniqueFd& fd, int operation) {
    while (::flock(fd.get(), operation) != 0) {
        if (errno == EWOULDBLOCK && (operation & LOCK_NB)) return Locked::Busy;
        if (errno != EINTR) return fail(system_text(errno));
    }
    return Locked::Yes;
}

}  // namespace

UpdateLock UpdateLock::take(const shell::Application& app,
                            const std::optional<std::filesystem::path>& program_folder, Wait wait) {
    const int operation = wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB;
    UpdateLock taken;
    auto step = [&]() -> Result<Locked> {
        if (program_folder) {
            taken.m_folder = TRY(open_for_lock(*program_folder, O_RDONLY | O_DIRECTORY));
            if (TRY(lock(taken.m_folder, operation)) == Locked::Busy) return Locked::Busy;
        }
        auto folder = TRY(app.roaming_data_dir());
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        taken.m_state = TRY(open_for_lock(folder / UPDATE_LOCK_FILE, O_RDWR | O_CREAT));
        return TRY(lock(taken.m_state, operation));
    };
    auto locked = step();
    if (!locked) {
        taken.release();
        taken.m_error = locked.error();
    } else if (*locked == Locked::Busy) {
        taken.release();
        taken.m_outcome = Outcome::Busy;
    } else {
        taken.m_outcome = Outcome::Held;
    }
    return taken;
}

UpdateLock UpdateLock::try_acquire(const shell::Application& app,
                                   const std::optional<std::filesystem::path>& program_folder) {
    return take(app, program_folder, Wait::No);
}

UpdateLock UpdateLock::acquire(const shell::Application& app,
                               const std::optional<std::filesystem::path>& program_folder) {
    return take(app, program_folder, Wait::Yes);
}

void UpdateLock::release() {
    // Closing the only descriptor of each releases its flock.
    m_state.reset();
    m_folder.reset();
    m_outcome = Outcome::Failed;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace corvanta::update
