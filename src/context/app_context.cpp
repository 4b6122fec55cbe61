/*
 * Assembles what the shell starts with: a configuration holding the product name, the main
 * window's options and the page policy, the package name, an embedded icon chosen by size, the
 * assets, the page permissions and the injected scripts. Icons are chosen only among embedded
 * files whose paths read "/icon-<size>.png".
 */
#include "context/app_context.h"

#include <algorithm>
#include <charconv>

#include "context/content_security_policy.h"
#include "context/page_scripts.h"
#include "context/product.h"

namespace corvanta::context {

namespace generated {
std::vector<EmbeddedFile> icon_files();
}

namespace {

constexpr int FALLBACK_ICON_SIZE = 32;

// "/icon-48.png" → 48.
std::optional<int> icon_size_of(std::string_view path) {
    constexpr std::string_view PREFIX = "/icon-", SUFFIX = ".png";
    if (!path.starts_with(PREFIX) || !path.ends_with(SUFFIX)) return std::nullopt;
    path = path.substr(PREFIX.size(), path.size() - PREFIX.size() - SUFFIX.size());
    int size = 0;
    auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), size);
    // Rejects an empty or non-numeric middle, trailing characters as in "/icon-4x.png", and sizes
    // of zero or less.
    if (ec != std::errc{} || end != path.data() + path.size() || size <= 0) return std::nullopt;
    return size;
}

}  // namespace

// Window and operation are looked up in separate lists, so each listed operation is allowed in
// every listed window.
bool PagePermissions::allows(std::string_view window, PageOperation operation) const {
    return std::ranges::find(windows, window) != windows.end() &&
           std::ranges::find(operations, operation) != operations.end();
}

shell::WindowOptions main_window_options() {
    shell::WindowOptions o;
    o.label = "main";
    o.page = "/index.html";
    o.title = std::string(PRODUCT_NAME);
    o.inner_size = {244.0, 84.0};
    o.min_inner_size = shell::LogicalSize{220.0, 66.0};
    o.visible = false;
    o.decorations = false;
    o.shadow = false;
    o.always_on_top = false;
    o.skip_taskbar = false;
    o.resizable = true;
    o.focused = true;
    o.background_rgb = 0x292d30;
    return o;
}

std::optional<shell::Icon> load_app_icon(std::optional<int> system_icon_size) {
    int wanted = system_icon_size.value_or(0) > 0 ? *system_icon_size : FALLBACK_ICON_SIZE;
    std::optional<shell::Icon> best;
    for (const EmbeddedFile& file : generated::icon_files()) {
        auto size = icon_size_of(file.path);
        if (!size) continue;
        // The smallest size not below the wanted one, else the largest there is.
        bool better = !best || (best->size < wanted ? *size > best->size
                                                    : *size >= wanted && *size < best->size);
        // Trace with wanted 40 and sizes 16, 32, 48, 64: 16 is taken first, 32 and then 48 replace
        // it while the best is below 40, and 64 then loses to 48. With wanted 100 the largest, 64,
        // stays. The file order does not change the result, and an equal size never replaces the
        // one held.
        if (better) best = shell::Icon{{file.bytes.begin(), file.bytes.end()}, *size};
    }
    // Nothing when no embedded path follows the icon pattern.
    return best;
}

AppContext build_app_context(AssetTable assets, std::optional<int> system_icon_size) {
    Configuration config{
        std::string(PRODUCT_NAME), {main_window_options()}, content_security_policy()};
    PackageInfo package{std::string(PRODUCT_SHORT_NAME)};
    // Pages may use only these six shell operations, and only in the windows labelled main or
    // quality.
    PagePermissions permissions{{"main", "quality"},
                                {PageOperation::Listen, PageOperation::Unlisten,
                                 PageOperation::InnerSize, PageOperation::ScaleFactor,
                                 PageOperation::StartDragging, PageOperation::StartResizeDragging}};
    return AppContext{std::move(config), std::move(package),     load_app_icon(system_icon_size),
                      std::move(assets), std::move(permissions), page_scripts()};
}

}  // namespace corvanta::context
