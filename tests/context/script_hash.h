#pragma once

#include <string>
#include <string_view>

namespace corvanta::context {

// The content-security-policy hash source of a script, "sha256-" + Base64 of its SHA-256, computed
// here independently of the build's own hashing, to check the hashes the build embedded.
std::string script_hash(std::string_view script);

}  // namespace corvanta::context
