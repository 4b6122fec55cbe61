/*
 * Cleans a page name into a file-name stem and builds the export names from it. It works on
 * decoded Unicode scalar values so that the character and byte limits count whole characters.
 * Retry names strip every trailing ".jpg" first and then add "_N.jpg".
 */
#include "capture/file_name.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/unicode_text.h"

namespace corvanta::capture {

namespace {

bool is_forbidden(char32_t c) {
    // This covers C0 (0 to 0x1F), DEL and C1 (0x7F to 0x9F), plus the characters Windows forbids
    // in names.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U'/' ||
           c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' || c == U'|';
}

// Unicode White_Space outside the control characters, which are "_" by the time we trim.
bool is_white_space(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string sanitized(std::u32string text) {
    std::replace_if(text.begin(), text.end(), is_forbidden, U'_');
    return text;
}

std::size_t utf8_length(char32_t c) {
    // Gives the UTF-8 byte length of one scalar value, used to keep the stem within
    // MAX_STEM_BYTES.
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    return encode_utf8(sanitized(decode_utf8(name)));
}

std::string export_stem(std::string_view name) {
    std::u32string text = sanitized(decode_utf8(name));
    std::u32string_view view = text;
    while (!view.empty() && is_white_space(view.front())) view.remove_prefix(1);
    while (!view.empty() && is_white_space(view.back())) view.remove_suffix(1);
    while (!view.empty() && view.back() == U'.') view.remove_suffix(1);
    // A name that is empty, or made only of white space or dots, falls back to the fixed stem.
    if (view.empty()) return std::string(FALLBACK_STEM);

    std::size_t kept = 0;
    std::size_t bytes = 0;
    // The stem stops at whichever limit comes first. 80 three-byte characters use 240 of the 249
    // bytes, so the character limit decides. With four-byte characters, 62 fit in 248 bytes and a
    // 63rd would need 252, so the stem stops at 62.
    while (kept < view.size() && kept < MAX_STEM_CHARACTERS &&
           bytes + utf8_length(view[kept]) <= MAX_STEM_BYTES) {
        bytes += utf8_length(view[kept]);
        ++kept;
    }
    return encode_utf8(view.substr(0, kept));
}

std::string export_file_name(std::string_view stem) {
    return fmt::format("{}{}", stem, EXPORT_EXTENSION);
}

std::string retry_base(std::string_view file_name) {
    while (file_name.ends_with(EXPORT_EXTENSION)) file_name.remove_suffix(EXPORT_EXTENSION.size());
    return std::string(file_name);
}

std::string retry_name(std::string_view base, int number) {
    // Example: base "a" and number 3 give "a_3.jpg".
    return fmt::format("{}_{}{}", base, number, EXPORT_EXTENSION);
}

}  // namespace corvanta::capture
