#pragma once
// The command bridge between a window's pages and the native side. Its own half runs in a
// script world of its own (kBridgeWorld), the only world that sees the message handler; the
// page's half gives page scripts `invoke` and `listen` and talks to it through DOM events.
#include "app/config.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace app {

class App;
class Window;

inline constexpr const char* kBridgeHandler = "xtBridge";
inline constexpr const char* kBridgeWorld = "tamo-bridge";

// The bridge world's script with this window's token filled in.
std::string bridge_script(std::string_view token);
// The page world's script.
std::string page_bridge_script();

// The script, run in the bridge's world, that hands one event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

// A content manager with the bridge (top frame of internal pages only) and the modules' page
// scripts, wired to App::invoke for `window`; the caller gets the one reference.
WebKitUserContentManager* make_content_manager(App& app, Window& window, std::string_view token,
                                               const std::vector<std::string>& page_scripts);

// A content manager for a window of remote pages: `pages.script` in the top frame and the
// message handler `pages.channel` (in the page's world: the pages there are no more trusted
// than the script), which passes the calls named in `pages.commands` to App::invoke as
// `window`'s and refuses every other one with the gate's text. No bridge, no page scripts.
WebKitUserContentManager* make_channel_content_manager(App& app, Window& window, const IsolatedPages& pages);

// One call as the bridge's world posts it: the token it holds and the page's JSON text
// {"cmd", "args"}. `valid` is false for anything malformed or unsigned.
struct BridgeMessage {
  bool valid = false;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};
BridgeMessage parse_bridge_message(std::string_view token_sent, std::string_view body, std::string_view token);
// One call as a report channel gets it: the JSON text {"cmd", "args"}, no token.
BridgeMessage parse_channel_message(std::string_view body);

}  // namespace app
