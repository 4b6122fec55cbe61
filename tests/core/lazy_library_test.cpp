/*
 * Tests open_library and LazyLibrary against a small test shared library, and the ELF note written
 * by ELF_NOTE_DLOPEN. A symbol table is a struct of null function pointers, paired with a list
 * built by LIBRARY_SYMBOL. open_library fills every entry, or fails with a text that begins with
 * the library's name and then gives the cause. LazyLibrary opens on get(), runs a start check, and
 * keeps a success while retrying after a failure. LibraryFolder lets a test remove and restore the
 * library file between calls.
 */
#include "core/lazy_library.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/test_library/test_library.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Members carry the exported functions' names and pointer types, and stay null until a load fills
// them.
struct TestLibrary {
    decltype(&::corvanta_test_add) corvanta_test_add = nullptr;
    decltype(&::corvanta_test_name) corvanta_test_name = nullptr;
};

std::vector<LibrarySymbol> test_symbols(TestLibrary& t) {
    return {LIBRARY_SYMBOL(t, corvanta_test_add), LIBRARY_SYMBOL(t, corvanta_test_name)};
}

// One symbol the library has and one it lacks, so the load must fail even though the first lookup
// succeeds.
struct WithMissing {
    decltype(&::corvanta_test_add) corvanta_test_add = nullptr;
    decltype(&::corvanta_test_missing) corvanta_test_missing = nullptr;
};

std::vector<LibrarySymbol> missing_symbols(WithMissing& t) {
    return {LIBRARY_SYMBOL(t, corvanta_test_add), LIBRARY_SYMBOL(t, corvanta_test_missing)};
}

// A private copy of the test library in its own folder, which a test may remove and put back.
class LibraryFolder {
public:
    // mkdtemp writes a unique suffix into pattern and returns it; the path is copied before
    // pattern goes out of scope. The folder starts empty, so the first get fails.
    LibraryFolder() {
        char pattern[] = "/tmp/corvanta-lazy-library-XXXXXX";
        m_folder = ::mkdtemp(pattern);
        m_path = m_folder / "libcorvanta_test_library.so";
    }
    ~LibraryFolder() { fs::remove_all(m_folder); }
    // Overwriting lets put run again after remove.
    void put() {
        fs::copy_file(CORVANTA_TEST_LIBRARY, m_path, fs::copy_options::overwrite_existing);
    }
    void remove() { fs::remove(m_path); }
    const std::string path() const { return m_path.string(); }

private:
    fs::path m_folder;
    fs::path m_path;
};

TEST(OpenLibrary, FailsWithATextThatNamesTheLibraryOrTheSymbol) {
    struct Case {
        const char* what;
        std::string soname;
        bool with_missing_symbol;
        std::string error_start;
        std::string error_names;
    };
    const Case cases[] = {
        {"no such soname", "libcorvanta-no-such-library.so.7", false,
         "libcorvanta-no-such-library.so.7 を読み込めません: ", "libcorvanta-no-such-library.so.7"},
        {"a file that is no library", "/etc/hostname", false,
         "/etc/hostname を読み込めません: ", "/etc/hostname"},
        {"a symbol the library lacks", CORVANTA_TEST_LIBRARY, true,
         std::string(CORVANTA_TEST_LIBRARY) + " を読み込めません: ", "corvanta_test_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithMissing missing;
        TestLibrary present;
        const auto symbols =
            c.with_missing_symbol ? missing_symbols(missing) : test_symbols(present);
        auto opened = open_library(c.soname, symbols);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().text().starts_with(c.error_start)) << opened.error().text();
        // The search starts after the prefix, so the library or symbol name must appear in the
        // cause and not only at the start.
        EXPECT_NE(opened.error().text().find(c.error_names, c.error_start.size()),
                  std::string::npos)
            << opened.error().text();
    }
}

TEST(OpenLibrary, FillsEveryEntryWithTheLibrarysFunction) {
    TestLibrary table;
    ASSERT_TRUE(open_library(CORVANTA_TEST_LIBRARY, test_symbols(table)));
    ASSERT_NE(table.corvanta_test_add, nullptr);
    EXPECT_EQ(table.corvanta_test_add(2, 3), 5);
    EXPECT_EQ(std::string_view(table.corvanta_test_name()), "test library");
}

// A failed load leaves nothing behind and is tried again at the next call; a load that worked is
// kept, even when the file is gone afterwards.
TEST(LazyLibrary, RetriesAfterAFailureAndKeepsASuccess) {
    LibraryFolder folder;
    int starts = 0;
    // The start lambda captures nothing and reaches the counter through this static pointer, which
    // is aimed at this test's local before the library is built.
    static int* start_count = nullptr;
    start_count = &starts;
    LazyLibrary<TestLibrary> library(folder.path(), test_symbols,
                                     [](const TestLibrary& t) -> Status {
                                         ++*start_count;
                                         if (t.corvanta_test_add(1, 1) != 2)
                                             return fail("wrong library");
                                         return {};
                                     });

    auto absent = library.get();
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().text().starts_with(folder.path() + " を読み込めません: "))
        << absent.error().text();
    // The start check does not run when the load itself fails.
    EXPECT_EQ(starts, 0);

    folder.put();
    auto present = library.get();
    ASSERT_TRUE(present) << present.error().text();
    EXPECT_EQ((*present)->corvanta_test_add(20, 22), 42);
    EXPECT_EQ(starts, 1);

    folder.remove();
    auto kept = library.get();
    ASSERT_TRUE(kept) << kept.error().text();
    // The same table is returned: the loaded library is kept in memory, so removing its file does
    // not matter.
    EXPECT_EQ(*kept, *present);
    EXPECT_EQ((*kept)->corvanta_test_add(1, 2), 3);
    EXPECT_EQ(starts, 1) << "the start runs once";
}

TEST(LazyLibrary, AFailedStartIsAFailureAndTriedAgain) {
    // Reset because a static outlives a single run of the test.
    static int calls = 0;
    calls = 0;
    LazyLibrary<TestLibrary> library(CORVANTA_TEST_LIBRARY, test_symbols,
                                     [](const TestLibrary&) -> Status {
                                         // The first start fails and later ones succeed; the
                                         // failure reaches get() with the start's own text,
                                         // without the load prefix.
                                         if (++calls == 1) return fail("start failed");
                                         return {};
                                     });
    auto first = library.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "start failed");
    EXPECT_TRUE(library.get());
    EXPECT_TRUE(library.get());
    // The second get retries and succeeds, and the third reuses that success, so the start ran
    // twice.
    EXPECT_EQ(calls, 2);
}

// Declares a feature named test, with priority suggested and one soname, for the note test below
// to find.
ELF_NOTE_DLOPEN("test", "A library the note test declares", "suggested", "libcorvanta-test.so.1");

// The note is found as packaging tools find it: in the program's loaded notes, owner "FDO",
// type 0x407c0c0a, the JSON description NUL-terminated.
TEST(ElfNoteDlopen, WritesTheFreedesktopNote) {
    std::string found;
    // The callback runs once for the program and once for each loaded object; returning 0
    // continues the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            // The program itself is the entry with an empty name.
            if (info->dlpi_name && info->dlpi_name[0] != '\0') return 0;  // the program only
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type != PT_NOTE) continue;
                // p_vaddr is relative to the object's load address dlpi_addr.
                const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
                const char* end = at + header.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const char* name = at + sizeof(ElfW(Nhdr));
                    // Name and description are each padded to 4 bytes: (n + 3) & ~3 keeps a name
                    // size of 4, FDO plus its NUL, at 4, and rounds 97 up to 100.
                    const char* description = name + ((note->n_namesz + 3) & ~3u);
                    // The owner and type must match, and the description must end in a NUL, so
                    // append stops inside the note.
                    if (note->n_type == 0x407c0c0a && note->n_namesz == 4 &&
                        std::string_view(name, 4) == std::string_view("FDO", 4) &&
                        description[note->n_descsz - 1] == '\0')
                        static_cast<std::string*>(out)->append(description);
                    at = description + ((note->n_descsz + 3) & ~3u);
                }
            }
            return 0;
        },
        &found);
    // The macro arguments come back as one JSON object in an array, with the soname as a
    // one-element list.
    EXPECT_EQ(found, R"([{"feature":"test","description":"A library the note test declares",)"
                     R"("priority":"suggested","soname":["libcorvanta-test.so.1"]}])");
}

}  // namespace
}  // namespace corvanta
