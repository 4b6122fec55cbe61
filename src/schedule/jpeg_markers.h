#pragma once

// A JPEG judged from its markers alone, before any pixel is decoded.

#include <string>
#include <string_view>

namespace corvanta::schedule {

// The most scans a JPEG may have. libjpeg reads every block of a scan's components for each scan,
// even an empty one, so the decoding time grows with scans × pixels: 2,647 scans that each carry
// one bit of one coefficient (a valid progression) cost about 7 s of CPU at the pixel limit,
// where an ordinary progressive JPEG costs a third of a second. Encoders write a handful (libjpeg's
// progressive script: 10 for colour, 6 for grey, 18 for CMYK) and libjpeg's own cjpeg and
// jpegtran take scripts of at most 100; at the pixel limit, 100 scans of real data cost about as
// much as the costliest other picture still decoded.
inline constexpr int JPEG_SCAN_LIMIT = 100;

struct JpegMarkers {
    // The start-of-scan markers that libjpeg reaches, up to the end-of-image marker.
    int scans = 0;
    // The JPEG without the bytes that stand between its marker segments (outside any scan's
    // data), which libjpeg skips with a warning; empty when there are none.
    std::string tidy;
};

// Walks the marker segments as libjpeg reads them: each segment by its length, a scan's data up to
// the first marker other than a restart marker (0xFF 0x00 is a data byte), and any other bytes up
// to the next marker. Bytes that end early end the walk; the decoder judges them.
JpegMarkers read_jpeg_markers(std::string_view jpeg);

}  // namespace corvanta::schedule
