/*
 * Checks the clipboard payloads made for a saved file: a file-drop block holding the name as
 * UTF-16, a four-byte drop-effect word, and file URIs in uri-list and copied-files form. It also
 * checks the UTF-8 to UTF-16 conversion that the file-drop name goes through.
 */
#include "capture/clipboard_payloads.h"

#include <gtest/gtest.h>

#include "capture/unicode_text.h"

namespace corvanta::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileDropPayload, HeaderWideNameAndTwoTerminators) {
    // Eleven code units: 24 + 2 × 11 bytes.
    const Bytes payload = file_drop_payload(u"C:\\T\\ab.jpg");
    // The header is 20 bytes. Its first field, 0x14 = 20, is the offset where the name begins,
    // right after the header. The field at byte 16 is 1, and every other byte is zero.
    Bytes expected{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (char c : std::string("C:\\T\\ab.jpg"))
        expected.insert(expected.end(), {std::uint8_t(c), 0});
    // Two zero code units end the name and then the list, so the size is 20 + 22 + 4 = 46 bytes.
    expected.insert(expected.end(), {0, 0, 0, 0});
    EXPECT_EQ(payload.size(), 46u);
    EXPECT_EQ(payload, expected);
}

TEST(FileDropPayload, CarriesACharacterBeyondTheBasicPlaneAsASurrogatePair) {
    const Bytes payload = file_drop_payload(utf16_units("/tmp/\U0001F41F.jpg"));
    ASSERT_EQ(payload.size(), 24u + 2 * 11);
    // "/tmp/" is five units; the fish follows as D83D DC1F.
    EXPECT_EQ(Bytes(payload.begin() + 30, payload.begin() + 34), (Bytes{0x3D, 0xD8, 0x1F, 0xDC}));
}

TEST(Utf16Units, KeepsOneUnitPerByteOfANameThatIsNoValidUtf8) {
    EXPECT_EQ(utf16_units("a\xE4\xB8\xAD"), u"a\u4E2D");
    // Valid UTF-8 decodes normally. Each byte that is not part of a valid sequence becomes 0xDC00
    // plus its value, so 0xFF gives U+DCFF. Overlong forms and encoded surrogates are treated byte
    // by byte in the same way.
    EXPECT_EQ(utf16_units("a\xFF"
                          "b"),
              std::u16string(u"a\xDCFF"
                             u"b"));
    EXPECT_EQ(utf16_units("\xC0\xAF"), std::u16string(u"\xDCC0\xDCAF"));            // overlong "/"
    EXPECT_EQ(utf16_units("\xED\xA0\x80"), std::u16string(u"\xDCED\xDCA0\xDC80"));  // a surrogate
}

TEST(DropEffect, IsCopyAsALittleEndianWord) {
    EXPECT_EQ(drop_effect_payload(), (Bytes{1, 0, 0, 0}));
}

TEST(FileUri, PercentEncodesAllButUnreservedCharactersAndSlashes) {
    EXPECT_EQ(file_uri("/tmp/Corvanta-0/a_b-c.~1.jpg"), "file:///tmp/Corvanta-0/a_b-c.~1.jpg");
    EXPECT_EQ(file_uri("/t/a b#%?.jpg"), "file:///t/a%20b%23%25%3F.jpg");
    EXPECT_EQ(file_uri("/t/件"), "file:///t/%E4%BB%B6");
    EXPECT_EQ(uri_list("/t/a.jpg"), "file:///t/a.jpg\r\n");
    EXPECT_EQ(gnome_copied_files("/t/a b.jpg"), "copy\nfile:///t/a%20b.jpg");
}

}  // namespace
}  // namespace corvanta::capture
