#include "core/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace corvanta {
namespace {

Result<int> half(int x) {
    if (x % 2 != 0) return fail("odd: " + std::to_string(x));
    return x / 2;
}

Status non_negative(int x) {
    if (x < 0) return fail("negative");
    return {};
}

Result<std::unique_ptr<int>> boxed(int x) {
    return std::make_unique<int>(x);
}

int steps_run = 0;

// Each TRY either yields its value or ends the function with that step's error.
Result<int> quarter(int x) {
    steps_run = 0;
    const int h = TRY(half(x));
    ++steps_run;
    TRY(non_negative(h));
    ++steps_run;
    auto box = TRY(boxed(h));  // a move-only value passes through
    ++steps_run;
    return TRY(half(*box));
}

TEST(Try, YieldsTheValueOrReturnsTheFirstFailure) {
    struct Case {
        int input;
        Result<int> expected;
        int steps;
    };
    const Case cases[] = {
        {8, 2, 3},
        {6, fail("odd: 3"), 3},
        {5, fail("odd: 5"), 0},
        {-8, fail("negative"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quarter(c.input), c.expected);
        EXPECT_EQ(steps_run, c.steps);
    }
}

Result<int> half_of_field(int x) {
    return TRY(with_context(half(x), "field `x`"));
}

Status checked_field(int x) {
    TRY(with_context(non_negative(x), "x"));
    return {};
}

TEST(WithContext, NamesThePartThatFailedAndLeavesASuccessAlone) {
    EXPECT_EQ(half_of_field(4), 2);
    EXPECT_EQ(half_of_field(3), Result<int>(fail("field `x`: odd: 3")));
    EXPECT_EQ(checked_field(0), Status());
    EXPECT_EQ(checked_field(-1), Status(fail("x: negative")));
    // Contexts nest from the outside in, as the reader of the text follows the path down.
    EXPECT_EQ(with_context(with_context(half(1), "inner"), "outer"),
              Result<int>(fail("outer: inner: odd: 1")));
    // A move-only value passes through.
    auto box = with_context(boxed(7), "box");
    ASSERT_TRUE(box);
    EXPECT_EQ(**box, 7);
}

Status refused_call() {
    return fail_errno(EACCES);
}

Result<int> after_refused_call() {
    TRY(with_context(refused_call(), "open"));
    return 1;
}

// A failed system call's number travels beside its text: TRY passes both on, with_context
// changes only the text, and a failure of another kind has none.
TEST(Error, KeepsTheSystemsNumberThroughTryAndContext) {
    struct Case {
        Result<int> result;
        Error expected;
    };
    const Case cases[] = {
        {after_refused_call(), Error("open: " + system_text(EACCES), EACCES)},
        {with_context(Result<int>(fail_errno(ENOENT, "config: gone")), "read"),
         Error("read: config: gone", ENOENT)},
        {half_of_field(3), Error("field `x`: odd: 3")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().text(), c.expected.text());
        EXPECT_EQ(c.result.error().code(), c.expected.code()) << c.expected.text();
    }
    EXPECT_EQ(Error::from_errno(EAGAIN).text(), "Resource temporarily unavailable");
}

}  // namespace
}  // namespace corvanta
