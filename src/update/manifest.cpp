#include "update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/strict_json.h"

namespace corvanta::update {
namespace {

constexpr std::array<std::string_view, 5> FIELDS = {"version", "path", "sha256", "size",
                                                    "signature"};

// The size takes the whole unsigned 64-bit range, past what the shared integer reader holds.
Result<std::uint64_t> read_u64(const json::Value* value, std::string_view field) {
    const json::Value& n = *TRY(json::require(value, field));
    // The shared reader words the type error as for every other record.
    if (!n.is_number_integer()) return fail(json::read_integer(&n, field, 0, 0).error());
    if (!n.is_number_unsigned())
        return fail(fmt::format("field `{}`: {} is out of range 0..{}", field, n.dump(),
                                std::numeric_limits<std::uint64_t>::max()));
    return n.get<std::uint64_t>();
}

}  // namespace

Result<Latest> latest_from_json(std::string_view text) {
    const auto parsed = TRY(json::parse_strict(text));
    const auto fields = TRY(json::RecordFields::open(parsed, FIELDS, "struct Latest"));

    Latest latest;
    latest.version = TRY(json::read_string(fields.get(0), FIELDS[0]));
    latest.path = TRY(json::read_string(fields.get(1), FIELDS[1]));
    latest.sha256 = TRY(json::read_string(fields.get(2), FIELDS[2]));
    latest.size = TRY(read_u64(fields.get(3), FIELDS[3]));
    latest.signature = TRY(json::read_string(fields.get(4), FIELDS[4]));
    return latest;
}

std::string signed_message(std::string_view version, std::string_view digest) {
    return fmt::format("{} {} {}", SIGNED_MESSAGE_PREFIX, version, digest);
}

namespace {

// Letters, digits, ".", "-", "_" and "/" between names: anything else (a "%" escape, "?", "#",
// a blank, a control byte, a backslash) would let the URL mean something else than a file below
// download/.
bool is_plain_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '/';
}

// A "." name would be dropped by the URL's own rules and "" is a doubled slash.
bool has_dot_or_empty_name(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto name = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (name.empty() || name == ".") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

Status check_download_path(std::string_view path) {
    const bool accepted =
        path.size() >= DOWNLOAD_PREFIX.size() && path.starts_with(DOWNLOAD_PREFIX) &&
        path.ends_with(EXE_SUFFIX) && path.find("..") == std::string_view::npos &&
        std::all_of(path.begin(), path.end(), is_plain_path_char) && !has_dot_or_empty_name(path);
    if (!accepted) return fail(fmt::format("{}: {}", REFUSED_PATH_TEXT, path));
    return {};
}

Status check_exe_size(std::uint64_t size) {
    if (size > EXE_LIMIT) return fail("exe が大きすぎます");
    return {};
}

}  // namespace corvanta::update
