#include "core/lazy_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>

namespace corvanta {

Status open_library(const std::string& soname, std::span<const LibrarySymbol> symbols) {
    // Local: the library's symbols never stand in for anything else of the program's. Resolved
    // now: a dependency that is missing fails here, not inside a later call.
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(fmt::format("{} を読み込めません: {}", soname, why ? why : "dlopen failed"));
    }
    for (const LibrarySymbol& symbol : symbols) {
        ::dlerror();
        void* address = ::dlsym(handle, symbol.name);
        if (!address) {
            ::dlclose(handle);
            return fail(fmt::format("{} を読み込めません: {} がありません", soname, symbol.name));
        }
        // POSIX lets a function's address travel as a void*; the entry is a function pointer.
        static_assert(sizeof(void (*)()) == sizeof(void*));
        std::memcpy(symbol.entry, &address, sizeof address);
    }
    // The handle is never closed: the table points into the library for the life of the process.
    return {};
}

}  // namespace corvanta
