/*
 * Implements the in-memory test doubles declared in the header. Most window and application calls
 * first look up their operation name in the object's `failures` map and return that text as an
 * error; otherwise they record the call or set plain fields that tests read back. The
 * application's `windows` map owns windows through shared pointers, and each window holds a
 * reference back to its application, so the application must outlive its windows. `TempDir` and
 * `read_file` give tests a throwaway folder and whole-file reads.
 */
#include "support/fake_shell.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/read_file.h"

namespace corvanta::testing {

shell::Application& FakeWindow::app() {
    return m_app;
}

Status FakeWindow::close() {
    // An armed failure leaves the window open and still listed. Otherwise the window is marked
    // closed and removed from the application's map, so later `window(label)` lookups return null.
    return op("close", [&] {
        closed = true;
        m_app.windows.erase(m_label);
    });
}

Status FakeWindow::set_size(shell::LogicalSize s) {
    return op("set_size", [&] {
        size_set = s;
        // Physical size is logical size times scale, rounded half up by adding 0.5 before the
        // cast: 99 at scale 1.5 is 148.5, plus 0.5 is 149. `size_set` keeps the unrounded request.
        inner = {static_cast<std::uint32_t>(s.width * scale + 0.5),
                 static_cast<std::uint32_t>(s.height * scale + 0.5)};
    });
}

Result<shell::PhysicalSize> FakeWindow::outer_size() {
    // Outer size is inner size plus the frame fields: the default 244x84 with no frame gives
    // 244x84, and a frame of 8x30 gives 252x114.
    return query("outer_size",
                 shell::PhysicalSize{inner.width + frame_width, inner.height + frame_height});
}

std::shared_ptr<FakeWindow> FakeApplication::add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(*this, label);
    // A second window with the same label replaces the first one in the map.
    windows[label] = w;
    return w;
}

std::shared_ptr<shell::PageWindow> FakeApplication::window(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<shell::PageWindow>> FakeApplication::create_window(
    const shell::WindowOptions& o) {
    // An armed failure returns before anything is recorded, so `created` and `windows` stay
    // unchanged.
    if (auto it = failures.find("create_window"); it != failures.end()) return fail(it->second);
    created.push_back(o);
    auto w = add_window(o.label);
    w->visible = o.visible;
    w->always_on_top = o.always_on_top;
    // The requested size is stored without applying `scale`, and the cast drops any fraction.
    w->inner = {static_cast<std::uint32_t>(o.inner_size.width),
                static_cast<std::uint32_t>(o.inner_size.height)};
    // Runs after the fields are set, so a test can adjust monitors or cursor before the caller
    // sees the window.
    if (on_create) on_create(*w);
    return std::static_pointer_cast<shell::PageWindow>(w);
}

Result<std::filesystem::path> FakeApplication::roaming_data_dir() const {
    if (auto it = failures.find("roaming_data_dir"); it != failures.end()) return fail(it->second);
    return root / "config";
}

Result<std::filesystem::path> FakeApplication::temp_dir() const {
    if (auto it = failures.find("temp_dir"); it != failures.end()) return fail(it->second);
    return root / "tmp";
}

Status FakeApplication::set_clipboard(shell::ClipboardContent content) {
    ++clipboard_attempts;
    // Refusals are counted down before armed failures are checked. With `clipboard_refusals` at 2,
    // the first two calls fail and the third succeeds unless "set_clipboard" is armed;
    // `clipboard_attempts` counts all three.
    if (clipboard_refusals > 0) {
        --clipboard_refusals;
        return fail("the clipboard is held by another program");
    }
    if (auto it = failures.find("set_clipboard"); it != failures.end()) return fail(it->second);
    // Only a successful offer replaces the stored content.
    clipboard = std::move(content);
    return {};
}

Status FakeApplication::popup_menu(shell::PageWindow& w, const shell::Menu& menu) {
    if (auto it = failures.find("popup_menu"); it != failures.end()) return fail(it->second);
    popups.emplace_back(w.label(), menu);
    return {};
}

Status FakeApplication::create_tray_icon(const shell::TrayIconOptions& o) {
    if (auto it = failures.find("create_tray_icon"); it != failures.end()) return fail(it->second);
    trays.push_back(o);
    return {};
}

Status FakeApplication::emit(std::string_view event, const std::string& payload) {
    if (auto it = failures.find("emit"); it != failures.end()) return fail(it->second);
    emitted.emplace_back(std::string(event), payload);
    return {};
}

Status FakeApplication::open_url(const std::string& url) {
    if (auto it = failures.find("open_url"); it != failures.end()) return fail(it->second);
    opened_urls.push_back(url);
    return {};
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "corvanta-test-XXXXXX").string();
    // `mkdtemp` replaces the trailing XXXXXX in place and creates the folder. A constructor has no
    // result to return, so failure aborts the run.
    if (!mkdtemp(templ.data())) std::abort();
    m_path = templ;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added back first so `remove_all` can enter folders a test left locked.
    // Errors are ignored because a destructor cannot report them.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    // Tests read programs and logs as well as the small files of the program.
    auto read = corvanta::read_file(path, std::numeric_limits<std::uint64_t>::max());
    // A failed read is reported only as nullopt, and its error text is dropped.
    return read ? *read : std::nullopt;
}

}  // namespace corvanta::testing
