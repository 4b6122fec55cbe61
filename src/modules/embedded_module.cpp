#include "modules/embedded_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/file_io.h"

namespace corvanta::modules {

namespace {
#ifdef MFD_EXEC
constexpr unsigned kMemfdExec = MFD_EXEC;
#else
constexpr unsigned kMemfdExec = 0x0010U;  // MFD_EXEC of linux/memfd.h, Linux 6.3
#endif
}  // namespace

Result<int> sealed_memory_file(const ModuleImage& image) {
    // The file holds code to map or to start. From Linux 6.3 a memory file may be refused
    // execution unless it is made with MFD_EXEC; older kernels refuse the flag itself (EINVAL),
    // and the file is then made without it.
    int fd = ::memfd_create(image.name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(image.name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return fail(fmt::format("{}: memory file: {}", image.name, system_text(errno)));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()),
                                 image.bytes.size());
    if (int error = write_all(fd, bytes); error != 0) {
        ::close(fd);
        return fail(fmt::format("{}: {}", image.name, system_text(error)));
    }
    // Sealed before it is used: what the loader maps, or the kernel starts, can no longer change.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("{}: memory file: {}", image.name, system_text(error)));
    }
    return fd;
}

Result<const void*> open_embedded_module(const ModuleImage& image, const char* entry) {
    auto file = sealed_memory_file(image);
    if (!file) return fail(std::move(file.error()));
    const int fd = *file;
    // The module stays loaded for the life of the process, and so does its descriptor: the
    // loader knows a loaded object by its path, and a closed descriptor's number would come back
    // for the next module, which the loader would then take for the one already loaded. The
    // module's symbols stay local, so they never stand in for the program's forwarders.
    const std::string path = fmt::format("/proc/self/fd/{}", fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ::close(fd);
        const char* why = ::dlerror();
        return fail(fmt::format("{}: {}", image.name, why ? why : "cannot be loaded"));
    }
    using Entry = const void* (*)();
    auto* function = reinterpret_cast<Entry>(::dlsym(handle, entry));
    const void* api = function ? function() : nullptr;
    if (!api) return fail(fmt::format("{}: no {}", image.name, entry));
    return api;
}

}  // namespace corvanta::modules
