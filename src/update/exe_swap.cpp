#include "update/exe_swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/fault_point.h"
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

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Copies the whole file with mode 0755 and flushes it to disk.
std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return last_error();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        auto error = last_error();
        ::close(in);
        return error;
    }
    std::error_code error;
    if (::fchmod(out, 0755) != 0) error = last_error();
    char buffer[1 << 16];
    while (!error) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = last_error();
        if (n <= 0) break;
        for (ssize_t done = 0; !error && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                error = last_error();
            else
                done += w;
        }
    }
    if (!error && ::fsync(out) != 0) error = last_error();
    if (::close(out) != 0 && !error) error = last_error();
    ::close(in);
    return error;
}

// Renames are durable only once the folder that holds the names is on the disk.
void flush_folder(const std::filesystem::path& file) {
    const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A second name for `from`; a copy, flushed to disk, where the file system refuses links.
std::error_code keep_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                          const LinkFile& link) {
    if (!link(from, to)) return {};
    return copy_executable(from, to);
}

// A plain write, not the atomic save: nothing runs the file before the rename that follows.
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
    // On the disk before the rename, so that a power loss cannot leave an empty program.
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

Status finish_swap(const std::filesystem::path& exe, const RenameFile& rename) {
    if (auto error = rename(sibling_exe_path(exe, NEW_TAG), exe)) {
        remove_quietly(sibling_exe_path(exe, OLD_TAG));
        return fail(fmt::format("新しい exe を置けません: {}", error.message()));
    }
    fault_point("swap.renamed");
    flush_folder(exe);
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
    flush_folder(exe);
    fault_point("rollback.flushed");
    return {};
}

}  // namespace corvanta::update
