#include "update/program_identity.h"

#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace corvanta::update {
namespace {

// Notes are small; a segment larger than this is not read.
constexpr std::size_t MAX_NOTE_SEGMENT = 1 << 16;

// The descriptor of the NT_GNU_BUILD_ID note among the notes in `notes`.
std::optional<std::string> build_id_in(std::string_view notes) {
    while (notes.size() >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes.data(), sizeof header);
        const std::size_t name_size = (header.n_namesz + 3) & ~std::size_t{3};
        const std::size_t desc_size = (header.n_descsz + 3) & ~std::size_t{3};
        const std::size_t name_at = sizeof header;
        const std::size_t desc_at = name_at + name_size;
        if (desc_at + desc_size > notes.size()) return std::nullopt;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            notes.substr(name_at, 4) == std::string_view("GNU\0", 4))
            return std::string(notes.substr(desc_at, header.n_descsz));
        notes.remove_prefix(desc_at + desc_size);
    }
    return std::nullopt;
}

// The build id of the main program as it is mapped in this process.
std::optional<std::string> running_build_id() {
    std::optional<std::string> id;
    // The first object reported is the main program, whoever loaded it.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) -> int {
            auto& found = *static_cast<std::optional<std::string>*>(out);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum && !found; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE) continue;
                found =
                    build_id_in({reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr),
                                 segment.p_memsz});
            }
            return 1;
        },
        &id);
    return id;
}

// Reads a whole record at `offset`; false when the file ends before it.
template <typename Record>
Result<bool> read_record(const UniqueFd& fd, off_t offset, Record& record) {
    const ssize_t n = ::pread(fd.get(), &record, sizeof record, offset);
    if (n < 0) return fail_errno(errno);
    return static_cast<std::size_t>(n) == sizeof record;
}

Result<std::string> read_at(const UniqueFd& fd, off_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const ssize_t n = ::pread(fd.get(), bytes.data(), size, offset);
    if (n < 0) return fail_errno(errno);
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// The build id in the notes of an ELF file of this program's own class and byte order.
Result<std::optional<std::string>> file_build_id(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail_errno(errno);
    ElfW(Ehdr) header;
    if (!TRY(read_record(fd, 0, header))) return std::optional<std::string>();
    const auto* own = reinterpret_cast<const unsigned char*>(ELFMAG);
    if (std::memcmp(header.e_ident, own, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)))
        return std::optional<std::string>();
    for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        const auto at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
        if (!TRY(read_record(fd, at, segment))) break;
        if (segment.p_type != PT_NOTE || segment.p_filesz > MAX_NOTE_SEGMENT) continue;
        const auto notes = TRY(read_at(fd, static_cast<off_t>(segment.p_offset), segment.p_filesz));
        if (auto id = build_id_in(notes)) return id;
    }
    return std::optional<std::string>();
}

}  // namespace

Status prove_running_program(const std::filesystem::path& path) {
    static const std::optional<std::string> running = running_build_id();
    if (!running) return fail("この版には build id がありません");
    auto id = file_build_id(path);
    if (!id) return fail(fmt::format("{}: {}", path.string(), id.error().text()));
    if (*id != running)
        return fail(fmt::format("{} は実行中のプログラムではありません", path.string()));
    return {};
}

}  // namespace corvanta::update
