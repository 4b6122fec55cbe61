#pragma once

#include <mutex>

#include "window/settings.h"

namespace corvanta {

namespace shell {
class Application;
}

// The one shared copy of `Settings`. It is changed only by storing a whole record; the lock is held
// just for each copy in or out, never across a window, file or event operation.
class SharedSettings {
public:
    explicit SharedSettings(Settings initial) : m_value(initial) {}

    Settings get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(const Settings& value) {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }
    // Changes the record in place under the lock and returns a copy of the result.
    template <typename F>
    Settings update(F change) {
        std::lock_guard lock(m_mutex);
        change(m_value);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    Settings m_value;
};

// Registers the shared record in the application's state; the first registration wins.
void register_settings(shell::Application& app, const Settings& initial);

// The shared record, registered at start; before that (which setup rules out) the defaults.
Settings current_settings(const shell::Application& app);

// Stores a whole record as the shared one.
void store_settings(shell::Application& app, const Settings& settings);

// The registered record itself, registering the defaults if none is there yet.
SharedSettings& shared_settings(shell::Application& app);

}  // namespace corvanta
