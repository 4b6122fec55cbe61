/*
 * Covers the update manifest helpers: turning version text into comparable Version values, reading
 * the latest-release record from JSON, limiting the download path and the executable's size, and
 * building the text that is signed. Most tests walk a table of inputs and compare each result or
 * error text, naming the input when a row fails. Error texts are checked either exactly or by a
 * substring the reader's message must contain.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/version.h"

namespace corvanta::update {
namespace {

TEST(ParseVersion, ReadsThreeNumbersBehindLowerCaseVs) {
    // Any number of lower-case v's may lead, and each number may carry one '+' and leading zeros.
    // An upper-case V, a count other than three, a suffix, an empty part, a second sign, a minus,
    // blanks, a non-ASCII digit or a value above 4294967295 all give nullopt. For example,
    // "0.03.1" and "+0.3.1" both give 0.3.1.
    const std::pair<const char*, std::optional<Version>> cases[] = {
        {"0.3.1", Version{0, 3, 1}},
        {"v0.3.1", Version{0, 3, 1}},
        {"vv0.4.0", Version{0, 4, 0}},
        {"+0.3.1", Version{0, 3, 1}},
        {"0.+3.+1", Version{0, 3, 1}},
        {"0.03.1", Version{0, 3, 1}},
        {"4294967295.0.0004294967295", Version{4294967295u, 0, 4294967295u}},
        {"V0.4.0", std::nullopt},
        {"0.4", std::nullopt},
        {"0.4.0.1", std::nullopt},
        {"0.4.0.", std::nullopt},
        {"0.4.0-beta", std::nullopt},
        {"0..0", std::nullopt},
        {".4.0", std::nullopt},
        {"0.4.", std::nullopt},
        {"0.4.++1", std::nullopt},
        {"0.4.-1", std::nullopt},
        {"0.4. 1", std::nullopt},
        {" 0.4.1", std::nullopt},
        {"4294967296.0.0", std::nullopt},
        {"0.4.１", std::nullopt},  // a full-width digit
        {"", std::nullopt},
        {"v", std::nullopt},
    };
    // Streaming the text names the failing row's input in the report.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

TEST(ParseVersion, ComparesAsNumbersInOrder) {
    // value() throws when parsing fails, and gtest reports the exception as a failure of this
    // test.
    auto v = [](const char* text) { return parse_version(text).value(); };
    // The numbers compare as integers, so 10 outranks 9 here, although "0.10.0" sorts before
    // "0.9.9" as text.
    EXPECT_GT(v("0.10.0"), v("0.9.9"));
    // The running build's own version must parse and sort below 0.3.1.
    EXPECT_GT(v("0.3.1"), v(std::string(RUNNING_VERSION).c_str()));
    EXPECT_GT(v("1.0.0"), v("0.99.99"));
    // The leading v is not part of the parsed value.
    EXPECT_EQ(v("v0.3.0"), v("0.3.0"));
    EXPECT_LT(v("0.2.9"), v("0.3.0"));
}

TEST(LatestFromJson, ReadsBothFormsAndTheWholeSizeRange) {
    // The object form keeps each string as written: the leading v and the upper-case digest stay.
    // The unknown "extra" member is ignored, and size reaches the top of the unsigned 64-bit
    // range.
    auto object = latest_from_json(
        R"({"version":"v0.4.0","path":"download/a.exe","sha256":"AB","size":18446744073709551615,)"
        R"("signature":"c2ln","extra":{"x":1}})");
    ASSERT_TRUE(object) << object.error().text();
    EXPECT_EQ(object->version, "v0.4.0");
    EXPECT_EQ(object->path, "download/a.exe");
    EXPECT_EQ(object->sha256, "AB");
    EXPECT_EQ(object->size, 18446744073709551615u);
    EXPECT_EQ(object->signature, "c2ln");

    // The array form is positional: version, path, digest, size, signature. A zero size is
    // accepted.
    auto array = latest_from_json(R"(["0.4.0","download/a.exe","ab",0,"c2ln"])");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->size, 0u);
}

TEST(LatestFromJson, RefusesEveryOtherShapeWithTheReadersText) {
    // Each row pairs input the reader refuses with a fragment of its message. The last row is
    // cut-off JSON, whose message names the line.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"0.4.0","path":"download/a.exe","sha256":"ab","size":1})",
         "missing field `signature`"},
        {R"({"version":"0.4.0","version":"0.4.1","path":"download/a.exe","sha256":"ab","size":1,"signature":"s"})",
         "duplicate key"},
        {R"({"version":4,"path":"download/a.exe","sha256":"ab","size":1,"signature":"s"})",
         "field `version`: expected a string"},
        {R"({"version":"0.4.0","path":"download/a.exe","sha256":"ab","size":-1,"signature":"s"})",
         "field `size`: -1 is out of range"},
        {R"({"version":"0.4.0","path":"download/a.exe","sha256":"ab","size":1.0,"signature":"s"})",
         "field `size`: expected an integer"},
        {R"({"version":"0.4.0","path":"download/a.exe","sha256":"ab","size":"1","signature":"s"})",
         "field `size`: expected an integer"},
        {R"(["0.4.0","download/a.exe","ab",1])", "struct Latest: expected an array of 5 elements"},
        {R"("0.4.0")", "struct Latest: expected an object or an array, found string"},
        {"{", "line 1"},
    };
    for (const auto& [text, needle] : cases) {
        auto latest = latest_from_json(text);
        ASSERT_FALSE(latest) << text;
        // A substring search lets the reader add context around the expected fragment.
        EXPECT_NE(latest.error().text().find(needle), std::string::npos) << latest.error().text();
    }
}

TEST(CheckDownloadPath, AcceptsOnlyExecutablesBelowDownload) {
    // "download/.exe" passes, so the name before ".exe" may be empty.
    for (const char* good : {"download/.exe", "download/corvanta-0.4.0.exe", "download/a/b.exe",
                             "download/a.b.exe", "download/Corvanta_0.4.0-x86_64.exe"})
        EXPECT_TRUE(check_download_path(good)) << good;
    using namespace std::string_literals;
    // Every rejected path gets one fixed message ending with the path itself, including the
    // embedded NUL bytes that the std::string literals keep.
    for (const std::string& bad :
         {"download/"s, "download/a"s, "download/a/../b.exe"s, "download//b.exe"s, "files/b.exe"s,
          "Download/b.exe"s, "download/b.EXE"s, "/download/b.exe"s, "download/..exe"s,
          "https://example.com/download/b.exe"s, ""s,
          // What a URL reads otherwise than a file name: escapes that become "..", "/" or
          // anything else, a query, a fragment, a "." name, blanks and control bytes.
          "download/%2e%2e/b.exe"s, "download/%2E%2E%2Fb.exe"s, "download/a%2Fb.exe"s,
          "download/b.exe?.exe"s, "download/b?x=.exe"s, "download/b#.exe"s, "download/./b.exe"s,
          "download/a b.exe"s, "download/b\0.exe"s, "download/b.exe\0.exe"s, "download/a\\b.exe"s,
          "download/b\n.exe"s, "download/\xe3\x81\x82.exe"s, "download/a;b.exe"s,
          "download/~b.exe"s, "download/b.exe/"s}) {
        auto checked = check_download_path(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().text(),
                  "取得先が想定外です（download/ で始まり .exe で終わる、英数字と . - _ / "
                  "だけのパスに限ります）: " +
                      bad);
    }
}

// The limit is inclusive: 67,108,864 bytes (64 × 1024 × 1024) passes, and one byte more fails.
TEST(CheckExeSize, AllowsUpTo64MiB) {
    EXPECT_TRUE(check_exe_size(0));
    EXPECT_TRUE(check_exe_size(67'108'864));
    auto over = check_exe_size(67'108'865);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "exe が大きすぎます");
}

TEST(SignedMessage, JoinsPrefixVersionAndDigestUnchanged) {
    // Fields are joined by single spaces with the digest's case kept, so empty inputs still leave
    // two spaces.
    EXPECT_EQ(signed_message("v0.4.0", "ABCDEF"), "corvanta v0.4.0 ABCDEF");
    EXPECT_EQ(signed_message("", ""), "corvanta  ");
}

}  // namespace
}  // namespace corvanta::update
