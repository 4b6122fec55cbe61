// The entry point of the picture module (linked into the module, not into the program).
#include "modules/image_module.h"

namespace {

const corvanta::modules::ImageApi kApi{
    &corvanta::schedule::shrink_gear_image, &corvanta::schedule::picture_size,
    &corvanta::capture::decode_png_rgb,     &corvanta::capture::decode_jpeg_rgb,
    &corvanta::capture::encode_jpeg,        &corvanta::capture::encode_png,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* corvanta_image_module() {
    return &kApi;
}
