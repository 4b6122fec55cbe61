#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace corvanta {

// A fallible step yields its value or the error text that callers pass on unchanged
// (to the page, to the log, or behind a short prefix of their own).
template <typename T>
using Result = std::expected<T, std::string>;

// For steps that have no value of their own.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

// The step's own result, with "`context`: " before the error text of a failure, so that a caller
// can say which part of its work failed:
//     setting.boss = TRY(with_context(read_item(doc, *r.get(1)), "boss"));
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
    if (!result) result.error().insert(0, std::string(context) + ": ");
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
