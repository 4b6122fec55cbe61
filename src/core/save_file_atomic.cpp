#include "core/save_file_atomic.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace corvanta {
namespace {

constexpr std::string_view NAME_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NAME_ATTEMPTS = 65'536;
constexpr std::string_view TEMP_PREFIX = ".tmp";
constexpr std::size_t RANDOM_CHARS = 6;

// The names only need to differ from each other, not to be unpredictable.
std::string random_temp_name() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARS.size() - 1);
    std::string name(TEMP_PREFIX);
    for (std::size_t i = 0; i < RANDOM_CHARS; ++i) name += NAME_CHARS[pick(rng)];
    return name;
}

class TempFile {
public:
    TempFile(UniqueFd fd, std::filesystem::path path)
        : m_fd(std::move(fd)), m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!m_kept) ::unlink(m_path.c_str());
    }

    int fd() const { return m_fd.get(); }
    const std::filesystem::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    UniqueFd m_fd;
    std::filesystem::path m_path;
    bool m_kept = false;
};

}  // namespace

bool is_save_temp_name(std::string_view name) {
    if (name.size() != TEMP_PREFIX.size() + RANDOM_CHARS || !name.starts_with(TEMP_PREFIX))
        return false;
    return name.find_first_not_of(NAME_CHARS, TEMP_PREFIX.size()) == std::string_view::npos;
}

Result<std::size_t> remove_save_leftovers(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return 0;
    if (ec) return fail(fmt::format("{} at path \"{}\"", ec.message(), folder.string()));
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code entry_ec;
        // A link or a folder of that name is no file of ours.
        if (!is_save_temp_name(path.filename().string()) || it->is_symlink(entry_ec) ||
            !it->is_regular_file(entry_ec))
            continue;
        if (!fs::remove(path, entry_ec) && entry_ec)
            return fail(fmt::format("{} at path \"{}\"", entry_ec.message(), path.string()));
        ++removed;
    }
    if (ec) return fail(fmt::format("{} at path \"{}\"", ec.message(), folder.string()));
    return removed;
}

Status save_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return fail("保存先がありません");

    // Every failure names the target, the file the user knows, not the temporary file.
    const auto failed = [&target](const Error& error) {
        return fail(
            Error(fmt::format("{} at path \"{}\"", error.text(), target.string()), error.code()));
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failed(Error(ec.message(), ec.value()));

    UniqueFd fd;
    std::filesystem::path temp_path;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !fd.valid(); ++attempt) {
        temp_path = folder / random_temp_name();
        fd.reset(::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid() && errno != EEXIST) return failed(Error::from_errno(errno));
    }
    if (!fd.valid()) return failed(Error("too many temporary files exist"));

    TempFile temp(std::move(fd), temp_path);
    if (auto written = write_all(temp.fd(), bytes); !written) return failed(written.error());
    // Without this the rename can reach the disk before the data, leaving an empty target
    // after a power loss.
    if (::fsync(temp.fd()) != 0) return failed(Error::from_errno(errno));

    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        const int error = errno;
        return failed(Error("failed to persist temporary file: " + system_text(error), error));
    }
    temp.keep();

    flush_folder(folder);
    return {};
}

}  // namespace corvanta
