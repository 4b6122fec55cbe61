/*
 * Small POSIX helpers: a write that retries until done, a removal that ignores errors, and an
 * fsync of a folder.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.h"

namespace corvanta {

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write wrote nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(errno);
        // A partial write advances past what was taken, and the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void flush_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace corvanta
