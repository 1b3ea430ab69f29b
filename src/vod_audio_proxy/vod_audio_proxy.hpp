#pragma once
// The VOD audio remux: for one on-demand item at a time ffmpeg reads the item from a chosen
// position, copies the first video stream, copies or re-encodes the chosen audio track and
// writes MPEG-TS, which a loopback server hands to the player. ffmpeg reads a remote item
// through the server's forward route, which adds the provider's user agent and Authorization
// and passes Range through so ffmpeg can reconnect. A watchdog per session ends ffmpeg on its
// time limits and tells the pages why ("xt:vodaudio-error").
#include "ffmpeg_session/ffmpeg_session.hpp"
#include "vod/http_range.hpp"
#include "vod/loopback_server.hpp"
#include "vod_audio_proxy/ffmpeg_probe.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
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

namespace vod_audio_proxy {

using ffmpeg_session::Clock;
using std::chrono::seconds;

// A command failure; its text ("CLASS:…") reaches the page unchanged.
class RemuxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The session's time limits; the defaults are the product's, tests shorten them.
struct Limits {
  seconds first_output{10};     // no byte from ffmpeg at all
  seconds stall{20};            // ffmpeg silent while nobody waits for a client
  seconds upstream_eof{15};     // a short upstream body ffmpeg did not recover from
  seconds no_client{120};       // output ready, nobody plays it
  seconds stalled_client{2700}; // the player stopped reading
  std::chrono::milliseconds poll{1000};  // the watchdog's polling step
};

using ffmpeg_session::Chunk;
using ffmpeg_session::ChunkChannel;
using ffmpeg_session::ClientSender;
using ffmpeg_session::EmitFn;
using ffmpeg_session::Notify;
using ffmpeg_session::OwnedChild;
using ffmpeg_session::stderr_tail_suffix;

// What ffmpeg writes: MPEG-TS for the player's transmuxing engine, or WebM for a picture that
// MPEG-TS cannot carry to the web view (VP8, VP9, AV1), fed to its own WebM demuxer.
enum class RemuxContainer { MpegTs, WebM };
// "mpegts" or "webm"; none for any other text.
std::optional<RemuxContainer> parse_container(std::string_view text);
// The live route's content type for the container.
std::string_view content_type_of(RemuxContainer container);

struct VodAudioSession : ffmpeg_session::Session {
  std::string source_url;
  RemuxContainer container = RemuxContainer::MpegTs;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;

  std::atomic<std::uint64_t> client_generation{0};  // the client-changed signal

  std::mutex upstream_mu;
  std::optional<std::pair<std::string, Clock::time_point>> pending_upstream_error;

  std::atomic<bool> client_timed_out{false};
  std::atomic<bool> client_stalled{false};
};
using SessionPtr = std::shared_ptr<VodAudioSession>;

// What the server's handlers share with the state.
using Sessions = ffmpeg_session::Registry<VodAudioSession>;

// Its emitter carries "xt:vodaudio-error"; set it before the first registration.
struct VodAudioProxyState : ffmpeg_session::EmitterSlot {
  VodAudioProxyState();
  explicit VodAudioProxyState(Limits limits, ProbeSetup probe_setup = {ffmpeg_candidates(), kListingTimeout});

  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::mutex server_mu;
  std::shared_ptr<loopback::Server> server;
  ProbeCache probe_cache;
  std::mutex registration_permit;
  Limits limits;
  ProbeSetup probe_setup;
};

struct RegisterRequest {
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;
  std::uint32_t audio_stream_index = 0;
  double start_seconds = 0;
  bool transcode_audio = false;
  std::optional<std::string> ffmpeg_path;
  RemuxContainer container = RemuxContainer::MpegTs;
};

struct RegisterVodAudioRemuxResponse {
  std::string session_id;
  std::string playback_url;
  std::string content_type;  // what the live route serves
};

struct VodAudioRemuxAvailability {
  bool available = false;
  bool custom_path_ignored = false;
};

// Blocking (probe, server start, process start); throws RemuxError with the command's text.
RegisterVodAudioRemuxResponse register_vod_audio_remux(VodAudioProxyState& state, const RegisterRequest& request);
void unregister_vod_audio_remux(VodAudioProxyState& state, std::string_view session_id);
VodAudioRemuxAvailability vod_audio_remux_available(VodAudioProxyState& state,
                                                    const std::optional<std::string>& ffmpeg_path);
// At exit: every session closed and its ffmpeg killed; nothing is sent.
void shutdown(VodAudioProxyState& state);

// `options` is what the chosen ffmpeg lists; an optional option it lacks is left out. The video
// is copied either way; transcoded audio becomes stereo AAC in MPEG-TS and stereo Opus in WebM.
std::vector<std::string> build_ffmpeg_args(const std::string& input, std::uint32_t audio_stream_index,
                                           bool transcode_audio, double start_seconds, const OptionList& options,
                                           RemuxContainer container = RemuxContainer::MpegTs);
// The shortest plain decimal that reads back to the same value ("30", "12.5").
std::string format_seconds(double value);
bool is_loopback_http(std::string_view url);

// URL and header pieces both ffmpeg proxies use.
struct ParsedUrl {
  std::string scheme, host;  // lower case
};
// The scheme and host of an absolute URL; throws RemuxError "OTHER:<parser's message>".
ParsedUrl parse_url(const std::string& url);
bool is_web_url(const std::string& url);  // an absolute http or https URL
// A Location resolved against the URL it came from; none when it does not parse.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);
// Printable ASCII or tab only.
bool header_text(std::string_view s);
std::optional<std::uint64_t> expected_forward_body_length(const http_range::Headers& headers);

// Pieces the tests drive directly.
// Starts the loopback server once and answers its port; throws RemuxError.
std::uint16_t ensure_server(VodAudioProxyState& state);
void set_current_client(VodAudioSession& session, std::shared_ptr<ClientSender> client);
void teardown_io(VodAudioSession& session);
void teardown_session(VodAudioSession& session);

}  // namespace vod_audio_proxy
