#pragma once
// The layer's process module: "process:exit" {code} and "process:restart" (exit, then start the
// program again with the arguments and environment it was started with).
#include "app/app.hpp"

namespace app {
Module process_module(App& app);
}
