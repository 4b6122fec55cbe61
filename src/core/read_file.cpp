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

std::unexpected<std::string> failure(const std::filesystem::path& path, int error) {
    return fail(fmt::format("{}: {}", path.string(), system_text(error)));
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // A name below a missing folder, or below a file, names no file either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return failure(path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(path, errno);
    if (S_ISDIR(st.st_mode)) return failure(path, EISDIR);

    std::string content;
    if (S_ISREG(st.st_mode)) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(path, errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace corvanta
