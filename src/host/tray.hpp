#pragma once
// The tray icon with its fixed menu, and close-to-tray: while the flag is on and a tray host
// is there to bring the window back, closing the main window only hides it.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {
class App;
}
namespace host {
class CommandTable;
}

namespace tray {

inline constexpr const char* kTarget = "app_lib::tray";
inline constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

struct CloseToTrayState {
  std::atomic<bool> enabled{true};
};

// The window operations the tray needs; each may throw, and failures are ignored.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual bool is_visible() = 0;
  virtual bool is_minimized() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
};

using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string label;
  std::string accelerator;
};
const std::vector<MenuEntry>& menu_entries();

enum class Action { None, ShowHide, Navigate, Quit };
struct Choice {
  Action action = Action::None;
  std::string route;
};
Choice menu_choice(std::string_view id);

// Hides a visible, unminimised window; otherwise brings it forward. Null: nothing.
void toggle_main_window(MainWindow* w);
// Brings the window forward (when there is one) and sends "xt:tray:navigate" with the route.
void navigate(MainWindow* w, const std::string& route, const Emit& emit);
// A close request of the main window; true keeps it open (hidden to tray). Hiding needs the
// flag and a tray host: without a host the window could never come back.
bool close_requested(bool enabled, bool host_present, MainWindow& w, const Emit& emit);

// Registers CloseToTrayState, builds the menu and the icon, and attaches the close handler.
// Throws when the menu or the image cannot be made; a missing tray is only a warning.
void install(app::App& app);

void register_commands(host::CommandTable& table);

}  // namespace tray
