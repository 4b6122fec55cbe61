#include "core/save_file_atomic.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "core/file_io.h"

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
    if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code entry_ec;
        // A link or a folder of that name is no file of ours.
        if (!is_save_temp_name(path.filename().string()) || it->is_symlink(entry_ec) ||
            !it->is_regular_file(entry_ec))
            continue;
        if (!fs::remove(path, entry_ec) && entry_ec)
            return fail(fmt::format("{}: {}", path.string(), entry_ec.message()));
        ++removed;
    }
    if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
    return removed;
}

Result<TempFile> TempFile::create(int folder_fd, mode_t mode) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = random_temp_name();
        UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.valid()) return TempFile(folder_fd, std::move(fd), std::move(name));
        if (errno != EEXIST) return fail_errno(errno);
    }
    return fail("too many temporary files exist");
}

TempFile::TempFile(int folder_fd, UniqueFd fd, std::string name)
    : m_folder_fd(folder_fd), m_fd(std::move(fd)), m_name(std::move(name)) {}

TempFile::TempFile(TempFile&& other) noexcept
    : m_folder_fd(other.m_folder_fd),
      m_fd(std::move(other.m_fd)),
      m_name(std::move(other.m_name)),
      m_owned(std::exchange(other.m_owned, false)) {}

TempFile::~TempFile() {
    // A failure here is ignored: the error the caller answers is the one that made it give up.
    if (m_owned) ::unlinkat(m_folder_fd, m_name.c_str(), 0);
}

Status TempFile::write(std::string_view bytes) {
    TRY(write_all(m_fd.get(), bytes));
    // Without this the rename can reach the disk before the data, leaving an empty file under the
    // name after a power loss; and some file systems tell of a full disk only here.
    if (::fsync(m_fd.get()) != 0) return fail_errno(errno);
    return {};
}

Status TempFile::put_in_place(const std::string& name) {
    if (::renameat(m_folder_fd, m_name.c_str(), m_folder_fd, name.c_str()) != 0)
        return fail_errno(errno);
    m_owned = false;
    return {};
}

Status save_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return fail("保存先がありません");

    // Every failure names the target, the file the user knows, not the temporary file.
    const auto failed = [&target](const Error& error) {
        return fail(Error(fmt::format("{}: {}", target.string(), error.text()), error.code()));
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failed(Error(ec.message(), ec.value()));
    const UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) return failed(Error::from_errno(errno));

    auto temp = TempFile::create(folder_fd.get(), 0644);
    if (!temp) return failed(temp.error());
    if (auto written = temp->write(bytes); !written) return failed(written.error());
    if (auto placed = temp->put_in_place(target.filename().string()); !placed) {
        return failed(Error("failed to persist temporary file: " + placed.error().text(),
                            placed.error().code()));
    }
    flush_folder(folder);
    return {};
}

}  // namespace corvanta
