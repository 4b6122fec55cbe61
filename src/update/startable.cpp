#include "update/startable.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/unique_fd.h"

namespace corvanta::update {
namespace {

constexpr std::string_view ELF_MAGIC = "\177ELF";
// e_ident's class and byte order, then e_machine (2 bytes at offset 18).
constexpr std::size_t CLASS = 4, DATA = 5, MACHINE = 18, HEADER_NEEDED = 20;

}  // namespace

bool is_startable_here(std::string_view bytes, std::string_view own) {
    if (bytes.starts_with("#!")) return true;
    if (!bytes.starts_with(ELF_MAGIC) || bytes.size() < HEADER_NEEDED) return false;
    // Nothing to compare with: the running program is no ELF file as far as can be read.
    if (!own.starts_with(ELF_MAGIC) || own.size() < HEADER_NEEDED) return true;
    return bytes[CLASS] == own[CLASS] && bytes[DATA] == own[DATA] &&
           bytes.substr(MACHINE, 2) == own.substr(MACHINE, 2);
}

bool is_startable_here(std::string_view bytes) {
    std::string own(HEADER_NEEDED, '\0');
    UniqueFd in(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!in.valid() || ::pread(in.get(), own.data(), own.size(), 0) != std::ssize(own)) return true;
    return is_startable_here(bytes, own);
}

}  // namespace corvanta::update
