#pragma once
// The live audio transcode: for one channel at a time the program fetches the stream itself and
// feeds it to ffmpeg, which copies the video, re-encodes the first audio track to stereo AAC and
// writes MPEG-TS; a loopback server hands that output to the player. A watchdog per session ends
// ffmpeg when it produces nothing, stalls or exits, and tells the pages why
// ("xt:audioproxy-error", once per session).
#include "vod/loopback_server.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app::process {
class Child;
}

namespace audio_proxy {

using Clock = std::chrono::steady_clock;
using vod_audio_proxy::Chunk;
using vod_audio_proxy::ChunkChannel;
using vod_audio_proxy::ClientSender;
using vod_audio_proxy::Notify;
using vod_audio_proxy::OwnedChild;

// A command failure; its text ("CLASS:…") reaches the page unchanged.
class ProxyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The session's time limits; the defaults are the product's.
struct Limits {
  std::chrono::seconds first_output{10};  // no byte from ffmpeg at all
  std::chrono::seconds stall{20};         // ffmpeg silent while no hand-over waits
  std::chrono::milliseconds poll{1000};   // the stall check's step
};

struct ResolvedFfmpeg {
  std::string path;
  std::string version;  // the first line of its -version output
  std::string source;   // "custom", "bundled" or "system"
};

struct Resolution {
  std::optional<ResolvedFfmpeg> ffmpeg;
  std::optional<std::string> custom_error;  // why the custom path was not used
};

struct CachedResolution {
  std::optional<std::string> custom_path;  // normalised
  ResolvedFfmpeg ffmpeg;
  std::optional<std::string> custom_error;
};

struct AudioSession {
  std::string id;

  std::mutex client_mu;
  std::shared_ptr<ClientSender> current_client;

  std::mutex tail_mu;
  std::deque<std::string> stderr_tail;

  std::mutex child_mu;
  std::optional<OwnedChild> child;
  std::shared_ptr<app::process::Child> process;  // the same child, only to kill it at exit
  Notify stop;

  std::atomic<bool> io_aborted{false};  // the fetch, output and stderr tasks
  std::atomic<bool> watchdog_aborted{false};
  std::atomic<bool> output_started{false};  // the first-output signal
  std::atomic<bool> output_done{false};     // its sender gone
  std::atomic<bool> stderr_done{false};

  std::mutex activity_mu;
  Clock::time_point last_output = Clock::now();

  std::atomic<bool> closed{false};
  std::atomic<bool> delivering{false};
};
using SessionPtr = std::shared_ptr<AudioSession>;

struct Sessions {
  std::mutex active_mu;
  SessionPtr active;
  std::mutex map_mu;
  std::map<std::string, SessionPtr, std::less<>> map;
  SessionPtr active_session();
};

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct ProbeSetup {
  std::vector<std::string> candidates;  // ffmpeg_candidates() in the program
  std::chrono::milliseconds timeout{2000};
};

struct AudioProxyState {
  AudioProxyState();
  explicit AudioProxyState(Limits limits, ProbeSetup probe);
  // Where "xt:audioproxy-error" goes (every window, in the program).
  void set_emitter(EmitFn emit);
  EmitFn emitter();

  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::mutex server_mu;
  std::shared_ptr<loopback::Server> server;
  std::mutex cache_mu;
  std::optional<CachedResolution> cache;
  std::mutex registration_permit;
  Limits limits;
  ProbeSetup probe;

 private:
  std::mutex emit_mu_;
  EmitFn emit_;
};

struct RegisterRequest {
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;  // a whole Authorization value
  std::optional<std::string> ffmpeg_path;
};

struct RegisterAudioTranscodeResponse {
  std::string session_id;
  std::string local_url;
};

// Blocking (probe, server start, process start); throws ProxyError with the command's text.
RegisterAudioTranscodeResponse register_audio_transcode(AudioProxyState& state, const RegisterRequest& request);
void unregister_audio_transcode(AudioProxyState& state, std::string_view session_id);
// {available, version, path, source, customError}. Blocking.
nlohmann::json audio_transcode_available(AudioProxyState& state, const std::optional<std::string>& custom_path,
                                         bool force);
// At exit: every session closed and its ffmpeg killed; nothing is sent.
void shutdown(AudioProxyState& state);

std::vector<std::string> build_ffmpeg_args();
// The sidecar beside the running executable, then "ffmpeg" from the search path.
std::vector<std::string> ffmpeg_candidates();
// The first line of `path -version`, or the error text ("NOT_FOUND:…", "TIMEOUT:…", "OTHER:…").
struct ProbeOutcome {
  bool ok = false;
  std::string text;
};
ProbeOutcome probe_ffmpeg(const std::string& path, std::chrono::milliseconds timeout);
Resolution resolve_with_cache(AudioProxyState& state, const std::optional<std::string>& custom_path, bool force);
std::string stderr_tail_suffix(AudioSession& session);

}  // namespace audio_proxy
