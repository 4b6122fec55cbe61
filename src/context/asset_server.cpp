/*
 * Answers page requests from the embedded asset table. request_key turns a URL path into a table
 * key, and serve_asset tries that key and three fallbacks in order. An HTML answer also passes
 * through secure_page, so its body carries fresh style nonces and its policy carries the page's
 * script hashes.
 */
#include "context/asset_server.h"

#include <array>

#include "core/utf8.h"

namespace corvanta::context {

namespace {

// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" followed by two hexadecimal digits is a byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow: "%41" gives "A", while "%zz", or a "%4" at the very
        // end, is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]);
            int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

}  // namespace

std::string request_key(std::string_view url_path) {
    // Examples: "/docs/" and "docs" both give "/docs", while "/" and "" are left empty and map to
    // "/index.html".
    if (url_path.ends_with('/')) url_path.remove_suffix(1);
    // Percent-decoding comes before the UTF-8 repair, so encoded bytes can form one character, and
    // "%2F" turns into a real '/'.
    std::string path = utf8_lossy(percent_decode(url_path));
    if (path.empty()) return "/index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    return "/" + path;
}

std::string_view content_type_of(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPES{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".woff2", "font/woff2"},
        {".webp", "image/webp"},
        {".txt", "text/plain"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".ico", "image/vnd.microsoft.icon"},
    }};
    for (const auto& [ending, type] : TYPES) {
        // Endings are compared case-sensitively, in table order, so "/a.PNG" falls to the default
        // type.
        if (key.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view url_path, const NonceSource& next_nonce) {
    const std::string key = request_key(url_path);
    std::optional<std::string> found;
    // The last candidate makes any path that is not found answer with the main page, as long as
    // the table holds it.
    for (std::string candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (table.contains(candidate)) {
            found = std::move(candidate);
            break;
        }
    }
    if (!found) return std::nullopt;
    auto body = table.get(*found);
    if (!body) return std::nullopt;

    AssetResponse response{*found, std::move(*body), std::string(content_type_of(*found)), {}};
    // Only HTML answers get a policy; the other types leave it empty.
    if (found->ends_with(".html")) {
        auto hashes = table.script_hashes(*found);
        auto page = secure_page(policy, std::string(response.body.begin(), response.body.end()),
                                hashes, next_nonce);
        response.body.assign(page.html.begin(), page.html.end());
        response.content_security_policy = std::move(page.policy);
    }
    return response;
}

}  // namespace corvanta::context
