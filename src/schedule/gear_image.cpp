/*
 * Serves gear pictures as data URLs. gear_image admits only URLs under an allowed prefix that
 * carry a readable picture id, then hands over to load_gear_image. That function returns the
 * cached WebP for the id, or downloads, shrinks, caches and returns the picture. Cache files are
 * named by the id alone, so two URLs with the same id share one file.
 */
#include "schedule/gear_image.h"

#include <fmt/format.h>

#include "core/allocator.h"
#include "core/base64.h"
#include "core/read_file.h"
#include "core/save_file_atomic.h"
#include "schedule/endpoints.h"
#include "schedule/gear_identification.h"
#include "schedule/gear_picture.h"
#include "shell/application.h"
#include "shell/write_log.h"

namespace corvanta::schedule {
namespace {

constexpr std::string_view DATA_URL_PREFIX = "data:image/webp;base64,";

std::string data_url(std::string_view webp) {
    return std::string(DATA_URL_PREFIX) + base64_encode(webp);
}

}  // namespace

// The RIFF length, little-endian in bytes 4 to 7, counts every byte after the first eight: a
// 100-byte file must hold 92 there. A file cut short or with extra bytes fails and is fetched
// again.
bool is_cached_webp(std::string_view b) {
    if (b.size() < 16) return false;
    if (b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP" || b.substr(12, 3) != "VP8")
        return false;
    // Byte 15 ends the chunk tag, so "VP8 ", "VP8L" and "VP8X" all pass.
    if (b[15] != ' ' && b[15] != 'L' && b[15] != 'X') return false;
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
    };
    const std::uint32_t riff_length = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    // Widened to 64 bits so that adding 8 to a length near 2^32 cannot wrap.
    return static_cast<std::uint64_t>(riff_length) + 8 == b.size();
}

Result<std::string> load_gear_image(shell::Application& app, const std::string& url,
                                    const std::string& id) {
    // With no local data folder, the call fails before anything is read or fetched.
    auto folder = TRY(app.local_data_dir());
    const auto path = folder / IMAGE_CACHE_FOLDER / fmt::format("{}.webp", id);

    // A cache file that cannot be read is fetched anew, as a missing one is.
    if (auto cached = read_file(path, PICTURE_LIMIT); cached && *cached && is_cached_webp(**cached))
        return data_url(**cached);

    auto body = TRY(fetch_bytes(url, PICTURE_LIMIT));
    // The result stays wrapped until release_free_memory has run, so memory is given back on a
    // failed decode too.
    auto shrunk = shrink_gear_image(body);
    // What the decoding took, up to the limit, is not kept while the widget idles.
    release_free_memory();
    auto webp = TRY(std::move(shrunk));
    // A failed save is only logged: the picture is still returned, and the next call fetches it
    // again.
    if (auto saved = save_file_atomic(path, webp); !saved) write_log(app, saved.error().text());
    return data_url(webp);
}

Result<std::string> gear_image(shell::Application& app, const std::string& url) {
    bool allowed = false;
    for (const std::string& prefix : image_prefixes())
        if (std::string_view(url).starts_with(prefix)) allowed = true;
    if (!allowed) return fail(std::string(DISALLOWED_URL_TEXT));
    auto id = image_id_from_url(url);
    if (!id) return fail(std::string(NO_IMAGE_ID_TEXT));
    return load_gear_image(app, url, *id);
}

}  // namespace corvanta::schedule
