// The program's side of the picture module: the functions of schedule/gear_picture.h and
// capture/image_codec.h, each loading the module on its first call and handing the call on.
#include "modules/image_module.h"
#include "modules/module_images.h"

namespace corvanta::modules {
namespace {

LazyModule<ImageApi>& images() {
    static LazyModule<ImageApi> module(image_module_image(), kImageModuleEntry);
    return module;
}

}  // namespace
}  // namespace corvanta::modules

namespace corvanta::schedule {

Result<std::string> shrink_gear_image(std::string_view bytes) {
    return modules::call_module(modules::images(), &modules::ImageApi::shrink_gear_image, bytes);
}

Result<std::pair<int, int>> picture_size(std::string_view bytes) {
    return modules::call_module(modules::images(), &modules::ImageApi::picture_size, bytes);
}

}  // namespace corvanta::schedule

namespace corvanta::capture {

Result<RgbPicture> decode_png_rgb(std::span<const std::uint8_t> png) {
    return modules::call_module(modules::images(), &modules::ImageApi::decode_png_rgb, png);
}

Result<RgbPicture> decode_jpeg_rgb(std::span<const std::uint8_t> jpeg) {
    return modules::call_module(modules::images(), &modules::ImageApi::decode_jpeg_rgb, jpeg);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, int quality) {
    return modules::call_module(modules::images(), &modules::ImageApi::encode_jpeg, picture,
                                quality);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbPicture& picture) {
    return modules::call_module(modules::images(), &modules::ImageApi::encode_png, picture);
}

}  // namespace corvanta::capture
