#pragma once
// The VOD audio remux: for one on-demand item at a time ffmpeg reads the item from a chosen
// position, copies the first video stream, copies or re-encodes the chosen audio track and
// writes MPEG-TS, which a loopback server hands to the player. ffmpeg reads a remote item
// through the server's forward route, which adds the provider's user agent and Authorization
// and passes Range through so ffmpeg can reconnect. A watchdog per session ends ffmpeg on its
// time limits and tells the pages why ("xt:vodaudio-error").
#include "vod/http_range.hpp"
#include "vod/loopback_server.hpp"
#include "vod_audio_proxy/ffmpeg_probe.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

namespace vod_audio_proxy {

using Clock = std::chrono::steady_clock;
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

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// A bounded queue of chunks from the output task to one live response. The sending end closes
// it when the last owner of the ClientSender lets go; the receiving end when the response ends.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}
  enum class Push { Taken, Closed, Full };
  // Waits up to `wait` for room.
  Push push(const Chunk& chunk, std::chrono::milliseconds wait);
  // A chunk, or none after `wait` or at the end (ended() tells which).
  std::optional<Chunk> pop(std::chrono::milliseconds wait);
  bool ended() const;
  void close_sender();
  void close_receiver();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  std::size_t capacity_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

struct ClientSender {
  explicit ClientSender(std::shared_ptr<ChunkChannel> c) : channel(std::move(c)) {}
  ~ClientSender() { channel->close_sender(); }
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;
  std::shared_ptr<ChunkChannel> channel;
};

// One pending wake-up is kept when nobody waits.
class Notify {
 public:
  void notify();
  bool wait_for(std::chrono::milliseconds d);  // true when woken (the wake-up is consumed)

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// The ffmpeg child of a session: killed (and reaped in the background) when its owner drops it.
class OwnedChild {
 public:
  explicit OwnedChild(std::shared_ptr<app::process::Child> c) : child_(std::move(c)) {}
  OwnedChild(OwnedChild&&) = default;
  OwnedChild& operator=(OwnedChild&&) = default;
  ~OwnedChild();
  app::process::Child& operator*() const { return *child_; }
  app::process::Child* operator->() const { return child_.get(); }
  std::shared_ptr<app::process::Child> release() { return std::move(child_); }

 private:
  std::shared_ptr<app::process::Child> child_;
};

struct VodAudioSession {
  std::string id;
  std::string source_url;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;

  std::mutex client_mu;
  std::shared_ptr<ClientSender> current_client;
  std::atomic<std::uint64_t> client_generation{0};  // the client-changed signal

  std::mutex tail_mu;
  std::deque<std::string> stderr_tail;

  std::mutex child_mu;
  std::optional<OwnedChild> child;
  std::shared_ptr<app::process::Child> process;  // the same child, only to kill it at exit
  Notify stop;

  std::atomic<bool> io_aborted{false};        // the output and stderr tasks
  std::atomic<bool> watchdog_aborted{false};
  std::atomic<bool> output_started{false};    // the first-output signal
  std::atomic<bool> output_done{false};       // stdout read to its end
  std::atomic<bool> stderr_done{false};

  std::mutex activity_mu;
  Clock::time_point last_output = Clock::now();
  std::mutex upstream_mu;
  std::optional<std::pair<std::string, Clock::time_point>> pending_upstream_error;

  std::atomic<bool> closed{false};
  std::atomic<bool> client_timed_out{false};
  std::atomic<bool> delivering{false};
  std::atomic<bool> client_stalled{false};
};
using SessionPtr = std::shared_ptr<VodAudioSession>;

// What the server's handlers share with the state.
struct Sessions {
  std::mutex active_mu;
  SessionPtr active;
  std::mutex map_mu;
  std::map<std::string, SessionPtr, std::less<>> map;
  SessionPtr active_session();
  SessionPtr find(std::string_view id);
};

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

struct VodAudioProxyState {
  VodAudioProxyState();
  explicit VodAudioProxyState(Limits limits, ProbeSetup probe_setup = {ffmpeg_candidates(), kListingTimeout});
  // Where "xt:vodaudio-error" goes (every window, in the program); set before the first
  // registration.
  void set_emitter(EmitFn emit);
  EmitFn emitter();

  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::mutex server_mu;
  std::shared_ptr<loopback::Server> server;
  ProbeCache probe_cache;
  std::mutex registration_permit;
  Limits limits;
  ProbeSetup probe_setup;

 private:
  std::mutex emit_mu_;
  EmitFn emit_;
};

struct RegisterRequest {
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;
  std::uint32_t audio_stream_index = 0;
  double start_seconds = 0;
  bool transcode_audio = false;
  std::optional<std::string> ffmpeg_path;
};

struct RegisterVodAudioRemuxResponse {
  std::string session_id;
  std::string playback_url;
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

// `options` is what the chosen ffmpeg lists; an optional option it lacks is left out.
std::vector<std::string> build_ffmpeg_args(const std::string& input, std::uint32_t audio_stream_index,
                                           bool transcode_audio, double start_seconds, const OptionList& options);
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
std::string stderr_tail_suffix(VodAudioSession& session);

// Pieces the tests drive directly.
// Starts the loopback server once and answers its port; throws RemuxError.
std::uint16_t ensure_server(VodAudioProxyState& state);
void set_current_client(VodAudioSession& session, std::shared_ptr<ClientSender> client);
void teardown_io(VodAudioSession& session);
void teardown_session(VodAudioSession& session);

}  // namespace vod_audio_proxy
