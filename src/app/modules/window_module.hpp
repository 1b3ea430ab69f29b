#pragma once
// The layer's window module ("window:*"), always acting on the calling window, and the
// "window:resized" event sent to a window's page after its inner size changes.
#include "app/app.hpp"

namespace app::modules {
Module window_module(App& app);
}
