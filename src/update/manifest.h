#pragma once

// The signed manifest latest.json on the project page, and what the updater accepts of it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvanta::update {

// The Ed25519 public key (standard Base64 of 32 bytes) whose private half signs the manifests.
inline constexpr std::string_view UPDATE_PUBLIC_KEY =
    "3f4wcdAfeKMPOLQ9zyOXL3ihmTqJKmRrQKbFMJqVta0=";
// The first word of every signed message; tools/sign-manifest writes the same.
inline constexpr std::string_view SIGNED_MESSAGE_PREFIX = "corvanta";

inline constexpr std::string_view MANIFEST_NAME = "latest.json";
inline constexpr std::uint64_t MANIFEST_LIMIT = 64ULL * 1024;
inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{15};
inline constexpr std::uint64_t EXE_LIMIT = 64ULL * 1024 * 1024;
inline constexpr std::chrono::seconds EXE_TIMEOUT{300};
inline constexpr std::string_view DOWNLOAD_PREFIX = "download/";
inline constexpr std::string_view EXE_SUFFIX = ".exe";
// A refused path is logged behind this text, which says what a path must be.
inline constexpr std::string_view REFUSED_PATH_TEXT =
    "取得先が想定外です（download/ で始まり .exe で終わる、英数字と . - _ / だけのパスに限ります）";

struct Latest {
    std::string version;     // byte for byte what is signed, skipped and recorded as pending
    std::string path;        // below the project page, "download/….exe"
    std::string sha256;      // 64 hexadecimal digits in either case
    std::uint64_t size = 0;  // the executable's exact length
    std::string signature;   // standard Base64 of the 64-byte Ed25519 signature
};

// The record from either JSON form; the error is the JSON reader's own text.
Result<Latest> latest_from_json(std::string_view text);

// "{prefix} {version} {digest}", both texts exactly as the manifest wrote them.
std::string signed_message(std::string_view version, std::string_view digest);

// A path is fetched only when it starts with "download/", ends with ".exe", holds neither ".." nor
// "//" nor a "." name, and has only ASCII letters, digits, ".", "-", "_" and "/"; otherwise
// "{REFUSED_PATH_TEXT}: {path}".
Status check_download_path(std::string_view path);

// At most EXE_LIMIT bytes; otherwise "exe が大きすぎます".
Status check_exe_size(std::uint64_t size);

}  // namespace corvanta::update
