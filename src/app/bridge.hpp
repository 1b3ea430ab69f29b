#pragma once
// The command bridge between a window's pages and the native side.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace app {

class App;
class Window;

inline constexpr const char* kBridgeHandler = "xtBridge";

// The page-side script with this window's token filled in.
std::string bridge_script(std::string_view token);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view token, std::string_view event, const nlohmann::json& payload);

// A content manager with the bridge (top frame of internal pages only) and the modules' page
// scripts, wired to App::invoke for `window`.
WebKitUserContentManager* make_content_manager(App& app, Window& window, std::string_view token,
                                               const std::vector<std::string>& page_scripts);

// The parsed form of one bridge message; `valid` is false for anything malformed or unsigned.
struct BridgeMessage {
  bool valid = false;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};
BridgeMessage parse_bridge_message(std::string_view text, std::string_view token);

}  // namespace app
