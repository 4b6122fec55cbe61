#include "capture/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::capture {
namespace {

TEST(SanitizeFileName, ReplacesForbiddenAndControlCharactersOneForOne) {
    EXPECT_EQ(sanitize_file_name("a/b:c*d?"), "a_b_c_d_");
    EXPECT_EQ(sanitize_file_name("\"<>\\|"), "_____");
    EXPECT_EQ(sanitize_file_name(std::string("\x00\x1f\x7f", 3)), "___");
    EXPECT_EQ(sanitize_file_name("\u0080\u009f\u00a0"), "__\u00a0");  // C1 controls, then NBSP
    EXPECT_EQ(sanitize_file_name("ビッグラン・ステージ未定 .x"), "ビッグラン・ステージ未定 .x");
}

TEST(ExportStem, CleansTheNameAsTheFileSystemNeedsIt) {
    struct Case {
        std::string name;
        std::string file_name;
    };
    const Case cases[] = {
        {"", "Corvanta.jpg"},
        {"  ...  ", "Corvanta.jpg"},  // blanks trimmed, then the dots, then nothing is left
        {"a/b:c*d?", "a_b_c_d_.jpg"},
        {"\tabc", "_abc.jpg"},  // the tab is "_" before white space is trimmed
        {"\u3000abc\u00a0", "abc.jpg"},
        {"\u2000\u200a\u2028\u2029\u202f\u205f\u1680x", "x.jpg"},
        {"\u200bx", "\u200bx.jpg"},  // a zero-width space is no White_Space
        {"abc. ", "abc.jpg"},
        {"abc .", "abc .jpg"},  // the blank before the removed dot stays
        {"photo.jpg", "photo.jpg.jpg"},
        {"x.JPG", "x.JPG.jpg"},
        {"Corvanta_0315-0100_3件", "Corvanta_0315-0100_3件.jpg"},
        {"Corvanta_0315-0100_ビッグラン・ステージ未定",
         "Corvanta_0315-0100_ビッグラン・ステージ未定.jpg"},
        {std::string(100, 'a'), std::string(80, 'a') + ".jpg"},
        {std::string(79, 'a') + ".b",
         std::string(79, 'a') + "..jpg"},  // nothing trimmed after the cut
        {std::string(80, 'a') + " ", std::string(80, 'a') + ".jpg"},
        // 80 three-byte characters fit a file name whole.
        {[] {
             std::string s;
             for (int i = 0; i < 90; ++i) s += "件";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "件";
             return s + ".jpg";
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_file_name(export_stem(c.name)), c.file_name) << c.name;
}

TEST(ExportStem, KeepsWithinTheLengthOfOneFileName) {
    // 80 characters of four bytes each would exceed 255 bytes: whole characters are kept up to
    // what leaves room for "_9.jpg".
    std::string name;
    for (int i = 0; i < 80; ++i) name += "\U0001F41F";
    const std::string stem = export_stem(name);
    EXPECT_EQ(stem.size(), 248u);  // 62 characters
    EXPECT_EQ(stem, name.substr(0, 248));
    EXPECT_LE(retry_name(retry_base(export_file_name(stem)), 9).size(), 255u);
}

TEST(RetryNames, DropEveryTrailingJpgOfTheFileName) {
    EXPECT_EQ(retry_base("photo.jpg.jpg"), "photo");
    EXPECT_EQ(retry_base("a.jpg.jpg"), "a");
    EXPECT_EQ(retry_base("x.JPG.jpg"), "x.JPG");
    EXPECT_EQ(retry_base("abc .jpg"), "abc ");
    EXPECT_EQ(retry_name("photo", 2), "photo_2.jpg");
    EXPECT_EQ(retry_name("x.JPG", 9), "x.JPG_9.jpg");
}

}  // namespace
}  // namespace corvanta::capture
