#pragma once
// The layer's window-state module: size, position, maximized, decorations and fullscreen of
// every window (never visibility) in ".window-state.json" of the configuration directory,
// restored when the windows exist and saved when the application exits.
#include "app/app.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace app {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false, fullscreen = false, decorated = true;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// Entries that are not well formed are skipped; an unreadable file gives no entries.
WindowStates parse_window_states(const std::string& text);
std::string dump_window_states(const WindowStates& states);

// The saved states, read at start. A save that a killed run left unfinished is removed first
// (only this file's own temporaries, never one a live writer holds).
WindowStates load_window_states(const std::filesystem::path& file);

Module window_state_module(App& app, std::filesystem::path file);

}  // namespace app
