/*
 * Puts the program's content on the GTK clipboard. offer_clipboard moves every format into a heap
 * Offer and registers one target per format, using the format's index as the target's info. It
 * then hands the Offer to GTK: serve answers each paste from it, and release deletes it.
 * GtkApp::set_clipboard runs offer_clipboard on the UI thread.
 */
#include "gtk/clipboard.h"

#include <gtk/gtk.h>

#include <limits>
#include <memory>
#include <vector>

#include "gtk/gtk_app.h"

namespace corvanta::shell::gtk {

namespace {

// Owned by GTK from a successful offer until the clipboard is cleared or taken by another owner.
struct Offer {
    ClipboardContent content;
};

void serve(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    // The index is the info given to the target, so it matches a position in the content; anything
    // else leaves the selection empty.
    if (index >= offer->content.size()) return;
    const ClipboardFormat& format = offer->content[index];
    // gtk_selection_data_set takes a gint length, so a format longer than that is not served at
    // all.
    if (format.bytes.size() > static_cast<std::size_t>(std::numeric_limits<gint>::max())) return;
    gtk_selection_data_set(selection, gdk_atom_intern(format.mime_type.c_str(), FALSE), 8,
                           format.bytes.data(), static_cast<gint>(format.bytes.size()));
}

void release(GtkClipboard*, gpointer data) {
    delete static_cast<Offer*>(data);
}

}  // namespace

Status offer_clipboard(ClipboardContent content) {
    if (content.empty()) return fail("クリップボードに渡すものがありません");
    auto offer = std::make_unique<Offer>(Offer{std::move(content)});
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < offer->content.size(); ++i) {
        // Position i becomes the info that serve receives, which ties each MIME type back to its
        // bytes.
        targets.push_back(
            {const_cast<gchar*>(offer->content[i].mime_type.c_str()), 0, static_cast<guint>(i)});
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // If this fails, `offer` still owns the content and frees it on return.
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()),
                                     serve, release, offer.get())) {
        return fail("クリップボードの所有権を得られません");
    }
    (void)offer.release();  // now GTK's, freed by `release`
    // A null list with a count of 0 lets a clipboard manager store every target.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

Status GtkApp::set_clipboard(ClipboardContent content) {
    return run_on_ui([&content]() { return offer_clipboard(std::move(content)); });
}

}  // namespace corvanta::shell::gtk
