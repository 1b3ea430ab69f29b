#pragma once
// The layer's file module ("fs:*"): every path is canonicalised and tested against the file
// scope (or a dialog pick) before it is touched; bytes travel as base64.
#include "app/app.hpp"

namespace app::modules {
Module fs_module(App& app);
}
