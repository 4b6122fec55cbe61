#include "update/exe_swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_io.h"
#include "core/read_file.h"
#include "core/unique_fd.h"
#include "update/fault_point.h"
#include "update/sibling_exe.h"
#include "update/update_lock.h"

namespace corvanta::update {
namespace {

Error path_error(const std::filesystem::path& path, int error) {
    return Error(fmt::format("{}: {}", path.string(), system_text(error)), error);
}

// Opens `path` for writing as a program: mode 0755, also over a file left behind by an earlier
// attempt, which keeps its mode otherwise. Not truncated: a reservation keeps its space. A file
// system that keeps no modes (FAT through FUSE answers ENOSYS) gives its files one mode of its
// own; where that lets this user start the file, the program goes on. EPERM is no such answer:
// it refuses a file of another user, which must not become the program.
Result<UniqueFd> open_executable(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
    if (!fd.valid()) return fail(path_error(path, errno));
    if (const int error =
            system_call_error("exe.chmod", [&] { return ::fchmod(fd.get(), 0755); })) {
        const bool keeps_no_modes = error == ENOSYS || error == EOPNOTSUPP;
        if (!keeps_no_modes || ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
            return fail(path_error(path, error));
    }
    return fd;
}

// Cuts the file to what was written and flushes it to the disk before any rename can put it under
// the program's name, so that a power loss cannot leave an empty program. A file system that cuts
// no file (FAT through FUSE answers EPERM) will do where the file already has that length.
Status finish_executable(const UniqueFd& fd, const std::filesystem::path& path, off_t length) {
    if (const int error =
            system_call_error("exe.truncate", [&] { return ::ftruncate(fd.get(), length); })) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_size != length)
            return fail(path_error(path, error));
    }
    if (::fsync(fd.get()) != 0) return fail(path_error(path, errno));
    return {};
}

Status write_executable(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = TRY(open_executable(path));
    TRY(with_context(write_all(fd.get(), bytes), path.string()));
    return finish_executable(fd, path, static_cast<off_t>(bytes.size()));
}

// Copies the whole file `from` as a program.
Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail_errno(errno);
    auto out = TRY(open_executable(to));
    char buffer[1 << 16];
    off_t length = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(errno);
        if (n == 0) break;
        TRY(write_all(out.get(), {buffer, static_cast<std::size_t>(n)}));
        length += n;
    }
    return finish_executable(out, to, length);
}

// A second name for `from`; a copy, flushed to disk, where the file system refuses links.
Status keep_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                 const LinkFile& link) {
    if (link(from, to)) return {};
    auto copied = copy_executable(from, to);
    if (!copied) remove_quietly(to);
    return copied;
}

}  // namespace

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
    return {};
}

Status link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
    return {};
}

Status reserve_new_exe(const std::filesystem::path& exe, std::uint64_t size) {
    const auto new_exe = sibling_exe_path(exe, NEW_TAG);
    auto reserved = [&]() -> Status {
        auto fd = TRY(open_executable(new_exe));
        if (size == 0) return {};
        // A file system without reservations still finds out at the write: FAT through FUSE
        // answers EPERM, others EOPNOTSUPP, EINVAL or ENOSYS.
        const int injected = injected_failure("exe.reserve");
        const int error =
            injected != 0 ? injected : ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL && error != EPERM &&
            error != ENOSYS)
            return fail(path_error(new_exe, error));
        return {};
    }();
    if (!reserved) remove_quietly(new_exe);
    return reserved;
}

void remove_new_exe(const std::filesystem::path& exe) {
    remove_quietly(sibling_exe_path(exe, NEW_TAG));
}

Status prepare_swap(const std::filesystem::path& exe, std::string_view bytes,
                    const LinkFile& link) {
    const auto new_exe = sibling_exe_path(exe, NEW_TAG);
    const auto old_exe = sibling_exe_path(exe, OLD_TAG);
    if (auto written = write_executable(new_exe, bytes); !written) {
        remove_quietly(new_exe);
        return written;
    }
    fault_point("swap.new-written");
    remove_quietly(old_exe);
    fault_point("swap.old-removed");
    if (auto kept = keep_copy(exe, old_exe, link); !kept) {
        remove_quietly(new_exe);
        return fail(fmt::format("exe を入れ替えられません: {}", kept.error().text()));
    }
    fault_point("swap.old-kept");
    return {};
}

void abandon_swap(const std::filesystem::path& exe) {
    remove_quietly(sibling_exe_path(exe, NEW_TAG));
    remove_quietly(sibling_exe_path(exe, OLD_TAG));
}

Status finish_swap(const std::filesystem::path& exe, const RenameFile& rename) {
    if (auto renamed = rename(sibling_exe_path(exe, NEW_TAG), exe); !renamed) {
        remove_quietly(sibling_exe_path(exe, OLD_TAG));
        return fail(fmt::format("新しい exe を置けません: {}", renamed.error().text()));
    }
    fault_point("swap.renamed");
    flush_folder(exe.parent_path());
    fault_point("swap.flushed");
    return {};
}

Status swap_in_exe(const std::filesystem::path& exe, std::string_view bytes,
                   const RenameFile& rename, const LinkFile& link) {
    TRY(prepare_swap(exe, bytes, link));
    return finish_swap(exe, rename);
}

bool is_kept_copy_of(const std::filesystem::path& kept, const std::filesystem::path& exe) {
    const auto kept_id = file_id(kept);
    if (!kept_id) return false;
    if (kept_id == file_id(exe)) return true;
    // A copy is what the swap keeps where the file system refuses links; sizes tell most others
    // apart without reading either file.
    std::error_code kept_error, exe_error;
    const auto kept_size = std::filesystem::file_size(kept, kept_error);
    const auto exe_size = std::filesystem::file_size(exe, exe_error);
    if (kept_error || exe_error || kept_size != exe_size) return false;
    auto kept_bytes = read_file(kept, kept_size);
    auto exe_bytes = read_file(exe, exe_size);
    return kept_bytes && exe_bytes && *kept_bytes && *exe_bytes && **kept_bytes == **exe_bytes;
}

Status roll_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                     const RenameFile& rename, const LinkFile& link) {
    const auto bad = sibling_exe_path(exe, BAD_TAG);
    remove_quietly(bad);
    fault_point("rollback.bad-removed");
    // Losing the failed version costs nothing that the rename below does not give back.
    (void)keep_copy(exe, bad, link);
    fault_point("rollback.bad-kept");
    if (auto renamed = rename(old, exe); !renamed) {
        remove_quietly(bad);
        return renamed;
    }
    fault_point("rollback.renamed");
    flush_folder(exe.parent_path());
    fault_point("rollback.flushed");
    return {};
}

Status put_back_exe(const std::filesystem::path& exe, const std::filesystem::path& old,
                    std::string_view failed_bytes, const RenameFile& rename) {
    TRY(rename(old, exe));
    fault_point("putback.renamed");
    flush_folder(exe.parent_path());
    fault_point("putback.flushed");
    const auto bad = sibling_exe_path(exe, BAD_TAG);
    if (!write_executable(bad, failed_bytes)) remove_quietly(bad);
    fault_point("putback.bad-kept");
    return {};
}

}  // namespace corvanta::update
