/*
 * Checks the one-shot channel that carries a single capture result, either picture bytes or an
 * error, from a sending thread to one receiver. `receive` reports whether the result arrived or
 * every sender went away. `wait_for_capture` consumes the receiver and turns it into a result. It
 * gives a time-out and a disconnect the same time-out text, and it drops the receiving end when it
 * returns.
 */
#include "capture/capture_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvanta::capture {
namespace {

using namespace std::chrono_literals;
using Outcome = CaptureReceiver::Outcome;

constexpr const char* TIME_OUT = "画面の取り込みが時間内に終わりませんでした";
// Long enough that a wait which does end early has ended for its own reason.
constexpr auto LONG = 1h;

TEST(CaptureChannel, DeliversTheOneResultFromAnotherThread) {
    auto [sender, receiver] = make_capture_channel();
    std::thread ui([s = std::move(sender)] {
        EXPECT_TRUE(s.send(std::vector<std::uint8_t>{1, 2}));
    });
    auto got = receiver.receive(LONG);
    ui.join();
    EXPECT_EQ(got.outcome, Outcome::Received);
    EXPECT_EQ(got.result, (std::vector<std::uint8_t>{1, 2}));
}

TEST(CaptureChannel, PassesAnErrorTextOnUnchanged) {
    auto [sender, receiver] = make_capture_channel();
    sender.send(fail("画面の取り込み: no view"));
    auto result = wait_for_capture(std::move(receiver), LONG);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "画面の取り込み: no view");
}

TEST(CaptureChannel, EndsTheWaitAtOnceWhenEverySenderIsGoneWithoutAResult) {
    auto [sender, receiver] = make_capture_channel();
    // The copy makes a second sender. The wait can end as Disconnected only after the copy is
    // reset and the moved original is destroyed with the thread's lambda.
    auto copy = std::make_unique<CaptureSender>(sender);
    std::thread dropper([s = std::move(sender), &copy]() mutable {
        std::this_thread::sleep_for(20ms);
        copy.reset();
        // `s` goes when this thread ends.
    });
    auto got = receiver.receive(LONG);
    dropper.join();
    EXPECT_EQ(got.outcome, Outcome::Disconnected);
}

TEST(CaptureChannel, GivesTheTimeOutTextWhenNothingArrivesInTime) {
    auto [sender, receiver] = make_capture_channel();
    auto result = wait_for_capture(std::move(receiver), 30ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TIME_OUT);
    // The receiving end went with the wait: a late result is refused and dropped.
    EXPECT_FALSE(sender.send(std::vector<std::uint8_t>{1}));
}

// The only sender is dropped before the wait starts, so the wait ends as Disconnected at once, and
// `wait_for_capture` reports that with the time-out text.
TEST(CaptureChannel, DisconnectedAndTimedOutGiveTheSameText) {
    auto [sender, receiver] = make_capture_channel();
    { auto gone = std::move(sender); }
    auto result = wait_for_capture(std::move(receiver), LONG);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TIME_OUT);
}

}  // namespace
}  // namespace corvanta::capture
