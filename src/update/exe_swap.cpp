#include "update/exe_swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "update/fault_point.h"
#include "update/sibling_exe.h"

namespace corvanta::update {
namespace {

// Writes `path` as a program: mode 0755 (also over a file left behind by an earlier attempt, which
// keeps its mode on truncation), its bytes from `fill`, and flushed to the disk before any rename
// can put it under the program's name, so that a power loss cannot leave an empty program.
// Returns 0 or the errno of the step that failed.
template <typename Fill>
int write_executable_file(const std::filesystem::path& path, Fill fill) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return errno;
    int error = ::fchmod(fd, 0755) != 0 ? errno : 0;
    if (error == 0) error = fill(fd);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Copies the whole file `from` as a program.
std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {errno, std::generic_category()};
    const int error = write_executable_file(to, [in](int out) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return 0;
            if (int failed = write_all(out, {buffer, static_cast<std::size_t>(n)})) return failed;
        }
    });
    ::close(in);
    return {error, std::generic_category()};
}

// A second name for `from`; a copy, flushed to disk, where the file system refuses links.
std::error_code keep_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                          const LinkFile& link) {
    if (!link(from, to)) return {};
    return copy_executable(from, to);
}

// A plain write, not the atomic save: nothing runs the file before the rename that follows.
Status write_executable(const std::filesystem::path& path, std::string_view bytes) {
    const int error = write_executable_file(path, [bytes](int fd) { return write_all(fd, bytes); });
    if (error != 0) return fail(fmt::format("{}: {}", path.string(), system_text(error)));
    return {};
}

}  // namespace

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
}

std::error_code link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    return error;
}

Status prepare_swap(const std::filesystem::path& exe, std::string_view bytes,
                    const LinkFile& link) {
    const auto new_exe = sibling_exe_path(exe, NEW_TAG);
    const auto old_exe = sibling_exe_path(exe, OLD_TAG);
    if (auto written = write_executable(new_exe, bytes); !written) return written;
    fault_point("swap.new-written");
    remove_quietly(old_exe);
    fault_point("swap.old-removed");
    if (auto error = keep_copy(exe, old_exe, link)) {
        remove_quietly(new_exe);
        return fail(fmt::format("exe を入れ替えられません: {}", error.message()));
    }
    fault_point("swap.old-kept");
    return {};
}

void abandon_swap(const std::filesystem::path& exe) {
    remove_quietly(sibling_exe_path(exe, NEW_TAG));
    remove_quietly(sibling_exe_path(exe, OLD_TAG));
}

Status finish_swap(const std::filesystem::path& exe, const RenameFile& rename) {
    if (auto error = rename(sibling_exe_path(exe, NEW_TAG), exe)) {
        remove_quietly(sibling_exe_path(exe, OLD_TAG));
        return fail(fmt::format("新しい exe を置けません: {}", error.message()));
    }
    fault_point("swap.renamed");
    flush_folder(exe.parent_path());
    fault_point("swap.flushed");
    return {};
}

Status swap_in_exe(const std::filesystem::path& exe, std::string_view bytes,
                   const RenameFile& rename, const LinkFile& link) {
    if (auto prepared = prepare_swap(exe, bytes, link); !prepared) return prepared;
    return finish_swap(exe, rename);
}

Status roll_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                     const RenameFile& rename, const LinkFile& link) {
    const auto bad = sibling_exe_path(exe, BAD_TAG);
    remove_quietly(bad);
    fault_point("rollback.bad-removed");
    if (auto error = keep_copy(exe, bad, link)) return fail(error.message());
    fault_point("rollback.bad-kept");
    if (auto error = rename(old, exe)) {
        remove_quietly(bad);
        return fail(error.message());
    }
    fault_point("rollback.renamed");
    flush_folder(exe.parent_path());
    fault_point("rollback.flushed");
    return {};
}

}  // namespace corvanta::update
