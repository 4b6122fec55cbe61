#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvanta::context {

// The scripts that the shell injects at document start into every page of its scheme: the page
// API (the global object `corvanta`) and the guard that keeps dropped files from opening as a page.
std::vector<std::string_view> page_scripts();

// The content-security-policy hash sources of `page_scripts()`, in their order, as the build
// computed them.
std::vector<std::string> page_script_hashes();

// The name of the script message handler through which the page API reaches the shell, and the
// global function through which the shell hands events to the page.
inline constexpr const char* BRIDGE_HANDLER_NAME = "corvanta";
inline constexpr const char* EVENT_DELIVERY_FUNCTION = "__corvantaDeliverEvent";

// Every message of the page API starts with a secret that the shell puts into the API script of one
// window's top frame alone: a subframe reaches the same message handler, but cannot start its
// messages with the secret. The API script holds this placeholder where the secret goes.
inline constexpr std::string_view BRIDGE_SECRET_PLACEHOLDER = "@CORVANTA_BRIDGE_SECRET@";

// A new secret: 32 random bytes as 64 lower-case hexadecimal digits.
Result<std::string> make_bridge_secret();

// `script` with its placeholder replaced by `secret` (unchanged when it holds none).
std::string with_bridge_secret(std::string_view script, std::string_view secret);

}  // namespace corvanta::context
