// The program's side of the network module: the functions of schedule/http_fetch.h and
// update/signature.h, each loading the module on its first call and handing the call on.
#include "modules/module_images.h"
#include "modules/net_module.h"

namespace corvanta::modules {
namespace {

LazyModule<NetApi>& net() {
    static LazyModule<NetApi> module(net_module_image(), kNetModuleEntry);
    return module;
}

}  // namespace
}  // namespace corvanta::modules

namespace corvanta::schedule {

std::expected<std::string, HttpFailure> http_get(const std::string& url, std::uint64_t limit,
                                                 std::chrono::seconds timeout,
                                                 std::uint64_t expected) {
    auto api = modules::net().api();
    if (!api) return std::unexpected(HttpFailure{HttpFailure::Stage::request, api.error()});
    return (*api)->http_get(url, limit, timeout, expected);
}

Result<std::string> fetch_bytes(const std::string& url, std::uint64_t limit) {
    return modules::call_module(modules::net(), &modules::NetApi::fetch_bytes, url, limit);
}

}  // namespace corvanta::schedule

namespace corvanta::update {

// Without the module there is no digest: an empty text equals no announced digest, so the
// download is refused as one that does not match.
std::string sha256_hex(std::string_view bytes) {
    auto api = modules::net().api();
    return api ? (*api)->sha256_hex(bytes) : std::string();
}

Status check_ed25519_public_key(std::span<const std::uint8_t, ED25519_KEY_SIZE> key) {
    return modules::call_module(modules::net(), &modules::NetApi::check_ed25519_public_key, key);
}

// Without the module nothing is verified: the signature counts as wrong.
bool verify_ed25519(std::span<const std::uint8_t, ED25519_KEY_SIZE> key,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature,
                    std::string_view message) {
    auto api = modules::net().api();
    return api && (*api)->verify_ed25519(key, signature, message);
}

}  // namespace corvanta::update
