#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::shell {

// One form of what the program puts on the clipboard: a MIME type (an X11 target) and its bytes.
struct ClipboardFormat {
    std::string mime_type;
    std::vector<std::uint8_t> bytes;

    bool operator==(const ClipboardFormat&) const = default;
};

// Every form of one offer, served until another owner takes the clipboard.
using ClipboardContent = std::vector<ClipboardFormat>;

}  // namespace corvanta::shell
