#pragma once
// The VOD proxy: a loopback URL per registered on-demand file (remote, from a provider, or local),
// answered with the player's byte ranges; on the side it reads the file's Matroska head once per
// session ("xt:vodproxy-tracks") and turns the text subtitle blocks of the bytes it serves into
// cues ("xt:vodproxy-cues"), each cue once per session.
#include "vod/cluster_scanner.hpp"
#include "vod/loopback_server.hpp"
#include "vod/matroska.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <set>
#include <variant>
#include <vector>

namespace vod_proxy {

inline constexpr std::size_t kMaxSessions = 8;

// A command failure; its text ("OTHER:…") reaches the page unchanged.
class ProxyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeadContext {
  matroska::TextTrackMap tracks;
  std::uint64_t timestamp_scale = matroska::kDefaultTimestampScale;
};

// Written once by the head parse; read without a lock afterwards.
class HeadSlot {
 public:
  bool known() const { return ready_.load(std::memory_order_acquire); }
  // Only when known(): the head, or none when it could not be read.
  const std::optional<HeadContext>& value() const { return value_; }
  void set(std::optional<HeadContext> v);

 private:
  std::once_flag once_;
  std::optional<HeadContext> value_;
  std::atomic<bool> ready_{false};
};

struct RemoteSource {
  std::string url;
  std::optional<std::string> user_agent;
};
struct LocalSource {
  std::filesystem::path path;
};

using CueKey = std::tuple<std::uint64_t, std::uint64_t, std::size_t>;

struct VodSession {
  std::string id;
  std::variant<RemoteSource, LocalSource> source;
  std::chrono::steady_clock::time_point created;
  HeadSlot head;
  std::mutex seen_mu;
  std::set<CueKey> seen;
};

// Where the proxy's events go: every window of the application, in the program.
class VodProxyEvents {
 public:
  virtual ~VodProxyEvents() = default;
  virtual void tracks(const nlohmann::json& payload) = 0;
  virtual void cues(const nlohmann::json& payload) = 0;
};

struct ServerHandle {
  std::uint16_t port = 0;
  std::shared_ptr<loopback::Server> server;
};

using SessionMap = std::map<std::string, std::shared_ptr<VodSession>, std::less<>>;

// Background tasks of the proxy (head parses), joined when the state goes; finished ones are
// joined as new ones start, so their threads never pile up.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();
  void spawn(std::function<void()> task);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Task> tasks_;
};

struct VodProxyState {
  // Made at start-up, before any thread fetches (the HTTP library's global set-up is not
  // safe to race).
  explicit VodProxyState(std::shared_ptr<VodProxyEvents> sink);
  std::mutex sessions_mu;
  SessionMap sessions;
  std::mutex server_mu;
  std::optional<ServerHandle> server;
  std::shared_ptr<VodProxyEvents> events;
  TaskGroup tasks;  // last: joined before the rest goes
};

struct RegisterVodProxyResponse {
  std::string session_id;
  std::string proxy_url;
};

// Both register a session (evicting the oldest beyond 8) and start its head parse; they throw
// ProxyError with the command's error text.
RegisterVodProxyResponse register_remote(const std::shared_ptr<VodProxyState>& state, const std::string& url,
                                         std::optional<std::string> user_agent);
RegisterVodProxyResponse register_local(const std::shared_ptr<VodProxyState>& state, const std::string& path,
                                        const std::optional<std::string>& extra_allowed_root,
                                        std::vector<std::filesystem::path> roots);
void unregister_vod_proxy(VodProxyState& state, std::string_view session_id);

// The roots a local file may lie under: each given folder made canonical when possible.
std::vector<std::filesystem::path> local_file_allowed_roots(const std::vector<std::filesystem::path>& folders);
std::optional<std::filesystem::path> canonicalize_allowed_root(const std::string& root);

// The tracks event's two arrays.
nlohmann::json subtitle_tracks_payload(const std::vector<matroska::MkvTrack>& tracks);
nlohmann::json audio_tracks_payload(const std::vector<matroska::MkvTrack>& tracks);

// One response body's subtitle scan.
class TeeState {
 public:
  static constexpr std::size_t kMaxPreHead = 16 * 1024 * 1024;
  explicit TeeState(std::shared_ptr<VodSession> session);
  std::vector<matroska::ScannedCue> process(matroska::Bytes chunk);
  bool disabled() const { return disabled_; }

 private:
  std::shared_ptr<VodSession> session_;
  std::optional<matroska::ClusterScanner> scanner_;
  std::optional<std::vector<std::uint8_t>> pre_head_;
  bool disabled_ = false;
};

CueKey cue_dedupe_key(const matroska::ScannedCue& cue);
void emit_cues(VodSession& session, VodProxyEvents& events, const std::vector<matroska::ScannedCue>& cues);

}  // namespace vod_proxy
