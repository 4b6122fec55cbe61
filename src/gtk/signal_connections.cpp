/*
 * Records each connected handler's id together with a weak reference to its instance.
 * disconnect_all later removes every handler whose instance is still alive.
 */
#include "gtk/signal_connections.h"

namespace corvanta::shell::gtk {

SignalConnections::Connection::Connection(gpointer object, gulong handler_id) : id(handler_id) {
    g_weak_ref_init(&instance, object);
}

SignalConnections::Connection::~Connection() {
    g_weak_ref_clear(&instance);
}

void SignalConnections::connect(gpointer instance, const char* signal, GCallback handler,
                                gpointer data) {
    const gulong id = g_signal_connect(instance, signal, handler, data);
    m_connections.push_back(std::make_unique<Connection>(instance, id));
}

void SignalConnections::connect_after(gpointer instance, const char* signal, GCallback handler,
                                      gpointer data) {
    const gulong id = g_signal_connect_after(instance, signal, handler, data);
    m_connections.push_back(std::make_unique<Connection>(instance, id));
}

void SignalConnections::disconnect_all() {
    for (const auto& connection : m_connections) {
        // This returns a strong reference, or null once the instance has been finalized; that is
        // why it is unreferenced below.
        gpointer instance = g_weak_ref_get(&connection->instance);
        if (!instance) continue;
        // A disposed GObject has already dropped its handlers.
        if (g_signal_handler_is_connected(instance, connection->id))
            g_signal_handler_disconnect(instance, connection->id);
        g_object_unref(instance);
    }
    // Clearing destroys each Connection, which clears its weak reference.
    m_connections.clear();
}

}  // namespace corvanta::shell::gtk
