#include "gtk/signal_connections.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "gtk/gobject_ptr.h"

namespace corvanta::shell::gtk {
namespace {

// A GLib warning or critical (a disconnect of an unknown handler, a call on a freed instance)
// ends the test instead of scrolling by.
class SignalConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_fatal = g_log_set_always_fatal(
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    }
    void TearDown() override { g_log_set_always_fatal(m_fatal); }

private:
    GLogLevelFlags m_fatal{};
};

// Counts, in a number the test keeps, the activations it is connected to; the action stands for
// any GObject with a signal.
struct Listener {
    explicit Listener(int& count) : activations(count) {}
    int& activations;
    SignalConnections signals;

    void listen(GSimpleAction* action) {
        signals.connect(action, "activate",
                        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                            ++static_cast<Listener*>(self)->activations;
                        }),
                        this);
    }
};

GObjectPtr<GSimpleAction> new_action() {
    return GObjectPtr<GSimpleAction>(g_simple_action_new("act", nullptr));
}

void activate(const GObjectPtr<GSimpleAction>& action) {
    g_action_activate(G_ACTION(action.get()), nullptr);
}

TEST_F(SignalConnectionsTest, ASignalReachesTheListenerOnlyWhileItLives) {
    auto action = new_action();
    int by_listener = 0;
    int by_other = 0;
    // Another handler on the same action, with other data, stays connected.
    g_signal_connect(
        action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer n) { ++*static_cast<int*>(n); }),
        &by_other);

    auto listener = std::make_unique<Listener>(by_listener);
    listener->listen(action.get());
    listener->listen(action.get());  // twice: two handlers
    activate(action);
    EXPECT_EQ(by_listener, 2);

    listener.reset();
    activate(action);
    EXPECT_EQ(by_listener, 2);
    EXPECT_EQ(by_other, 2);
}

// The instance was freed, or the handler disconnected by someone else, before the listener ends:
// its end then touches neither (a GLib warning about either would end the test).
TEST_F(SignalConnectionsTest, WhatIsAlreadyGoneIsLeftAlone) {
    int activations = 0;
    auto kept = new_action();
    {
        Listener listener(activations);
        {
            auto gone = new_action();
            listener.listen(gone.get());
        }
        listener.listen(kept.get());
        listener.listen(kept.get());
        g_signal_handlers_disconnect_by_data(kept.get(), &listener);
        activate(kept);
    }
    activate(kept);
    EXPECT_EQ(activations, 0);
}

}  // namespace
}  // namespace corvanta::shell::gtk
