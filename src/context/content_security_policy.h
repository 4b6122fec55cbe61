#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::context {

// The origin named for the command bridge. Page calls travel through the web view's script message
// handler, which is no network connection, so no page can open a connection anywhere.
inline constexpr std::string_view COMMAND_BRIDGE_ORIGIN = "ipc://localhost";

// The policy of every page: scripts, styles, fonts and pictures only from the embedded files
// (pictures also as data: URLs, inline styles allowed), connections only to the command bridge.
std::string content_security_policy();

// A page marks its inline style elements with this text as their nonce; each load replaces every
// occurrence with a fresh number that the policy then allows:
//     <style nonce="__CORVANTA_STYLE_NONCE__">
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__CORVANTA_STYLE_NONCE__";

struct SecuredPage {
    std::string html;    // the page with each placeholder replaced by its nonce
    std::string policy;  // the Content-Security-Policy header
};

using NonceSource = std::function<std::uint64_t()>;

// Applies `policy` to one load of an HTML page: 'self' and the `script_hashes` ("sha256-…") in
// "script-src", one fresh nonce from `next_nonce` per placeholder in the page and in "style-src".
SecuredPage secure_page(std::string_view policy, std::string html,
                        std::span<const std::string> script_hashes, const NonceSource& next_nonce);

// Random 64-bit numbers from the system's generator.
std::uint64_t random_nonce();

}  // namespace corvanta::context
