#pragma once

// The network module: HTTP with libcurl (and its TLS, OpenSSL) and the updater's SHA-256 and
// Ed25519 checks, which need OpenSSL too. The program calls the usual functions of
// schedule/http_fetch.h and update/signature.h; net_calls.cpp forwards them to the module.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "schedule/http_fetch.h"
#include "update/signature.h"

namespace corvanta::modules {

struct NetApi {
    std::expected<std::string, schedule::HttpFailure> (*http_get)(const std::string& url,
                                                                  std::uint64_t limit,
                                                                  std::chrono::seconds timeout,
                                                                  std::uint64_t expected);
    Result<std::string> (*fetch_bytes)(const std::string& url, std::uint64_t limit);
    std::string (*sha256_hex)(std::string_view bytes);
    Status (*check_ed25519_public_key)(std::span<const std::uint8_t, update::ED25519_KEY_SIZE> key);
    bool (*verify_ed25519)(std::span<const std::uint8_t, update::ED25519_KEY_SIZE> key,
                           std::span<const std::uint8_t, update::ED25519_SIGNATURE_SIZE> signature,
                           std::string_view message);
};

inline constexpr const char* kNetModuleEntry = "corvanta_net_module";

}  // namespace corvanta::modules
