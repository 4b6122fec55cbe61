/*
 * Builds the bytes and texts that offer one file on the clipboard: a CF_HDROP block and a
 * drop-effect word for Windows, and a percent-encoded file URI for X11. The URI list and the GNOME
 * copied-files text both go through file_uri, so they always encode the path the same way.
 */
#include "capture/clipboard_payloads.h"

#include "capture/byte_writer.h"

namespace corvanta::capture {

namespace {

// The five 4-byte header fields written below add up to 20 bytes, so the name list starts right
// after them.
constexpr std::uint32_t DROP_FILES_HEADER_SIZE = 20;

bool is_kept_in_uri(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::vector<std::uint8_t> file_drop_payload(std::u16string_view path) {
    std::vector<std::uint8_t> out;
    // For example, a path of 10 UTF-16 units needs 20 + 20 + 4 = 44 bytes, where the 4 is the two
    // zero terminators.
    out.reserve(DROP_FILES_HEADER_SIZE + 2 * path.size() + 4);
    ByteWriter w(out);
    w.u32(DROP_FILES_HEADER_SIZE);  // pFiles
    w.i32(0);                       // pt.x
    w.i32(0);                       // pt.y
    w.u32(0);                       // fNC
    w.u32(1);                       // fWide
    for (char16_t unit : path) w.u16(unit);
    w.u16(0);  // end of the name
    w.u16(0);  // end of the list
    return out;
}

std::vector<std::uint8_t> drop_effect_payload(std::uint32_t effect) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).u32(effect);
    return out;
}

std::string file_uri(std::string_view absolute_path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        if (is_kept_in_uri(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each byte is encoded on its own, with uppercase digits. A space becomes "%20", and
            // each byte of a multi-byte UTF-8 character gets its own "%XX".
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out;
}

std::string uri_list(std::string_view absolute_path) {
    return file_uri(absolute_path) + "\r\n";
}

std::string gnome_copied_files(std::string_view absolute_path) {
    return "copy\n" + file_uri(absolute_path);
}

}  // namespace corvanta::capture
