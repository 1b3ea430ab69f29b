#pragma once
// The built-in configuration the application layer is started with.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace app {

// A window for pages of the open web, kept apart from the program's own: a web context of its
// own with no stored website data and neither the internal nor the asset scheme, no command
// bridge and none of the internal pages' scripts. Its pages reach the native side only through
// `channel`, a message handler of its own that carries the commands named in `commands` and
// nothing else, through the gate like any call.
struct IsolatedPages {
  std::string start_url;              // the absolute http(s) address it opens
  std::string script;                 // run in the top frame at the start of every page load
  std::string channel;                // the message handler's name
  std::vector<std::string> commands;  // the only commands the channel carries
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // path inside the internal origin
  std::string title;
  double width = 800, height = 600, min_width = 0, min_height = 0;
  bool center = true, decorations = true, visible = true, resizable = true, focus = true, shadow = true;
  std::array<unsigned, 4> background{0, 0, 0, 255};
  // The main frame may show only internal pages; other addresses go to the system browser.
  bool internal_only = true;
  // Set for a window of remote pages (then `url` is unused and internal_only does not apply).
  std::optional<IsolatedPages> isolated;
};

struct AppConfig {
  std::string product_name, executable_name, version, identifier;
  std::string scheme, host;  // the internal origin
  std::vector<WindowConfig> windows;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
  // The asset protocol: its scheme and the path patterns it may serve.
  bool asset_enabled = false;
  std::string asset_scheme;
  std::vector<std::string> asset_scope;
  std::vector<std::string> icons;      // packaging icons, in order; the first is the window icon
  std::string ffmpeg_companion;        // installed beside the executable under this name

  // The update key is a setting; the shipped placeholder makes every update check fail.
  bool update_key_configured() const;

  std::string origin() const { return scheme + "://" + host; }

  // Throws on a missing or ill-typed field, naming it.
  static AppConfig parse(const nlohmann::json& j);
};

}  // namespace app
