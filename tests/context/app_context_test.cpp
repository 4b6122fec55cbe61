/*
 * Checks the context the app hands its two windows: the user-agent text, which page operations
 * each window label may use, the icon picked for a system size, the script hashes and per-window
 * bridge secret in the page scripts, and the asset table embedded from the ui folder. Most checks
 * compare a value the program produces with one worked out here on its own, such as a fresh
 * SHA-256 of each script or the bytes read from disk.
 */
#include "context/app_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "context/asset_server.h"
#include "context/page_scripts.h"
#include "context/product.h"
#include "context/script_hash.h"
#include "support/fake_shell.h"

namespace corvanta::context {
namespace {

TEST(Product, UserAgentNamesVersionAndProjectPage) {
    EXPECT_EQ(USER_AGENT,
              fmt::format("Corvanta/{} (+https://corvanta.github.io/)", PRODUCT_VERSION));
}

// Window labels must match exactly, so a capitalised label, an unknown one and an empty one are
// refused every operation.
TEST(AppContext, PagePermissionsGrantSixOperationsToTheTwoWindows) {
    const PagePermissions p = build_app_context(embedded_assets()).permissions;
    const PageOperation all[] = {PageOperation::Listen,        PageOperation::Unlisten,
                                 PageOperation::InnerSize,     PageOperation::ScaleFactor,
                                 PageOperation::StartDragging, PageOperation::StartResizeDragging};
    for (PageOperation op : all) {
        EXPECT_TRUE(p.allows("main", op));
        EXPECT_TRUE(p.allows("quality", op));
        EXPECT_FALSE(p.allows("Main", op));
        EXPECT_FALSE(p.allows("other", op));
        EXPECT_FALSE(p.allows("", op));
    }
}

// The expected sizes show the rule: no size, zero or a negative size gives 32. A size between
// stocked icons rounds up, so 33 gives 40 and 100 gives 128, and anything above 256 gives 256.
TEST(AppContext, IconIsTakenAtTheSystemSizeOr32) {
    struct Case {
        std::optional<int> system;
        int size;
    } cases[] = {
        {std::nullopt, 32}, {0, 32},  {-4, 32},   {16, 16},    {32, 32}, {48, 48},
        {256, 256},         {33, 40}, {100, 128}, {1000, 256}, {1, 16},
    };
    for (const Case& c : cases) {
        auto icon = load_app_icon(c.system);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size, c.size) << c.system.value_or(0);
        // A PNG whose header names the same square size.
        ASSERT_GT(icon->png.size(), 24u);
        EXPECT_EQ(icon->png[1], 'P');
        EXPECT_EQ(icon->png[2], 'N');
        EXPECT_EQ(icon->png[3], 'G');
        // Reads four bytes as a big-endian 32-bit number. In a PNG the width is at byte 16 and the
        // height at byte 20, after the 8-byte signature and the IHDR chunk's length and type.
        const auto be32 = [&](std::size_t at) {
            return (icon->png[at] << 24) | (icon->png[at + 1] << 16) | (icon->png[at + 2] << 8) |
                   icon->png[at + 3];
        };
        EXPECT_EQ(be32(16), c.size);
        EXPECT_EQ(be32(20), c.size);
    }
}

TEST(PageScripts, HashesAreSha256InBase64) {
    EXPECT_EQ(script_hash("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    const auto scripts = page_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("corvanta"), std::string_view::npos);
    const auto hashes = embedded_assets().script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], script_hash(scripts[0]));
    EXPECT_EQ(hashes[1], script_hash(scripts[1]));
    // A path that is not a known page gets the same two hashes as the index page.
    EXPECT_EQ(embedded_assets().script_hashes("/not-a-page.html"), hashes);
}

TEST(PageScripts, TheApiScriptTakesEachWindowsOwnSecret) {
    const auto first = make_bridge_secret();
    const auto second = make_bridge_secret();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

    // The API script carries the placeholder once, the other script none.
    const auto scripts = page_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    const std::string api = with_bridge_secret(scripts[0], *first);
    EXPECT_EQ(api.find(BRIDGE_SECRET_PLACEHOLDER), std::string::npos);
    EXPECT_NE(api.find(*first), std::string::npos);
    // The length check shows that exactly one placeholder was replaced: a script of 1000 bytes
    // holding a placeholder of length P becomes 1000 - P + 64 bytes.
    EXPECT_EQ(api.size(), scripts[0].size() - BRIDGE_SECRET_PLACEHOLDER.size() + first->size());
    EXPECT_EQ(with_bridge_secret(scripts[1], *first), scripts[1]);
}

// Every regular file under ui, except dot-files, must be stored under "/" plus its forward-slash
// relative path with the same bytes. Equal counts then rule out extra entries, so with no ui
// folder the table must be empty.
TEST(EmbeddedAssets, HoldEveryFileOfTheUiFolderByteForByte) {
    const std::filesystem::path ui = std::filesystem::path(CORVANTA_SOURCE_DIR) / "ui";
    const AssetTable table = embedded_assets();
    std::size_t on_disk = 0;
    if (std::filesystem::exists(ui)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
            if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.'))
                continue;
            ++on_disk;
            std::string key = "/";
            key += entry.path().lexically_relative(ui).generic_string();
            auto stored = table.get(key);
            ASSERT_TRUE(stored) << key;
            auto file = testing::read_file(entry.path());
            ASSERT_TRUE(file);
            EXPECT_EQ(std::string(stored->begin(), stored->end()), *file) << key;
        }
    }
    EXPECT_EQ(table.entries().size(), on_disk);
    // Strictly increasing paths mean the entries are sorted and no key appears twice.
    for (std::size_t i = 1; i < table.entries().size(); ++i) {
        EXPECT_LT(table.entries()[i - 1].path, table.entries()[i].path);
    }
}

}  // namespace
}  // namespace corvanta::context
