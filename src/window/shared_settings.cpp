/*
 * Keeps the single SharedSettings in the application's state, registering the defaults on first
 * use so that shared_settings always has a record to return.
 */
#include "window/shared_settings.h"

#include <memory>

#include "shell/application.h"

namespace corvanta {

void register_settings(shell::Application& app, const Settings& initial) {
    app.manage(std::make_shared<SharedSettings>(initial));
}

Settings current_settings(const shell::Application& app) {
    auto shared = app.state<SharedSettings>();
    // Without a registered record this gives the defaults but, unlike shared_settings, registers
    // nothing.
    return shared ? shared->get() : Settings{};
}

void store_settings(shell::Application& app, const Settings& settings) {
    shared_settings(app).set(settings);
}

SharedSettings& shared_settings(shell::Application& app) {
    if (auto shared = app.state<SharedSettings>()) return *shared;
    register_settings(app, Settings{});
    return *app.state<SharedSettings>();
}

}  // namespace corvanta
