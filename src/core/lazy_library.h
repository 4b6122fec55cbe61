#pragma once

// A shared library of the system opened by its soname on first use, and its functions reached
// through one typed table.
//
// The libraries behind the network, the signatures and the picture codec (libcurl, OpenSSL,
// libvips and the many libraries they pull in) are not needed to show the widget, and loading
// them with the program would cost much of its start-up. The program is therefore not linked
// against them: each is opened on the first call that needs it, from the system's own package,
// and every entry of its table is declared with the library's own prototype, so the compiler
// checks each call against the library's header. A library that is missing, or lacks one of
// the table's functions, fails only the calls that need it, with a text that names it; the next
// call tries again. A library once opened stays for the life of the process.
//
//     struct CurlLibrary {
//         decltype(&::curl_easy_init) curl_easy_init = nullptr;
//     };
//     LazyLibrary<CurlLibrary> library("libcurl.so.4", [](CurlLibrary& t) {
//         return std::vector{LIBRARY_SYMBOL(t, curl_easy_init)};
//     });
//     const CurlLibrary& curl = *TRY(library.get());
//     CURL* c = curl.curl_easy_init();

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvanta {

// One function to resolve: its name, and the table entry (a function pointer) that receives its
// address.
struct LibrarySymbol {
    const char* name;
    void* entry;
};

// The table entry `table.function` for the library's own `function`. An entry whose type is not
// the library's prototype does not compile (the check is unevaluated, so it makes no reference to
// the library that the linker would have to resolve).
#define LIBRARY_SYMBOL(table, function)                         \
    (static_cast<void>(sizeof((table).function = &::function)), \
     ::corvanta::LibrarySymbol{#function, &(table).function})

// Opens `soname` (a path when it holds a slash) and stores the address of every symbol in its
// entry. On failure nothing stays open and the text names the library and, where one is
// missing, the symbol: "libvips.so.42 を読み込めません: …".
Status open_library(const std::string& soname, std::span<const LibrarySymbol> symbols);

// The table of one library, filled by the first call of get() that succeeds and kept from then
// on; a failed attempt leaves nothing behind, and the next call tries again. Safe to call from
// any thread.
template <typename Table>
class LazyLibrary {
public:
    using Symbols = std::vector<LibrarySymbol> (*)(Table& table);
    // Runs once the table is filled, before any other caller sees it (a library's own start).
    using Start = Status (*)(const Table& table);

    LazyLibrary(std::string soname, Symbols symbols, Start start = nullptr)
        : m_soname(std::move(soname)), m_symbols(symbols), m_start(start) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    Result<const Table*> get() {
        if (m_ready.load(std::memory_order_acquire)) return &m_table;
        std::lock_guard lock(m_mutex);
        if (m_ready.load(std::memory_order_relaxed)) return &m_table;
        Table table{};
        TRY(open_library(m_soname, m_symbols(table)));
        if (m_start) TRY(m_start(table));
        m_table = table;
        m_ready.store(true, std::memory_order_release);
        return &m_table;
    }

    const std::string& soname() const { return m_soname; }

private:
    const std::string m_soname;
    const Symbols m_symbols;
    const Start m_start;
    std::mutex m_mutex;
    std::atomic<bool> m_ready{false};
    Table m_table{};
};

// The payload of one ELF note in the freedesktop "dlopen metadata" format: owner "FDO", type
// 0x407c0c0a, a NUL-terminated JSON description, padded to four bytes.
template <std::size_t N>
struct DlopenNote {
    std::uint32_t owner_size = 4;
    std::uint32_t description_size = N;
    std::uint32_t type = 0x407c0c0a;
    char owner[4] = {'F', 'D', 'O', '\0'};
    alignas(4) char description[N] = {};
};

template <std::size_t N>
constexpr DlopenNote<N> dlopen_note(const char (&json)[N]) {
    DlopenNote<N> note;
    for (std::size_t i = 0; i < N; ++i) note.description[i] = json[i];
    return note;
}

#define CORVANTA_NOTE_NAME_(line) corvanta_dlopen_note_##line
#define CORVANTA_NOTE_NAME(line) CORVANTA_NOTE_NAME_(line)

// Declares, in the program's .note.dlopen section, a library that it opens by soname, so that
// packaging tools see the dependency without running the program. `priority` is "required",
// "recommended" or "suggested".
#define ELF_NOTE_DLOPEN(feature, description, priority, soname)                                \
    [[gnu::used, gnu::section(".note.dlopen")]] alignas(4) static constexpr auto               \
    CORVANTA_NOTE_NAME(__LINE__) =                                                             \
        ::corvanta::dlopen_note("[{\"feature\":\"" feature "\",\"description\":\"" description \
                                "\",\"priority\":\"" priority "\",\"soname\":[\"" soname "\"]}]")

}  // namespace corvanta
