#include "main/command_args.h"

#include <fmt/format.h>

namespace corvanta {

namespace {

// A refused value is shown in the error by its first characters (code points, so Japanese text
// is cut as short as Latin text and never inside a character).
constexpr std::size_t SHOWN_VALUE_LENGTH = 40;

bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// The first `count` characters of valid UTF-8 text, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (starts_character(text[i]) && count-- == 0) return text.substr(0, i);
    return text;
}

// The compact JSON of a value, written only as far as the error shows it: the page may send a
// value nested far deeper, or far longer, than is worth walking.
class ValuePreview {
public:
    explicit ValuePreview(std::size_t length) : m_length(length) {}

    std::string text(const json::Value& value) && {
        add_value(value);
        if (m_characters <= m_length) return std::move(m_out);
        return std::string(first_characters(m_out, m_length)) + "…";
    }

private:
    // Past the length by one character is enough to know that the text is cut.
    bool full() const { return m_characters > m_length; }

    void add(std::string_view piece) {
        m_out += piece;
        for (char byte : piece) m_characters += starts_character(byte);
    }

    void add_string(std::string_view text) {
        add(json::dump_compact(json::Value(first_characters(text, m_length + 1))));
    }

    // Every level writes at least one character first, so the recursion ends within the length.
    void add_value(const json::Value& value) {
        if (value.is_object()) {
            add("{");
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (it != value.begin()) add(",");
                add_string(it.key());
                add(":");
                add_value(*it);
            }
            add("}");
        } else if (value.is_array()) {
            add("[");
            for (auto it = value.begin(); it != value.end() && !full(); ++it) {
                if (it != value.begin()) add(",");
                add_value(*it);
            }
            add("]");
        } else if (value.is_string()) {
            add_string(value.get_ref<const std::string&>());
        } else {
            add(json::dump_compact(value));
        }
    }

    std::size_t m_length;
    std::size_t m_characters = 0;
    std::string m_out;
};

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
    const std::string shown = ValuePreview(SHOWN_VALUE_LENGTH).text(found);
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
