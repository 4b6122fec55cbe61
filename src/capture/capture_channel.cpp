/*
 * Implements a queue of capture results that each sender and the one receiver share through a
 * mutex-guarded state. Senders count themselves on construction and copy, and the last one to be
 * destroyed wakes the receiver. The receiver's destructor marks it gone and drops queued results,
 * so later sends return false.
 */
#include "capture/capture_channel.h"

namespace corvanta::capture {

CaptureSender::CaptureSender(std::shared_ptr<detail::CaptureChannelState> state)
    : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
}

CaptureSender::CaptureSender(const CaptureSender& other) : CaptureSender(other.m_state) {}

// A moved-from sender holds no state, so its destructor and send return early and the count is
// lowered only once.
CaptureSender::CaptureSender(CaptureSender&& other) noexcept : m_state(std::move(other.m_state)) {}

CaptureSender::~CaptureSender() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    if (--m_state->senders == 0) m_state->changed.notify_all();
}

bool CaptureSender::send(CaptureResult result) const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return false;
    m_state->results.push_back(std::move(result));
    m_state->changed.notify_all();
    return true;
}

CaptureReceiver::~CaptureReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    m_state->results.clear();
}

CaptureReceiver::Received CaptureReceiver::receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    const bool ready = m_state->changed.wait_for(
        lock, limit, [&] { return !m_state->results.empty() || m_state->senders == 0; });
    if (!m_state->results.empty()) {
        CaptureResult result = std::move(m_state->results.front());
        m_state->results.pop_front();
        return {Outcome::Received, std::move(result)};
    }
    // A true `ready` with an empty queue means the wait ended because no sender was left; false
    // means the limit ran out.
    return {ready ? Outcome::Disconnected : Outcome::TimedOut, fail("")};
}

std::pair<CaptureSender, CaptureReceiver> make_capture_channel() {
    auto state = std::make_shared<detail::CaptureChannelState>();
    return {CaptureSender(state), CaptureReceiver(state)};
}

CaptureResult wait_for_capture(CaptureReceiver receiver, std::chrono::milliseconds limit) {
    auto received = receiver.receive(limit);
    if (received.outcome == CaptureReceiver::Outcome::Received) return std::move(received.result);
    return fail("画面の取り込みが時間内に終わりませんでした");
}

}  // namespace corvanta::capture
