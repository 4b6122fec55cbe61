#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::capture {

// The drop effect a receiving file manager is asked for: DROPEFFECT_COPY.
inline constexpr std::uint32_t DROP_EFFECT_COPY = 1;

// --- the Windows clipboard formats, byte for byte

// CF_HDROP: a DROPFILES header (file list at offset 20, no point, wide names) followed by the one
// path's UTF-16LE units, the zero that ends the name and the zero that ends the list.
std::vector<std::uint8_t> file_drop_payload(std::u16string_view path);

// The registered format "Preferred DropEffect": the effect as a little-endian u32.
std::vector<std::uint8_t> drop_effect_payload(std::uint32_t effect = DROP_EFFECT_COPY);

// --- the X11 forms of the same offer

// "file://" and the absolute path with every byte outside the unreserved characters and "/"
// percent-encoded.
std::string file_uri(std::string_view absolute_path);

// text/uri-list: the one URI and CRLF.
std::string uri_list(std::string_view absolute_path);

// x-special/gnome-copied-files: the action ("copy" for the copy effect) and the URI on the next
// line.
std::string gnome_copied_files(std::string_view absolute_path);

}  // namespace corvanta::capture
