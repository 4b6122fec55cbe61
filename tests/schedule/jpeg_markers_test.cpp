#include "schedule/jpeg_markers.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::schedule {
namespace {

// A marker segment: 0xFF, its code, its length (the two length bytes counted) and its payload.
std::string segment(unsigned char code, std::string_view payload) {
    const std::size_t length = payload.size() + 2;
    std::string out{'\xFF', static_cast<char>(code), static_cast<char>(length >> 8),
                    static_cast<char>(length & 0xFF)};
    return out + std::string(payload);
}

const std::string SOI("\xFF\xD8", 2);
const std::string EOI("\xFF\xD9", 2);
// A scan's header of one component.
const std::string SOS = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));

TEST(ReadJpegMarkers, CountsTheScansThatLibjpegReaches) {
    // Bytes that read as a start-of-scan marker inside a segment's payload, or inside a scan's
    // data after 0xFF 0x00, a restart marker or fill bytes, are no scan.
    const std::string app = segment(0xE1, std::string("Exif\0\0\xFF\xDA\x00\x08", 10));
    const std::string data = std::string("\x12\xFF\x00\xDA\x00\x08\xFF\xD3\xDA", 9);
    struct Case {
        std::string name;
        std::string jpeg;
        int scans;
    };
    const Case cases[] = {
        {"no scan", SOI + app + EOI, 0},
        {"scans and their data", SOI + app + SOS + data + SOS + "\x01\x02" + EOI, 2},
        {"fill bytes before a marker", SOI + SOS + "\x01\xFF\xFF\xFF" + SOS.substr(1) + EOI, 2},
        // libjpeg reads nothing after the end of the picture.
        {"scans after the end", SOI + SOS + "\x01" + EOI + SOS + SOS, 1},
        // Bytes that end early end the walk: the decoder refuses them.
        {"a segment longer than the file", SOI + SOS + "\x01" + segment(0xC4, "ab").substr(0, 5),
         1},
        {"a length below its own size", SOI + SOS + "\x01\xFF\xDA\x00\x01" + SOS + EOI, 1},
        {"no end", SOI + SOS + "\x01\x02\xFF", 1},
    };
    for (const Case& c : cases) {
        const JpegMarkers markers = read_jpeg_markers(c.jpeg);
        EXPECT_EQ(markers.scans, c.scans) << c.name;
        EXPECT_EQ(markers.tidy, "") << c.name;
    }
}

TEST(ReadJpegMarkers, TakesOutTheBytesBetweenSegmentsButNotAScansData) {
    const std::string tables = segment(0xDB, std::string(65, '\x01'));
    const std::string huffman = segment(0xC4, std::string(20, '\0'));
    const std::string data("\x12\x34\xFF\x00\x56", 5);
    const std::string whole = SOI + tables + huffman + SOS + data + EOI;
    // Stray bytes, a stray 0xFF 0x00 among them, before a segment and before the first scan.
    const std::string stray =
        SOI + "ab" + tables + std::string("\xFF\x00x", 3) + huffman + "c" + SOS + data + EOI;
    const JpegMarkers markers = read_jpeg_markers(stray);
    EXPECT_EQ(markers.scans, 1);
    EXPECT_EQ(markers.tidy, whole);
    // Bytes between a scan's data and the next marker are its data, as libjpeg reads them.
    EXPECT_EQ(read_jpeg_markers(SOI + SOS + data + "junk" + EOI).tidy, "");
}

}  // namespace
}  // namespace corvanta::schedule
