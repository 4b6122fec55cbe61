#include "update/update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "shell/application.h"

namespace corvanta::update {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

Result<int> open_lock_file(const shell::Application& app) {
    auto folder = app.roaming_data_dir();
    if (!folder) return fail(folder.error());
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const auto path = *folder / UPDATE_LOCK_FILE;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(system_text(errno));
    return fd;
}

}  // namespace

UpdateLock::~UpdateLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the only descriptor releases the flock
}

Result<std::optional<UpdateLock>> UpdateLock::acquire(const shell::Application& app,
                                                      std::chrono::milliseconds patience) {
    auto fd = open_lock_file(app);
    if (!fd) return fail(fd.error());
    UpdateLock lock(*fd);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(system_text(errno));
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<UpdateLock>();
        std::this_thread::sleep_for(kPollInterval);
    }
    return std::optional<UpdateLock>(std::move(lock));
}

Result<UpdateLock> UpdateLock::acquire_waiting(const shell::Application& app) {
    auto fd = open_lock_file(app);
    if (!fd) return fail(fd.error());
    UpdateLock lock(*fd);
    while (::flock(*fd, LOCK_EX) != 0) {
        if (errno != EINTR) return fail(system_text(errno));
    }
    return lock;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace corvanta::update
