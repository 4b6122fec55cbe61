#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace corvanta::shell::gtk {

// The signal handlers that one C++ object connected, with itself as their data, to GObjects that
// may outlive it. Each handler is disconnected when this ends (the object's own end), so that no
// signal reaches a freed object; a GObject that is already gone has dropped its handlers itself.
// UI thread.
class SignalConnections {
public:
    SignalConnections() = default;
    ~SignalConnections() { disconnect_all(); }
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;

    void connect(gpointer instance, const char* signal, GCallback handler, gpointer data);
    // Runs `handler` after the instance's own handler of the signal.
    void connect_after(gpointer instance, const char* signal, GCallback handler, gpointer data);
    void disconnect_all();

private:
    // Weak, so that a connection neither keeps the GObject alive nor touches it once it is gone.
    struct Connection {
        explicit Connection(gpointer object, gulong handler_id);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        GWeakRef instance;
        gulong id;
    };
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace corvanta::shell::gtk
