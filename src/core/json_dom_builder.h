#pragma once

// The one SAX-to-DOM builder behind every JSON reader of the program. nlohmann's own DOM parser
// silently keeps the last value of a repeated key; readers here need to see the repetition, so
// the builder hands it to `OnRepeat` before the new value replaces the old one. It also stops at
// MAX_NESTING: nlohmann's copying, comparing and writing recurse once per level.

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"

namespace corvanta::json {

// nlohmann's text for a failure without its "[json.exception.parse_error.101] " tag, which means
// nothing to a reader of the log: what is left says where the text broke ("parse error at line
// 1, column 9: ..."). The bytes it quotes from the text are made valid UTF-8.
std::string library_error_text(const std::exception& e);

// `OnRepeat` is called as on_repeat(object, existing, key, error) when `object` already holds
// `key`; it returns false to stop the parse, after setting `error` (what error() then returns),
// or true to let the new value replace the old one.
template <typename OnRepeat>
class DomBuilder {
public:
    DomBuilder(Value& root, OnRepeat on_repeat) : m_root(root), m_on_repeat(std::move(on_repeat)) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(Value(v)); }
    bool string(Value::string_t& v) { return put(Value(std::move(v))); }
    bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& k) {
        Value& object = *m_stack.back();
        if (auto it = object.find(k); it != object.end() && !m_on_repeat(object, it, k, m_error))
            return false;
        m_key = &object[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (m_error.empty()) m_error = library_error_text(e);
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Places a value where the parser is: the root, the pending key, or the end of an array.
    Value* place(Value&& v) {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Value& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *m_key = std::move(v);
        return m_key;
    }
    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Value&& container) {
        if (m_stack.size() == MAX_NESTING) {
            m_error = nesting_error();
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    Value& m_root;
    OnRepeat m_on_repeat;
    std::vector<Value*> m_stack;
    Value* m_key = nullptr;
    std::string m_error;
};

// Parses one whole text into `root`: no byte-order mark (nlohmann would skip one), nothing but
// white space after the value. nlohmann's lexer takes a NUL byte for the end of the input; a raw
// NUL is never part of a JSON text (in a string it must be escaped, where nlohmann refuses it), so
// a parse that succeeded over a text holding one stopped early and left the rest unread.
template <typename OnRepeat>
Status parse_whole(std::string_view text, Value& root, OnRepeat on_repeat) {
    if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before JSON text");
    DomBuilder<OnRepeat> builder(root, std::move(on_repeat));
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::detail::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& e) {
        return fail(library_error_text(e));
    }
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    if (text.find('\0') != std::string_view::npos) return fail("NUL byte after the JSON value");
    return {};
}

}  // namespace corvanta::json
