#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "shell/icon.h"
#include "shell/page_window.h"

namespace corvanta::context {

// The names the platform gives the program (the application and program names of the desktop).
struct PackageInfo {
    std::string short_name;
};

struct Configuration {
    std::string product_name;
    std::vector<shell::WindowOptions> windows;  // created hidden at the first ready event
    std::string content_security_policy;
};

// The shell's own operations that a page may ask for; every other one is refused.
enum class PageOperation {
    Listen,
    Unlisten,
    InnerSize,
    ScaleFactor,
    StartDragging,
    StartResizeDragging
};

struct PagePermissions {
    std::vector<std::string> windows;  // labels, matched exactly
    std::vector<PageOperation> operations;

    bool allows(std::string_view window, PageOperation operation) const;
};

// Everything the shell is started with besides the program's handlers.
struct AppContext {
    Configuration config;
    PackageInfo package;
    std::optional<shell::Icon> default_icon;
    AssetTable assets;
    PagePermissions permissions;
    std::vector<std::string_view> page_scripts;  // injected at document start, in this order
};

// The options of window `main` at creation.
shell::WindowOptions main_window_options();

// The embedded icon PNG for a system icon size; 32 when the size is unknown, zero or negative.
// Sizes between the embedded ones take the next larger one.
std::optional<shell::Icon> load_app_icon(std::optional<int> system_icon_size);

// Assembles the context around `assets`. X11 has no system icon metric (the window manager scales
// what it gets), so the icon is taken at the platform's size when it knows one.
AppContext build_app_context(AssetTable assets, std::optional<int> system_icon_size = std::nullopt);

}  // namespace corvanta::context
