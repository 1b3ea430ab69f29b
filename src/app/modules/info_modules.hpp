#pragma once
// Small modules of the layer: application information ("app:*"), events between pages
// ("event:*") and paths ("path:*").
#include "app/app.hpp"

#include <string>
#include <vector>

namespace app::modules {
Module app_module(App& app);
Module event_module(App& app);
Module path_module(App& app);

// The directory a page names ("AppData", "Download", ...); nothing for an unknown name.
std::optional<std::filesystem::path> named_directory(const AppDirs& dirs, std::string_view name);
}  // namespace app::modules
