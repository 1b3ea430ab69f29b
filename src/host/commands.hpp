#pragma once
// The table of the program's named commands and their dispatch: the name is recognised by
// length, then bytes; arguments are decoded strictly (sync bodies on the GUI thread, async
// bodies inside their task); each call is settled exactly once.
#include "app/app.hpp"
#include "app/args.hpp"

#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

using nlohmann::json;

// A body's failure: the text reaches the page unchanged ("CLASS:message").
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandContext {
  app::App* app = nullptr;  // null in unit tests that need no application
  std::string window_label;
};

using SyncBody = std::function<json(const app::Args&, CommandContext&)>;
using AsyncBody = std::function<boost::asio::awaitable<json>(app::Args, CommandContext)>;

enum class Mode { Sync, Async };

// Every command the pages may name, grouped by the module that serves it.
inline constexpr std::array<std::string_view, 46> kCommandNames = {
    "compositing_state", "compositing_set", "set_close_to_tray", "resolve_explorer_path",
    "probe_manifest", "sniff_page", "cancel_sniff", "sniff_report", "sniff_report_drm",
    "warmup_start", "warmup_status", "warmup_ack", "warmup_read_staged", "warmup_cancel",
    "register_vod_proxy", "register_vod_proxy_file", "unregister_vod_proxy",
    "register_audio_transcode", "unregister_audio_transcode", "audio_transcode_available",
    "register_vod_audio_remux", "unregister_vod_audio_remux", "vod_audio_remux_available",
    "discover_external_players", "launch_external_player", "stop_external_player", "sandbox_runtime",
    "receiver_start", "receiver_stop", "receiver_status", "receiver_set_name", "receiver_regenerate_code",
    "receiver_revoke_device", "receiver_log_lines", "receiver_report_state", "receiver_discover",
    "receiver_firewall_status", "receiver_firewall_allow", "device_hostname",
    "updater_check_from", "updater_install", "is_store_build", "install_appx_package",
    "discord_set_activity", "discord_clear", "discord_disconnect",
};

// Index of `name` in kCommandNames, or -1; allocation-free.
int command_index(std::string_view name);

// Runs an async body: spawns it on a runtime. Tests substitute an io_context.
using Spawner = std::function<void(std::function<boost::asio::awaitable<void>()>)>;

class CommandTable {
 public:
  void add_sync(std::string_view name, SyncBody body);
  void add_async(std::string_view name, AsyncBody body);

  bool has_body(std::string_view name) const;
  std::optional<Mode> mode(std::string_view name) const;

  // Serves one call; false when the name has no body (the layer answers "not found").
  bool dispatch(std::string_view name, json args, app::ReplyPtr reply, CommandContext ctx,
                const Spawner& spawn) const;

 private:
  struct Entry {
    Mode mode = Mode::Sync;
    SyncBody sync;
    AsyncBody async;
  };
  std::array<std::optional<Entry>, kCommandNames.size()> entries_;
};

// The commands whose bodies exist, registered by each serving module.
CommandTable build_command_table();

// Registers the commands of every feature folder (src/<feature>/, each its own library with
// one register_commands). The build generates it from its list of feature folders.
void register_features(CommandTable& table);

}  // namespace host
