#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvanta::capture {

// The PNG bytes of one capture, or the error text of a failed one.
using CaptureResult = Result<std::vector<std::uint8_t>>;

namespace detail {
struct CaptureChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<CaptureResult> results;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

// A sending end. Copies are further sending ends; when the last one goes without having sent,
// the receiver stops waiting at once. Sending never blocks.
class CaptureSender {
public:
    explicit CaptureSender(std::shared_ptr<detail::CaptureChannelState> state);
    CaptureSender(const CaptureSender& other);
    CaptureSender(CaptureSender&& other) noexcept;
    CaptureSender& operator=(const CaptureSender&) = delete;
    CaptureSender& operator=(CaptureSender&&) = delete;
    ~CaptureSender();

    // False when the receiving end is gone; the result is then dropped.
    bool send(CaptureResult result) const;

private:
    std::shared_ptr<detail::CaptureChannelState> m_state;
};

class CaptureReceiver {
public:
    explicit CaptureReceiver(std::shared_ptr<detail::CaptureChannelState> state)
        : m_state(std::move(state)) {}
    CaptureReceiver(CaptureReceiver&&) noexcept = default;
    CaptureReceiver(const CaptureReceiver&) = delete;
    CaptureReceiver& operator=(const CaptureReceiver&) = delete;
    ~CaptureReceiver();

    enum class Outcome { Received, Disconnected, TimedOut };
    struct Received {
        Outcome outcome;
        CaptureResult result;  // meaningful when Received
    };

    // Waits for one result at most `limit`.
    Received receive(std::chrono::milliseconds limit);

private:
    std::shared_ptr<detail::CaptureChannelState> m_state;
};

std::pair<CaptureSender, CaptureReceiver> make_capture_channel();

// How long a copy waits for the web view's capture.
inline constexpr std::chrono::milliseconds CAPTURE_WAIT{5000};

// The one result of a capture. No result within `limit`, or every sending end gone without one,
// gives the time-out text. The receiving end goes with the wait, so a later result is dropped.
CaptureResult wait_for_capture(CaptureReceiver receiver,
                               std::chrono::milliseconds limit = CAPTURE_WAIT);

}  // namespace corvanta::capture
