#pragma once

// The picture module: every use of libvips, that is the gear pictures' shrinking and the codec
// of the copies. The program calls the usual functions of schedule/gear_picture.h and
// capture/image_codec.h; image_calls.cpp forwards them to the module.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/image_codec.h"
#include "core/result.h"
#include "schedule/gear_picture.h"

namespace corvanta::modules {

struct ImageApi {
    Result<std::string> (*shrink_gear_image)(std::string_view bytes);
    Result<std::pair<int, int>> (*picture_size)(std::string_view bytes);
    Result<capture::RgbPicture> (*decode_png_rgb)(std::span<const std::uint8_t> png);
    Result<capture::RgbPicture> (*decode_jpeg_rgb)(std::span<const std::uint8_t> jpeg);
    Result<std::vector<std::uint8_t>> (*encode_jpeg)(const capture::RgbPicture& picture,
                                                     int quality);
    Result<std::vector<std::uint8_t>> (*encode_png)(const capture::RgbPicture& picture);
};

inline constexpr const char* kImageModuleEntry = "corvanta_image_module";

}  // namespace corvanta::modules
