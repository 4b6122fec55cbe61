// The entry point of the network module (linked into the module, not into the program).
#include "modules/net_module.h"

namespace {

const corvanta::modules::NetApi kApi{
    &corvanta::schedule::http_get,     &corvanta::schedule::fetch_bytes,
    &corvanta::update::sha256_hex,     &corvanta::update::check_ed25519_public_key,
    &corvanta::update::verify_ed25519,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* corvanta_net_module() {
    return &kApi;
}
