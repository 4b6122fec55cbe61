#pragma once

#include "core/result.h"
#include "shell/clipboard.h"

namespace corvanta::shell::gtk {

// Takes the CLIPBOARD selection on the UI thread and serves each form of `content` under its MIME
// type until another owner takes it; a clipboard manager may keep it after the program ends.
Status offer_clipboard(ClipboardContent content);

}  // namespace corvanta::shell::gtk
