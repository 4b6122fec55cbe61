#include "main/command_args.h"

#include <fmt/format.h>

namespace corvanta {

namespace {

constexpr std::size_t kShownValueLength = 40;

const json::Value* find_arg(const json::Value& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view key, std::string_view command) {
    return fmt::format("コマンド {} の引数 {} がありません", command, key);
}

std::string invalid(std::string_view key, std::string_view command, std::string_view expected,
                    const json::Value& found) {
    std::string shown = json::dump_compact(found);
    if (shown.size() > kShownValueLength) shown = shown.substr(0, kShownValueLength) + "…";
    return fmt::format("コマンド {} の引数 {} が不正です: {}が必要ですが、{} でした", command, key,
                       expected, shown);
}

}  // namespace

Result<std::uint8_t> read_byte_arg(const json::Value& args, std::string_view key,
                                   std::string_view command) {
    const json::Value* value = find_arg(args, key);
    if (!value) return fail(missing(key, command));
    // The reader keeps a number written with a fraction or exponent (90.0, 9e1) as a float.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 255) {
        return static_cast<std::uint8_t>(value->get<std::uint64_t>());
    }
    // "-0" arrives as a signed zero.
    if (value->is_number_integer() && value->get<std::int64_t>() == 0) return std::uint8_t{0};
    return fail(invalid(key, command, "0 から 255 までの整数", *value));
}

Result<std::string> read_text_arg(const json::Value& args, std::string_view key,
                                  std::string_view command) {
    const json::Value* value = find_arg(args, key);
    if (!value) return fail(missing(key, command));
    if (!value->is_string()) return fail(invalid(key, command, "文字列", *value));
    return value->get<std::string>();
}

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view reason) {
    return fmt::format("コマンド {} の引数 {} が不正です: {}", command, key, reason);
}

const json::Value* optional_arg(const json::Value& args, std::string_view key) {
    const json::Value* value = find_arg(args, key);
    return value && !value->is_null() ? value : nullptr;
}

}  // namespace corvanta
