#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanta::context {

// The scripts that the shell injects at document start into every page of its scheme: the page
// API (the global object `corvanta`) and the guard that keeps dropped files from opening as a page.
std::vector<std::string_view> page_scripts();

// The content-security-policy hash sources of `page_scripts()`, in their order, as the build
// computed them.
std::vector<std::string> page_script_hashes();

// The content-security-policy hash source of a script, "sha256-" + Base64 of its SHA-256.
std::string script_hash(std::string_view script);

// The name of the script message handler through which the page API reaches the shell, and the
// global function through which the shell hands events to the page.
inline constexpr const char* kBridgeHandlerName = "corvanta";
inline constexpr const char* kEventDeliveryFunction = "__corvantaDeliverEvent";

}  // namespace corvanta::context
