#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace corvanta {

// The system's text for an errno value ("No such file or directory").
inline std::string system_text(int code) {
    return std::generic_category().message(code);
}

// Why a step failed: the text that callers pass on unchanged (to the page, to the log, or behind
// a short prefix of their own) and, when a system call's failure is the cause, its errno, so that
// a caller can tell one kind of failure from another without reading the text.
class Error {
public:
    explicit Error(std::string text, std::optional<int> code = std::nullopt)
        : m_text(std::move(text)), m_code(code) {}
    // The system's text for `code`, with the code.
    static Error from_errno(int code) { return Error(system_text(code), code); }

    const std::string& text() const { return m_text; }
    // The errno of the failed system call; none for a failure of another kind.
    std::optional<int> code() const { return m_code; }

    // "`context`: " before the text; the code stays.
    void add_context(std::string_view context) { m_text.insert(0, std::string(context) + ": "); }

    bool operator==(const Error&) const = default;

private:
    std::string m_text;
    std::optional<int> m_code;
};

// What a Result<T> compares with as a value: no other result, and comparable with T.
template <typename Value, typename T>
concept ResultValue = !std::is_void_v<T> && !std::is_base_of_v<std::expected<T, Error>, Value> &&
                      std::equality_comparable_with<T, Value>;

// A fallible step yields its value or its Error. A result that is dropped unread is a compile
// error (the project builds with -Werror), in the tests as in the program: GCC 12's std::expected
// carries no [[nodiscard]] of its own.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;

    // std::expected's own comparisons would take a Result on the right for a value, and tie with
    // their reversed forms for a value on the right; these two compare exactly a result with a
    // result, and a result with a value.
    template <std::same_as<Result> Other>
    friend bool operator==(const Result& a, const Other& b) {
        return static_cast<const std::expected<T, Error>&>(a) ==
               static_cast<const std::expected<T, Error>&>(b);
    }
    template <ResultValue<T> Value>
    friend bool operator==(const Result& a, const Value& value) {
        return a.has_value() && *a == value;
    }
};

// For steps that have no value of their own.
using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(std::string text) {
    return fail(Error(std::move(text)));
}

// A failed system call: the system's text for `code`, or the caller's own `text` (which usually
// holds system_text(code) behind a prefix), with the code.
inline std::unexpected<Error> fail_errno(int code) {
    return fail(Error::from_errno(code));
}

inline std::unexpected<Error> fail_errno(int code, std::string text) {
    return fail(Error(std::move(text), code));
}

// The step's own result, with "`context`: " before the error text of a failure, so that a caller
// can say which part of its work failed:
//     setting.boss = TRY(with_context(read_item(doc, *r.get(1)), "boss"));
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
    if (!result) result.error().add_context(context);
    return result;
}

}  // namespace corvanta

// Passes a failed step's error up to the caller, or yields the step's value:
//     shift.start_time = TRY(read_date_time(r.get(0), "start_time"));
// It may only be used in a function that itself returns a Result or a Status. A GCC statement
// expression, as no standard form can return from the enclosing function.
#define TRY(expression)                                                       \
    __extension__({                                                           \
        auto&& corvanta_try_result_ = (expression);                           \
        if (!corvanta_try_result_)                                            \
            return ::corvanta::fail(std::move(corvanta_try_result_).error()); \
        std::move(corvanta_try_result_).value();                              \
    })

namespace corvanta {

// Runs a fallible step whose exceptions must not escape (a thread's or a reply's last frame): one
// it throws becomes a failure with its text, or with `unknown` when it is no std::exception.
template <typename Step>
auto failing_on_throw(Step step, std::string_view unknown) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail(std::string(unknown));
    }
}

}  // namespace corvanta
