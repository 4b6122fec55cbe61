#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::capture {

// Characters kept of a cleaned name (Unicode scalar values).
inline constexpr std::size_t MAX_STEM_CHARACTERS = 80;
// Linux limits one file name to 255 bytes; the longest name made from a stem is "{stem}_9.jpg".
inline constexpr std::size_t MAX_STEM_BYTES = 255 - 6;
// The stem of a name that cleans down to nothing.
inline constexpr std::string_view FALLBACK_STEM = "Corvanta";
inline constexpr std::string_view EXPORT_EXTENSION = ".jpg";
// Written names: the plain one, then the retry names with these numbers.
inline constexpr int FIRST_RETRY_NUMBER = 2;
inline constexpr int LAST_RETRY_NUMBER = 9;

// The characters that Windows forbids in file names (" * / : < > ? \ |) and every C0 and C1
// control character become "_"; the text keeps its number of characters.
std::string sanitize_file_name(std::string_view name);

// The cleaned stem of a page's name: sanitized, Unicode white space trimmed at both ends, every
// trailing "." removed, "Corvanta" when nothing is left, then cut to 80 characters (and to what
// fits a file name). Never empty.
std::string export_stem(std::string_view name);

// "{stem}.jpg".
std::string export_file_name(std::string_view stem);

// The file name without every trailing ".jpg" (exact case), so "a.jpg.jpg" gives "a".
std::string retry_base(std::string_view file_name);

// "{base}_{number}.jpg".
std::string retry_name(std::string_view base, int number);

}  // namespace corvanta::capture
