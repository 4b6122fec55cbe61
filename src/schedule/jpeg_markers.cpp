#include "schedule/jpeg_markers.h"

#include <cstdint>
#include <optional>

namespace corvanta::schedule {

namespace {

constexpr std::uint8_t MARKER = 0xFF;
constexpr std::uint8_t START_OF_SCAN = 0xDA;
constexpr std::uint8_t END_OF_IMAGE = 0xD9;
constexpr std::size_t START_OF_IMAGE_SIZE = 2;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

// Markers that stand alone, without a length: a restart marker (RST0 to RST7) or TEM. libjpeg
// takes them inside a scan's data and passes over them between segments.
bool stands_alone(std::uint8_t code) {
    return (code >= 0xD0 && code <= 0xD7) || code == 0x01;
}

struct Marker {
    std::size_t start = 0;  // its first 0xFF, fill bytes included
    std::size_t code = 0;   // where its code byte is
};

// The next marker from `from` that begins a segment or ends the picture; 0xFF 0x00 is a data
// byte of a scan (or a stray pair between segments), and 0xFF bytes before a code are fill.
std::optional<Marker> next_marker(std::string_view bytes, std::size_t from) {
    for (std::size_t at = from;
         (at = bytes.find(static_cast<char>(MARKER), at)) != std::string_view::npos;) {
        std::size_t code = at + 1;
        while (code < bytes.size() && byte_at(bytes, code) == MARKER) ++code;
        if (code == bytes.size()) return std::nullopt;
        const std::uint8_t value = byte_at(bytes, code);
        if (value != 0 && !stands_alone(value)) return Marker{at, code};
        at = code + 1;
    }
    return std::nullopt;
}

}  // namespace

JpegMarkers read_jpeg_markers(std::string_view jpeg) {
    JpegMarkers out;
    std::string tidy;
    bool stray = false;
    std::size_t kept = 0;  // the bytes before this one are in `tidy`, or are stray
    std::size_t at = START_OF_IMAGE_SIZE;
    bool in_scan = false;
    while (const auto marker = next_marker(jpeg, at)) {
        if (!in_scan && marker->start > at) {
            tidy.append(jpeg.substr(kept, at - kept));
            kept = marker->start;
            stray = true;
        }
        const std::uint8_t code = byte_at(jpeg, marker->code);
        if (code == END_OF_IMAGE || marker->code + 2 >= jpeg.size()) break;
        const std::size_t length =
            std::size_t{byte_at(jpeg, marker->code + 1)} << 8 | byte_at(jpeg, marker->code + 2);
        at = marker->code + 1 + length;
        if (length < 2 || at > jpeg.size()) break;
        in_scan = code == START_OF_SCAN;
        if (in_scan) ++out.scans;
    }
    if (stray) out.tidy = tidy.append(jpeg.substr(kept));
    return out;
}

}  // namespace corvanta::schedule
