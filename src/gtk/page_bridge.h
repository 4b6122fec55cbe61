#pragma once

#include <webkit2/webkit2.h>

namespace corvanta::shell::gtk {

class GtkPageWindow;

// Serves one message of the page API from the page of `window`: a program command (handed to the
// command handler), an event subscription, or one of the window operations that the page
// permissions grant. Every message is answered exactly once, from whichever thread finishes it.
void handle_page_message(GtkPageWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace corvanta::shell::gtk
