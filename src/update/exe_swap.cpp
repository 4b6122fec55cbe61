#include "update/exe_swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/sibling_exe.h"

namespace corvanta::update {
namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string system_text(int error) {
    return std::generic_category().message(error);
}

// A plain write, not the atomic save: nothing runs the file before the renames that follow.
Status write_executable(const std::filesystem::path& path, std::string_view bytes) {
    const auto failed = [&](int error) {
        return fail(fmt::format("{}: {}", path.string(), system_text(error)));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return failed(errno);
    std::size_t done = 0;
    int error = 0;
    // A file left behind by an earlier attempt keeps its mode on truncation; it must run.
    if (::fchmod(fd, 0755) != 0) error = errno;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // On the disk before the renames, so that a power loss cannot leave an empty program.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return failed(error);
    return {};
}

}  // namespace

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

Status swap_in_exe(const std::filesystem::path& exe, std::string_view bytes,
                   const RenameFile& rename) {
    const auto new_exe = sibling_exe_path(exe, NEW_TAG);
    const auto old_exe = sibling_exe_path(exe, OLD_TAG);
    if (auto written = write_executable(new_exe, bytes); !written) return written;
    remove_quietly(old_exe);
    if (auto error = rename(exe, old_exe)) {
        remove_quietly(new_exe);
        return fail(fmt::format("exe を入れ替えられません: {}", error.message()));
    }
    if (auto error = rename(new_exe, exe)) {
        (void)rename(old_exe, exe);
        return fail(fmt::format("新しい exe を置けません: {}", error.message()));
    }
    return {};
}

Status roll_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                     const RenameFile& rename) {
    const auto bad = sibling_exe_path(exe, BAD_TAG);
    remove_quietly(bad);
    if (auto error = rename(exe, bad)) return fail(error.message());
    if (auto error = rename(old, exe)) {
        (void)rename(bad, exe);
        return fail(error.message());
    }
    return {};
}

}  // namespace corvanta::update
