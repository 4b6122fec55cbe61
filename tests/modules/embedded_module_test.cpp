/*
 * Tests opening a module image embedded in the program by the name of an entry symbol. The image
 * module is opened and its entry is cast to ImageApi, which encodes a PNG and reads its size back.
 * Failures are checked to start with the module's name, and capture's own PNG functions are
 * checked to round-trip through the module.
 */
#include "modules/embedded_module.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/image_module.h"
#include "modules/module_images.h"

namespace corvanta::modules {
namespace {

TEST(EmbeddedModules, ThePictureModuleOpensAndAnswers) {
    auto images = open_embedded_module(image_module_image(), kImageModuleEntry);
    ASSERT_TRUE(images) << images.error();
    // A 3 × 2 RGB picture needs 3 * 2 * 3 = 18 bytes, here all set to 0x80.
    const capture::RgbPicture picture{3, 2, std::vector<std::uint8_t>(3 * 2 * 3, 0x80)};
    const auto* image_api = static_cast<const ImageApi*>(*images);
    auto png = image_api->encode_png(picture);
    ASSERT_TRUE(png) << png.error();
    auto size = image_api->picture_size({reinterpret_cast<const char*>(png->data()), png->size()});
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (std::pair{3, 2}));
}

TEST(EmbeddedModules, FailuresNameTheModule) {
    const std::uint8_t not_a_module[] = {'n', 'o', 't', ' ', 'E', 'L', 'F'};
    // Bytes that are not a loadable module fail with an error prefixed by the name given with the
    // image.
    auto broken = open_embedded_module({"corvanta-broken", not_a_module}, kImageModuleEntry);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("corvanta-broken: ")) << broken.error();

    // A missing entry gives the image's own name, then "no" and the entry name.
    auto no_entry = open_embedded_module(image_module_image(), "corvanta_no_such_entry");
    ASSERT_FALSE(no_entry);
    EXPECT_EQ(no_entry.error(), "corvanta-image: no corvanta_no_such_entry");
}

// The program's own functions reach the module on their first call.
TEST(EmbeddedModules, TheProgramsFunctionsHandTheirCallsOn) {
    // A 1 × 1 picture must come back from encode_png and decode_png_rgb with its three bytes
    // unchanged.
    const capture::RgbPicture picture{1, 1, {0x10, 0x20, 0x30}};
    auto png = capture::encode_png(picture);
    ASSERT_TRUE(png) << png.error();
    auto back = capture::decode_png_rgb(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, picture.pixels);
}

}  // namespace
}  // namespace corvanta::modules
