#include "core/read_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace corvanta {

namespace {

std::unexpected<Error> failure(const std::filesystem::path& path, std::string_view reason) {
    return fail(fmt::format("{}: {}", path.string(), reason));
}

std::unexpected<Error> failure(const std::filesystem::path& path, int error) {
    return fail_errno(error, fmt::format("{}: {}", path.string(), system_text(error)));
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path,
                                             std::uint64_t limit) {
    // Opening a pipe without O_NONBLOCK waits for a writer, for ever if none comes; a terminal
    // must not become this process's controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        // A name below a missing folder, or below a file, names no file either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return failure(path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(path, errno);
    if (S_ISDIR(st.st_mode)) return failure(path, EISDIR);
    // What is decided is the file that was opened, whatever link led to it.
    if (!S_ISREG(st.st_mode)) return failure(path, "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > limit) return failure(path, EFBIG);

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(path, errno);
        }
        // A file that grows while it is read stops at the limit all the same.
        if (content.size() + static_cast<std::size_t>(n) > limit) return failure(path, EFBIG);
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace corvanta
