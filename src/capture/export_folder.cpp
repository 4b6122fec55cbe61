#include "capture/export_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "capture/file_name.h"
#include "core/save_file_atomic.h"
#include "core/unique_fd.h"

namespace corvanta::capture {

namespace {

namespace fs = std::filesystem;

std::string folder_failure(std::string_view text) {
    return fmt::format("一時フォルダ: {}", text);
}

// A failed system call of the folder's, with its errno.
std::unexpected<Error> folder_error(int code) {
    return fail_errno(code, folder_failure(system_text(code)));
}

std::string refused(const fs::path& folder) {
    return folder_failure(
        fmt::format("{} はこのユーザーだけのフォルダではありません", folder.string()));
}

// Makes the folder (and the temporary folder above it when missing) and opens it, refusing a link,
// a non-folder, a folder of another user and one that others may enter.
Result<UniqueFd> open_export_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error) return fail(folder_failure(error.message()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder_error(errno);

    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(refused(folder));
        return folder_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return folder_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(refused(folder));
    return fd;
}

// Puts the whole picture under `name` or leaves the folder as it was: the copy is written under a
// temporary name and renamed over `name` only once whole, so a failed write (a full file system)
// never costs an earlier copy of that name. The error is the system's text.
Status write_whole(int folder_fd, const std::string& name, std::span<const std::uint8_t> bytes) {
    auto temp = TRY(TempFile::create(folder_fd, 0600));
    TRY(temp.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return temp.put_in_place(name);
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The folder's entries in the order the system gives them; none when it cannot be listed.
std::optional<std::vector<ListedEntry>> list_folder(int folder_fd, const fs::path& folder) {
    UniqueFd copy(::dup(folder_fd));
    if (!copy.valid()) return std::nullopt;
    DIR* dir = ::fdopendir(copy.get());
    if (!dir) return std::nullopt;
    // The listing owns the descriptor from here and closes it with itself.
    (void)copy.release();
    ::rewinddir(dir);
    std::vector<ListedEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ListedEntry listed{folder / name, std::nullopt};
        struct stat st {};
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            listed.modified = nanoseconds(st.st_mtim);
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return entries;
}

void prune_exports(int folder_fd, const fs::path& folder, const fs::path& written) {
    auto listing = list_folder(folder_fd, folder);
    if (!listing) return;
    for (const fs::path& old : exports_to_remove(*listing, written)) {
        // A failed removal (a folder of that name, a file gone meanwhile) is no reason to stop.
        ::unlinkat(folder_fd, old.filename().c_str(), 0);
    }
}

}  // namespace

fs::path export_folder_path(const fs::path& temp_dir) {
    return temp_dir / fmt::format("Corvanta-{}", ::geteuid());
}

Result<fs::path> save_capture(const fs::path& temp_dir, std::string_view name,
                              std::span<const std::uint8_t> jpeg) {
    const fs::path folder = export_folder_path(temp_dir);
    auto folder_fd = TRY(open_export_folder(folder));

    const std::string file_name = export_file_name(export_stem(name));
    const std::string base = retry_base(file_name);
    std::string target = file_name;
    for (int number = FIRST_RETRY_NUMBER - 1;; ++number) {
        if (number >= FIRST_RETRY_NUMBER) target = retry_name(base, number);
        auto written = write_whole(folder_fd.get(), target, jpeg);
        if (written) break;
        // The last name's failure is the one the user sees.
        if (number == LAST_RETRY_NUMBER) TRY(with_context(std::move(written), "JPEGの保存"));
    }

    fs::path path = folder / target;
    prune_exports(folder_fd.get(), folder, path);
    return path;
}

std::optional<ExportEntry> next_old_export(std::span<const ListedEntry>& listing,
                                           const fs::path& written) {
    while (!listing.empty()) {
        const ListedEntry& entry = listing.front();
        listing = listing.subspan(1);
        if (!entry.modified) continue;
        // path::extension() leaves a name whose only dot is its first character without one.
        if (entry.path.extension().native() != EXPORT_EXTENSION) continue;
        if (entry.path == written) continue;
        return ExportEntry{*entry.modified, entry.path};
    }
    return std::nullopt;
}

void sort_exports_newest_first(std::vector<ExportEntry>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ExportEntry& a, const ExportEntry& b) { return a.modified > b.modified; });
}

std::vector<fs::path> exports_to_remove(std::span<const ListedEntry> listing,
                                        const fs::path& written) {
    std::vector<fs::path> doomed;
    for (const ListedEntry& entry : listing)
        if (is_save_temp_name(entry.path.filename().native())) doomed.push_back(entry.path);
    std::vector<ExportEntry> old;
    while (auto entry = next_old_export(listing, written)) old.push_back(std::move(*entry));
    sort_exports_newest_first(old);
    for (std::size_t i = KEPT_OTHER_EXPORTS; i < old.size(); ++i) doomed.push_back(old[i].path);
    return doomed;
}

}  // namespace corvanta::capture
