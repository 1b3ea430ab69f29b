#pragma once
// The layer's modules that reach the desktop: clipboard ("clipboard-manager:*", write only),
// opener ("opener:*": default handlers, reveal in the file manager) and dialogs ("dialog:*":
// GtkFileChooserNative and message boxes; picks grow the file and asset scopes for the run).
#include "app/app.hpp"

namespace app::modules {
Module clipboard_module(App& app);
Module opener_module(App& app);
Module dialog_module(App& app);
}  // namespace app::modules
