#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "context/content_security_policy.h"

namespace corvanta::context {

// One embedded file as the shell sends it to a page.
struct AssetResponse {
    std::string key;  // the table entry that answered
    std::vector<std::uint8_t> body;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML pages only
};

// The key that a URL path asks for first: one trailing "/" dropped, percent-decoded (bytes that are
// no UTF-8 become U+FFFD), "/index.html" when nothing is left, else "/" + the path without one
// leading "/".
std::string request_key(std::string_view url_path);

// Serves `url_path` from the table: the key, else the key + ".html", the key + "/index.html", and
// "/index.html"; HTML pages get `policy` with the table's script hashes and fresh style nonces.
// Nothing when not even "/index.html" is in the table.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view url_path, const NonceSource& next_nonce);

// The content type of a file by its name's ending.
std::string_view content_type_of(std::string_view key);

}  // namespace corvanta::context
