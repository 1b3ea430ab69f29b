#pragma once
// The live audio transcode: for one channel at a time the program fetches the stream itself and
// feeds it to ffmpeg, which copies the video, re-encodes the first audio track to stereo AAC and
// writes MPEG-TS; a loopback server hands that output to the player. A watchdog per session ends
// ffmpeg when it produces nothing, stalls or exits, and tells the pages why
// ("xt:audioproxy-error", once per session).
#include "ffmpeg_session/ffmpeg_session.hpp"
#include "vod/loopback_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace audio_proxy {

using ffmpeg_session::Chunk;
using ffmpeg_session::ChunkChannel;
using ffmpeg_session::ClientSender;
using ffmpeg_session::Clock;
using ffmpeg_session::EmitFn;
using ffmpeg_session::Notify;
using ffmpeg_session::OwnedChild;
using ffmpeg_session::stderr_tail_suffix;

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

struct AudioSession : ffmpeg_session::Session {};
using SessionPtr = std::shared_ptr<AudioSession>;
using Sessions = ffmpeg_session::Registry<AudioSession>;

struct ProbeSetup {
  std::vector<std::string> candidates;  // ffmpeg_candidates() in the program
  std::chrono::milliseconds timeout{2000};
};

// Its emitter carries "xt:audioproxy-error".
struct AudioProxyState : ffmpeg_session::EmitterSlot {
  AudioProxyState();
  explicit AudioProxyState(Limits limits, ProbeSetup probe);

  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::mutex server_mu;
  std::shared_ptr<loopback::Server> server;
  std::mutex cache_mu;
  std::optional<CachedResolution> cache;
  std::mutex registration_permit;
  Limits limits;
  ProbeSetup probe;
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

}  // namespace audio_proxy
