#pragma once
// Starting mpv and VLC for the pages: checking and finding their executables, handing a new
// stream to a player started before (mpv over its JSON IPC socket, VLC through its
// one-instance option), following every launched player until it ends, and telling the pages
// when the reusable one has gone. Players are independent: never waited for, never killed.
#include "app/app.hpp"
#include "app/modules/child_process.hpp"
#include "app/permit.hpp"
#include "host/commands.hpp"
#include "host/startup.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace external_player {

using nlohmann::json;

// The instance new streams of one kind go to; `endpoint` is mpv's IPC socket ("" for VLC).
struct Slot {
  std::string endpoint;
  uint32_t pid = 0;
  std::shared_ptr<app::process::Child> child;  // the pidfd the liveness checks ask
};

struct ExternalPlayerState {
  std::mutex slots_mu;
  std::map<std::string, Slot> slots;
  std::mutex locks_mu;
  std::map<std::string, std::shared_ptr<app::OnePermit>> launch_locks;
  std::mutex generations_mu;
  std::map<std::string, uint64_t> generations;
  std::mutex watched_mu;
  std::map<std::string, uint32_t> watched;
};

struct ReuseConfig {
  std::string kind;
  bool enabled = false;
  std::string url;
};

struct DiscoveredPlayers {
  std::vector<std::string> mpv, vlc;
};

// What the launch step needs from the program; tests give their own.
struct Env {
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking = nullptr;
  std::function<void(const std::string& event, const json& payload)> emit;
  std::chrono::milliseconds watch_interval{2000};
};

inline constexpr std::chrono::milliseconds kDetectTimeout{2000};
inline constexpr std::chrono::milliseconds kDetectPoll{25};
inline constexpr std::chrono::seconds kOrphanSocketAge{3600};

// Accepts a process argument without NUL, line feed or carriage return; else throws
// host::CommandError "OTHER:<name> contains NUL byte" / "… contains newline".
void validate_arg(std::string_view value, std::string_view name);
// "NOT_FOUND:" / "PERMISSION:" / "OTHER:" + the system's text.
std::string classify_io_error(const std::error_code& ec);

// The media argument of a launch is the last one: it must not read as an option, and "--"
// before it ends the player's option parsing whatever the text is.
std::vector<std::string> guard_media_arg(std::vector<std::string> args);

std::vector<std::string> augment_mpv_args(std::vector<std::string> args, const std::string& endpoint);
std::vector<std::string> augment_vlc_args(std::vector<std::string> args);
// The rest after `prefix` of the first argument beginning with it.
std::optional<std::string> extract_arg(const std::vector<std::string>& args, std::string_view prefix);

// Blocking pieces, run on the blocking pool.
json spawn_detect(const std::string& path, std::vector<std::string> args,
                  std::chrono::milliseconds timeout = kDetectTimeout);
json check_path_exists(const std::string& path);
std::shared_ptr<app::process::Child> spawn_launch_inner(const std::string& path, const std::vector<std::string>& args);

std::string pick_mpv_endpoint();

std::vector<std::string> linux_static_candidates(const std::string& name, const std::optional<std::string>& home);
std::vector<std::string> build_path_candidates(const std::string& name, const std::optional<std::string>& path_env);
std::vector<std::string> dedupe_preserve_order(std::vector<std::string> list);
DiscoveredPlayers discover_external_players_sync(const std::optional<std::string>& path_env,
                                                 const std::optional<std::string>& home);
DiscoveredPlayers discover_external_players_sync();  // from PATH and HOME

// "snap", "flatpak" or none, from what the process sees.
struct SandboxProbe {
  std::optional<std::filesystem::path> exe;
  std::function<std::optional<std::string>(const char*)> getenv;
  bool flatpak_info = false;
};
std::optional<std::string> sandbox_kind_from(const SandboxProbe& probe);
std::optional<std::string> sandbox_runtime_kind();
// The page script "window.__XT_SANDBOX__ = …;" and the module that carries it.
std::string sandbox_bootstrap_script(const std::optional<std::string>& kind);
app::Module sandbox_bootstrap_plugin();

// Deletes this program's mpv sockets older than an hour; every failure is skipped.
void sweep_orphan_mpv_sockets(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
void sweep_orphan_mpv_sockets();

// The command bodies.
boost::asio::awaitable<json> launch(ExternalPlayerState& state, const Env& env, std::string path,
                                    std::vector<std::string> args, std::string mode, std::optional<ReuseConfig> reuse);
boost::asio::awaitable<bool> stop(ExternalPlayerState& state, const Env& env, std::string kind);
void watch_for_exit(ExternalPlayerState& state, const Env& env, const std::string& kind,
                    std::shared_ptr<app::process::Child> child);

void register_commands(host::CommandTable& table);

}  // namespace external_player
