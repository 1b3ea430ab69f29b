/*
 * Remuxes an on-demand item through an ffmpeg child and serves the result from a loopback HTTP
 * server. Registering ends the active session, finds an ffmpeg, spawns it and starts the tasks
 * that move its output, collect its stderr and watch over it. A remote item reaches ffmpeg through
 * the /forward/ route, where curl fetches it, and a loopback item is read directly; the player
 * reads /live/. These threads meet in VodAudioSession: closed, io_aborted and watchdog_aborted
 * tell them to stop, and client_generation tells the output thread that the client may have
 * changed.
 */
#include "vod_audio_proxy/vod_audio_proxy.hpp"

#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/modules/child_process.hpp"
#include "warmup/warmup.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace vod_audio_proxy {

// CURLU_NON_SUPPORT_SCHEME lets schemes curl cannot fetch parse as well, so callers decide which
// ones to accept. A part the URL lacks stays empty. Scheme and host come back in lower case, so
// callers can compare them with plain ==. Text that does not parse throws RemuxError.
ParsedUrl parse_url(const std::string& url) {
  CURLU* u = curl_url();
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    throw RemuxError(std::string("OTHER:") + curl_url_strerror(rc));
  }
  ParsedUrl out;
  char* part = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.scheme = part;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) out.host = part;
  curl_free(part);
  curl_url_cleanup(u);
  for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


// Accepts tab and printable ASCII, and an empty value too. One control byte or one byte above 0x7E
// rejects the whole value, so a Range copied into an outgoing header cannot carry a line break.
// Both callers treat a rejected Range as if none had been sent.
bool header_text(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// A URL that does not parse counts as not being a web URL; the exception stops here.
bool is_web_url(const std::string& url) {
  try {
    const auto p = parse_url(url);
    return p.scheme == "http" || p.scheme == "https";
  } catch (const RemuxError&) {
    return false;
  }
}

// Setting a second URL on a handle that already holds one resolves it against the first: with a
// base path of /a/b, the location c gives /a/c, and an absolute location replaces the base.
// Returns nothing when either one does not parse.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

constexpr const char* kLog = "tamo_iptv::vod_audio_proxy";
// The size of one read, so a chunk holds at most 64 KiB.
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kChannelCapacity = 256;
constexpr unsigned kMaxRedirects = 5;
constexpr const char* kErrorEvent = "xt:vodaudio-error";

using ffmpeg_session::kill_and_wait;
using ffmpeg_session::kStep;
using ffmpeg_session::spawn_stderr_task;
using ffmpeg_session::mark_activity;
using ffmpeg_session::whole_seconds;

void warn(const std::string& message) { app::log::warn(kLog, "[vod-audio-proxy] " + message); }


bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first header with this name wins, whatever its case. The value is copied out.
std::optional<std::string> header_of(const http_range::Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Called on the output thread, which emits no event itself: the flags are set before the notify,
// so the watchdog it wakes finds them and sends the timeout error.
void stop_after_client_disconnect(VodAudioSession& s) {
  {
    std::lock_guard lock(s.client_mu);
    s.current_client.reset();
  }
  s.delivering = false;
  s.closed = true;
  s.client_timed_out = true;
  s.stop.notify();
  ++s.client_generation;
}

// Hands one chunk to whichever client is current, following client changes; gives up on a
// missing or stalled client after the session's limits (which closes the session).
void send_to_current_client_with_timeouts(VodAudioSession& s, const Chunk& chunk, const Limits& limits) {
  for (;;) {
    if (s.closed || s.io_aborted) {
      s.delivering = false;
      return;
    }
    // The generation is read before the client because set_current_client writes them in the
    // opposite order. A switch between the two reads then shows up as a changed generation and
    // costs one more turn at most. Read the other way round, the loop could wait out its limit on
    // a client that has already been replaced.
    const std::uint64_t generation = s.client_generation.load();
    std::shared_ptr<ClientSender> client;
    {
      std::lock_guard lock(s.client_mu);
      client = s.current_client;
    }
    // Stays set while waiting for a client as well. The watchdog reads it so that silence caused
    // by the player is not blamed on the upstream.
    s.delivering = true;
    if (client) {
      // The limit starts anew on each turn of the outer loop, so a new client gets the full time.
      const auto deadline = Clock::now() + limits.stalled_client;
      bool repeat = false;
      while (!repeat) {
        if (s.io_aborted || s.closed) {
          s.delivering = false;
          return;
        }
        const auto r = client->channel->push(chunk, kStep);
        if (r == ChunkChannel::Push::Taken) {
          s.delivering = false;
          // The client may have been replaced during the push, and then the chunk went into the
          // old channel. Only if the same client is still current is the chunk done with; if none
          // is current, it waits here for the next one.
          std::lock_guard lock(s.client_mu);
          if (s.current_client == client) return;
          repeat = true;  // the new client gets it as well
        } else if (r == ChunkChannel::Push::Closed) {
          s.delivering = false;
          std::lock_guard lock(s.client_mu);
          // A newer client may already be in place and must not be removed along with the closed
          // one.
          if (s.current_client == client) s.current_client.reset();
          repeat = true;
        } else if (s.client_generation.load() != generation) {
          repeat = true;
        } else if (Clock::now() >= deadline) {
          s.client_stalled = true;
          client.reset();
          stop_after_client_disconnect(s);
          return;
        }
      }
    } else {
      // closed is not tested inside this wait. Whoever closes the session also raises
      // client_generation, which ends the wait, and the check at the top of the outer loop then
      // returns.
      const auto deadline = Clock::now() + limits.no_client;
      while (s.client_generation.load() == generation) {
        if (s.io_aborted) {
          s.delivering = false;
          return;
        }
        if (Clock::now() >= deadline) {
          stop_after_client_disconnect(s);
          return;
        }
        std::this_thread::sleep_for(kStep);
      }
    }
  }
}

// The thread is detached and holds its own SessionPtr, so the session outlives its removal from
// the table until reading ends. EAGAIN and EINTR are retried; end of file or another read error
// ends the loop.
void spawn_output_task(SessionPtr s, app::UniqueFd out, Limits limits) {
  std::thread([s = std::move(s), out = std::move(out), limits]() mutable {
    std::vector<std::uint8_t> buf(kReadBuffer);
    while (ffmpeg_session::wait_ready(out.get(), POLLIN, s->io_aborted)) {
      const ssize_t n = ::read(out.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      s->output_started = true;
      mark_activity(*s);
      // Shared and const, so the same bytes can go to a second client without another copy.
      auto chunk = std::make_shared<const std::vector<std::uint8_t>>(buf.begin(), buf.begin() + n);
      send_to_current_client_with_timeouts(*s, chunk, limits);
    }
    // Set on every way out of the loop, because after a clean exit of ffmpeg the watchdog waits
    // for it before it closes the session.
    s->output_done = true;
    s->stop.notify();  // the watchdog may be waiting for the end of the output
  }).detach();
}

// Watchdog ----------------------------------------------------------------------------------

void finish_with_error(const EmitFn& emit, VodAudioSession& s, const std::string& detail) {
  const bool was_closed = s.closed.exchange(true);
  teardown_io(s);
  if (!was_closed) ffmpeg_session::send_error(emit, kErrorEvent, s, detail);
}

// A stalled client and a missing one both set client_timed_out; only the stalled one sets
// client_stalled as well, and that picks the wording. Does nothing when the session ended for
// another reason.
void emit_client_timeout_if_disconnected(const EmitFn& emit, VodAudioSession& s, const Limits& limits) {
  if (!s.client_timed_out) return;
  const std::string detail =
      s.client_stalled
          ? fmt::format("TIMEOUT:playback client stopped reading for {}s{}", limits.stalled_client.count(),
                        stderr_tail_suffix(s))
          : fmt::format("TIMEOUT:no playback client for {}s{}", limits.no_client.count(), stderr_tail_suffix(s));
  ffmpeg_session::send_error(emit, kErrorEvent, s, detail);
}

// Owns the ffmpeg child from here on, and returns at once if a teardown has already dropped it.
// Each turn looks at the child's exit, then at the output limits, then at a pending upstream
// error, and last waits one step for a stop signal. Each way out sends at most one error event.
void run_watchdog(EmitFn emit, SessionPtr session, Limits limits) {
  VodAudioSession& s = *session;
  std::optional<OwnedChild> owned = ffmpeg_session::take_child(s);
  if (!owned) return;
  app::process::Child& child = **owned;
  ffmpeg_session::OutputWatch watch(limits.first_output, limits.stall, limits.poll);

  for (;;) {
    if (s.watchdog_aborted) return;  // dropping the child kills it
    if (child.exited()) {
      if (ffmpeg_session::reap_exited(child, s)) {
        // The end of the item: what ffmpeg wrote last still reaches the player.
        while (!s.output_done && !s.closed && !s.watchdog_aborted) s.stop.wait_for(kStep);
        if (s.watchdog_aborted) return;
        // Must come after the wait for output_done: teardown_io sets io_aborted, which makes the
        // output thread drop the chunk it is still delivering.
        teardown_io(s);
        emit_client_timeout_if_disconnected(emit, s, limits);
      } else {
        finish_with_error(emit, s, ffmpeg_session::exit_detail(child, s));
      }
      return;
    }
    const auto step = watch.step(s);
    if (step.failure) {
      kill_and_wait(child);
      finish_with_error(emit, s, *step.failure);
      return;
    }
    if (step.polled) {
      const auto now = step.now;
      const long silent = step.silent;
      // A short upstream body alone is no failure, since ffmpeg may reconnect and its next data
      // clears the error. It counts only once it has been pending for upstream_eof seconds.
      std::optional<std::string> upstream;
      {
        std::lock_guard lock(s.upstream_mu);
        if (s.pending_upstream_error &&
            whole_seconds(now - s.pending_upstream_error->second) >= limits.upstream_eof.count())
          upstream = s.pending_upstream_error->first;
      }
      // The output must have been silent as well, with no chunk waiting on the player. silent is a
      // whole number, so with a limit of 10 seconds, 9 does not pass the test and 10 does.
      if (upstream && !s.delivering && silent > limits.upstream_eof.count() - 1) {
        kill_and_wait(child);
        finish_with_error(emit, s, *upstream + stderr_tail_suffix(s));
        return;
      }
    }
    // A wake without either flag, such as the one at the end of the output, just starts the next
    // turn, which sees whether the child has exited.
    if (s.stop.wait_for(kStep) && (s.closed || s.watchdog_aborted)) {
      if (s.watchdog_aborted) return;
      kill_and_wait(child);
      teardown_io(s);
      emit_client_timeout_if_disconnected(emit, s, limits);
      return;
    }
  }
}

// Routes ------------------------------------------------------------------------------------

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Serves the active session only, so the address of a replaced session gets 404. The stream exists
// once and cannot be rewound: a Range starting at 0, or one without a readable start, is served
// from wherever the output now is, while a start of 500 gets 416.
void handle_live(Sessions& sessions, std::string_view id, const loopback::Request& req, loopback::Responder& out) {
  if (const auto r = req.header("range"); r && header_text(*r)) {
    const auto start = http_range::range_request_start(*r);
    if (start && *start != 0) {
      out.send_text(416, "resuming mid-stream is not supported");
      return;
    }
  }
  const SessionPtr s = sessions.active_session();
  if (!s || s->id != id) {
    out.send_text(404, "unknown session");
    return;
  }
  if (s->closed) {
    out.send_text(404, "session is no longer active");
    return;
  }
  const std::vector<std::pair<std::string, std::string>> head = {
      {"content-type", std::string(content_type_of(s->container))}, {"access-control-allow-origin", "*"}};
  // Answered before a channel is made, so a HEAD request does not push out the client that is
  // playing.
  if (req.method == "HEAD") {
    out.send_head(200, head);
    return;
  }
  auto channel = std::make_shared<ChunkChannel>(kChannelCapacity);
  {
    // The sender lives only in this block. Afterwards the session holds it and this thread keeps
    // just the channel, so replacing the client is not held back by a reference here.
    auto sender = std::make_shared<ClientSender>(channel);
    set_current_client(*s, sender);
    // The session may have closed since the check above, after its teardown had already removed
    // the current client. Nobody would then remove this new one, so it is taken back here, unless
    // yet another client has replaced it.
    if (s->closed) {
      {
        std::lock_guard lock(s->client_mu);
        if (s->current_client == sender) s->current_client.reset();
      }
      sender.reset();
      channel->close_receiver();
      out.send_text(404, "session is no longer active");
      return;
    }
  }
  if (out.send_head(200, head)) {
    for (;;) {
      auto chunk = channel->pop(std::chrono::milliseconds(200));
      if (!chunk) {
        // An empty pop may only mean that nothing arrived within 200 ms; the response ends only
        // when the channel has ended.
        if (channel->ended()) break;
        continue;
      }
      if (!out.send_body(**chunk)) break;
    }
  }
  // Tells the output thread, whose next push returns Closed, that this player is gone. It then
  // drops the client and waits for another one.
  channel->close_receiver();
}

void handle_live_options(const loopback::Request&, loopback::Responder& out) {
  out.send_head(204, {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "GET, OPTIONS"},
                      {"content-length", "0"}});
}

// The upstream body handed to ffmpeg, counted: a body that ends short of its length becomes the
// session's pending upstream error; any data of a later request clears it.
struct DeliveryTrackedStream {
  SessionPtr session;
  // Empty when the upstream gave no readable length; a short body then goes unnoticed.
  std::optional<std::uint64_t> expected;
  std::uint64_t delivered = 0;
  bool first_seen = false;
  bool finished = false;

  void chunk(std::size_t n) {
    if (finished) return;
    delivered += n;
    // Only the first chunk of a request takes the lock; later ones are just counted.
    if (!first_seen) {
      first_seen = true;
      std::lock_guard lock(session->upstream_mu);
      session->pending_upstream_error.reset();
    }
  }
  // With 1000 bytes expected and 600 delivered, it stores an error reading "at 600/1000 bytes"
  // with the current time, from which the watchdog measures its age. A full body stores nothing,
  // and a second call does nothing.
  void end() {
    if (finished) return;
    finished = true;
    if (expected && delivered < *expected) {
      std::lock_guard lock(session->upstream_mu);
      session->pending_upstream_error.emplace(
          fmt::format("OTHER:upstream stream ended prematurely at {}/{} bytes", delivered, *expected), Clock::now());
    }
  }
};

// Receives curl's callbacks for one request. Returning less than the size offered makes curl abort
// the transfer with an error, so the flags record why it was stopped.
struct UpstreamTransfer {
  int status = 0;
  http_range::Headers headers;
  bool head_done = false;
  bool redirect = false;
  std::optional<std::string> location;
  std::function<bool(int, const http_range::Headers&)> on_head;  // false stops the transfer
  std::function<bool(const std::uint8_t*, std::size_t)> on_data;  // false stops the transfer
  bool stopped = false;

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<UpstreamTransfer*>(user);
    // Lines are gathered until the head is complete; only then is the status acted on.
    if (!http_range::read_head_line({data, size * n}, t->status, t->headers)) return size * n;
    if (t->status >= 100 && t->status < 200) return size * n;  // an interim answer
    t->head_done = true;
    const bool redirect_status =
        t->status == 301 || t->status == 302 || t->status == 303 || t->status == 307 || t->status == 308;
    // A redirect status without a Location is passed on as an ordinary answer.
    if (redirect_status && (t->location = header_of(t->headers, "location"))) {
      t->redirect = true;
      return 0;  // the body of a redirect is of no use
    }
    if (!t->on_head(t->status, t->headers)) {
      t->stopped = true;
      return 0;
    }
    return size * n;
  }
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<UpstreamTransfer*>(user);
    if (!t->on_data(reinterpret_cast<const std::uint8_t*>(data), size * n)) {
      t->stopped = true;
      return 0;
    }
    return size * n;
  }
};

void handle_forward(Sessions& sessions, std::string_view token, const loopback::Request& req,
                    loopback::Responder& out) {
  // Looks through the registered sessions, not just the active one, because ffmpeg can ask for its
  // input before registration has made the session active.
  const SessionPtr s = sessions.find(token);
  if (!s) {
    out.send_text(404, "unknown session");
    return;
  }
  std::optional<std::string> range;
  std::optional<std::uint64_t> start;
  if (const auto r = req.header("range"); r && header_text(*r)) {
    range = std::string(*r);
    // The Range goes upstream unchanged; its start is kept only to check the answer against.
    start = http_range::range_request_start(*r);
  }

  DeliveryTrackedStream tracked{s, std::nullopt};
  bool mismatch = false;
  bool client_gone = false;
  std::string url = s->source_url;
  for (unsigned redirects = 0;; ++redirects) {
    // Checked on every hop, because resolve_location also accepts other schemes.
    if (!is_web_url(url)) {
      warn("upstream request failed: a redirect left http and https");
      out.send_text(502, "upstream request failed");
      return;
    }
    CURL* c = curl_easy_init();
    if (!c) {
      warn("upstream request failed: no HTTP client");
      out.send_text(502, "upstream request failed");
      return;
    }
    // Built anew for each hop, because whether the credentials may be sent depends on where that
    // hop goes.
    curl_slist* headers = nullptr;
    if (range) headers = curl_slist_append(headers, ("Range: " + *range).c_str());
    if (s->user_agent) headers = curl_slist_append(headers, ("User-Agent: " + *s->user_agent).c_str());
    // The provider's credentials go only where the item was registered.
    if (s->authorization && warmup::is_same_origin(url, s->source_url))
      headers = curl_slist_append(headers, ("Authorization: " + *s->authorization).c_str());
    // No header of curl's own beyond Host.
    headers = curl_slist_append(headers, "Accept:");

    UpstreamTransfer t;
    t.on_head = [&](int status, const http_range::Headers& h) {
      // Checked before any head goes to ffmpeg, so that a mismatch can still be answered with 502.
      // Bytes from the wrong offset would otherwise reach ffmpeg as if they were the ones it asked
      // for.
      if (start && http_range::ranged_response_is_corrupted(status, h, *start)) {
        mismatch = true;
        return false;
      }
      tracked.expected = expected_forward_body_length(h);
      std::vector<std::pair<std::string, std::string>> copy;
      for (const char* name : {"content-type", "content-length", "content-range", "accept-ranges"})
        if (auto v = header_of(h, name)) copy.emplace_back(name, *v);
      if (!out.send_head(status, copy)) {
        client_gone = true;
        return false;
      }
      return true;
    };
    t.on_data = [&](const std::uint8_t* data, std::size_t n) {
      tracked.chunk(n);
      if (!out.send_body({data, n})) {
        client_gone = true;
        return false;
      }
      return true;
    };
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself, or the scheme and origin checks of this loop would be
    // skipped.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Requests run on several threads, where curl's use of signals for timeouts would disturb the
    // whole process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // curl does not copy the list, so it is freed only after the transfer has ended.
    curl_slist_free_all(headers);

    // A redirect, a mismatch and a lost client all end the transfer with a curl error of our own
    // making, so they are told apart before rc is looked at.
    if (t.redirect) {
      // redirects counts the hops already followed: at 4 the fifth is still followed, at 5 the
      // sixth gets 502.
      if (redirects + 1 > kMaxRedirects) {
        warn("upstream request failed: too many redirects");
        out.send_text(502, "upstream request failed");
        return;
      }
      // Relative to the URL of this hop, not to the one first registered.
      auto next = resolve_location(url, *t.location);
      if (!next) {
        warn("upstream request failed: unreadable redirect");
        out.send_text(502, "upstream request failed");
        return;
      }
      url = std::move(*next);
      continue;
    }
    if (mismatch) {
      warn(fmt::format("upstream sent a 206 starting at the wrong byte for range {}", *start));
      out.send_text(502, "upstream range response mismatch");
      return;
    }
    if (client_gone) return;  // ffmpeg went away (a seek or its end); nothing ended short
    if (rc == CURLE_OK && !t.head_done) {
      warn("upstream request failed: no answer");
      out.send_text(502, "upstream request failed");
      return;
    }
    if (rc != CURLE_OK && !out.head_sent()) {
      // curl's code text names the failure and never the address (which carries credentials).
      warn(std::string("upstream request failed: ") + curl_easy_strerror(rc));
      out.send_text(502, "upstream request failed");
      return;
    }
    if (!out.head_sent()) out.send_head(t.status, {});
    // Reached after a complete body and also after a break that came once the head was out, when a
    // 502 is no longer possible. The byte count tells the two apart, and a shortfall is left for
    // the watchdog.
    tracked.end();
    return;
  }
}

std::shared_ptr<loopback::Server> start_server(const std::shared_ptr<Sessions>& sessions) {
  // The handler holds its own reference to the sessions, so the table lives as long as the server
  // does.
  auto handler = [sessions](const loopback::Request& req, loopback::Responder& out) {
    const std::string_view path = path_of(req.target);
    constexpr std::string_view live = "/live/", forward = "/forward/", stream = "/stream";
    if (path.starts_with(live) && path.find('/', live.size()) == std::string_view::npos) {
      handle_live(*sessions, path.substr(live.size()), req, out);
    } else if (path.starts_with(forward) && path.ends_with(stream) && path.size() > forward.size() + stream.size()) {
      // The length test above keeps the two ends from overlapping: /forward/stream matches both
      // but has 15 characters against 9 + 7 = 16, so it is refused before this subtraction can
      // wrap around. An empty token fails the same test.
      const auto token = path.substr(forward.size(), path.size() - forward.size() - stream.size());
      if (token.find('/') == std::string_view::npos) handle_forward(*sessions, token, req, out);
      else out.send_text(404, "not found");
    } else {
      out.send_text(404, "not found");
    }
  };
  auto preflight = [](const loopback::Request& req, loopback::Responder& out) {
    const std::string_view path = path_of(req.target);
    if (path.starts_with("/live/")) handle_live_options(req, out);
    else out.send_text(405, "method not allowed");
  };
  return std::make_shared<loopback::Server>(handler, preflight,
                                            loopback::Responder::HeaderList{{"access-control-allow-origin", "*"}});
}

}  // namespace

// Starts the server on first use and returns the same port afterwards. If the start fails,
// state.server stays empty and the next call tries again.
std::uint16_t ensure_server(VodAudioProxyState& state) {
  std::lock_guard lock(state.server_mu);
  if (!state.server) {
    try {
      state.server = start_server(state.sessions);
    } catch (const std::system_error& e) {
      throw RemuxError(fmt::format("OTHER:failed to start vod audio proxy server: {}", e.code().message()));
    }
  }
  return state.server->port();
}

VodAudioProxyState::VodAudioProxyState() : VodAudioProxyState(Limits{}) {}

VodAudioProxyState::VodAudioProxyState(Limits l, ProbeSetup p) : limits(l), probe_setup(std::move(p)) {
  // Done here, before this state has a server whose threads use curl, because global setup is not
  // thread-safe in every build of curl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Pure pieces -------------------------------------------------------------------------------

std::string format_seconds(double value) {
  // Fixed notation without a precision gives the shortest exact text, with no exponent and a point
  // in any locale: 90 gives "90" and 12.5 gives "12.5". The longest double in this form takes
  // fewer than 400 characters.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Exact, case-sensitive names; anything else gives no container.
std::optional<RemuxContainer> parse_container(std::string_view text) {
  if (text == "mpegts") return RemuxContainer::MpegTs;
  if (text == "webm") return RemuxContainer::WebM;
  return std::nullopt;
}

std::string_view content_type_of(RemuxContainer container) {
  return container == RemuxContainer::WebM ? "video/webm" : "video/mp2t";
}

std::vector<std::string> build_ffmpeg_args(const std::string& input, std::uint32_t audio_stream_index,
                                           bool transcode_audio, double start_seconds, const OptionList& options,
                                           RemuxContainer container) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning"};
  // Placed before -i, so ffmpeg seeks in the input instead of decoding up to the point. Without
  // accurate seek it starts at the keyframe before it, which suits copied video. A start of 0.1
  // seconds or less adds no seek at all.
  if (start_seconds > 0.1) a.insert(a.end(), {"-noaccurate_seek", "-ss", format_seconds(start_seconds)});
  // The reconnect options belong to ffmpeg's HTTP input and would be refused for another kind of
  // input.
  if (is_web_url(input))
    a.insert(a.end(), {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5"});
  // Older ffmpeg builds refuse the whole run on an option they do not know.
  if (options.contains("readrate")) a.insert(a.end(), {"-readrate", "1.5"});
  // The first 30 seconds of input are read at full speed, and only then does the limit of 1.5
  // times playback speed apply.
  if (options.contains("readrate_initial_burst")) a.insert(a.end(), {"-readrate_initial_burst", "30"});
  // The question mark makes the audio optional: an index the item lacks gives video alone. The
  // video has no such mark, so an item without video makes ffmpeg fail.
  a.insert(a.end(), {"-i", input, "-map", "0:v:0", "-map", fmt::format("0:a:{}?", audio_stream_index), "-c:v", "copy"});
  const bool webm = container == RemuxContainer::WebM;
  if (!transcode_audio) a.insert(a.end(), {"-c:a", "copy"});
  else if (webm) a.insert(a.end(), {"-c:a", "libopus", "-af", "aresample=async=1", "-ac", "2", "-b:a", "128k"});
  else a.insert(a.end(), {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"});
  // No mux delay and a flush after each packet, so output reaches the pipe as soon as it is
  // written.
  a.insert(a.end(), {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1"});
  // A cluster reaches the player only once it is closed: one second keeps the start quick.
  if (webm) a.insert(a.end(), {"-cluster_time_limit", "1000", "-f", "webm", "pipe:1"});
  else a.insert(a.end(), {"-f", "mpegts", "pipe:1"});
  return a;
}

// Matches plain http on exactly these two hosts. Others, including https on localhost, are treated
// as remote and go through /forward/.
bool is_loopback_http(std::string_view url) {
  try {
    const auto p = parse_url(std::string(url));
    return p.scheme == "http" && (p.host == "127.0.0.1" || p.host == "localhost");
  } catch (const RemuxError&) {
    return false;
  }
}

// Accepts digits with one optional leading plus. An empty value, a lone plus, a space or a number
// beyond 64 bits gives nothing, which turns off the check for a short body.
std::optional<std::uint64_t> expected_forward_body_length(const http_range::Headers& headers) {
  const auto v = header_of(headers, "content-length");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so n * 10 plus the digit cannot wrap. With n at
    // 1844674407370955161, a 5 gives exactly UINT64_MAX and is accepted, while a 6 is refused.
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Replaces any earlier client. The old sender is released outside the lock, and the generation is
// raised only after the swap, which the output thread's reading order relies on.
void set_current_client(VodAudioSession& s, std::shared_ptr<ClientSender> client) {
  std::shared_ptr<ClientSender> previous;
  {
    std::lock_guard lock(s.client_mu);
    previous = std::exchange(s.current_client, std::move(client));
  }
  previous.reset();
  ++s.client_generation;
}

// May run more than once for a session. closed is set before the client is taken, while
// handle_live installs its client before it tests closed, so whichever comes first, no client is
// left behind. Only a child that the watchdog has not yet taken is dropped here.
void teardown_io(VodAudioSession& s) {
  s.closed = true;
  std::shared_ptr<ClientSender> client;
  {
    std::lock_guard lock(s.client_mu);
    client = std::move(s.current_client);
  }
  client.reset();
  s.stop.notify();
  ++s.client_generation;
  ffmpeg_session::drop_untaken_child(s);
  s.io_aborted = true;
}

// Ends the session without an error event: the watchdog leaves on watchdog_aborted. If it wakes on
// closed before that flag is set, it reports only a client timeout already recorded. The second
// notify is for a watchdog that has gone back to waiting.
void teardown_session(VodAudioSession& s) {
  teardown_io(s);
  s.watchdog_aborted = true;
  s.stop.notify();
}

// Commands ----------------------------------------------------------------------------------

RegisterVodAudioRemuxResponse register_vod_audio_remux(VodAudioProxyState& state, const RegisterRequest& req) {
  // Checked before anything is torn down, so a bad URL leaves the current session playing.
  const ParsedUrl parsed = parse_url(req.url);
  if (parsed.scheme != "http" && parsed.scheme != "https") throw RemuxError("OTHER:url must be http or https");
  const bool loopback = is_loopback_http(req.url);

  // Held to the end, through the search for ffmpeg as well, so two registrations cannot interleave
  // and leave two sessions running.
  std::lock_guard permit(state.registration_permit);
  Sessions& sessions = *state.sessions;
  // From here on a failure leaves no active session, as the previous one is already gone.
  if (const SessionPtr previous = sessions.take_active()) teardown_session(*previous);

  const ProbeResult probe = ensure_probed(state.probe_cache, req.ffmpeg_path, state.probe_setup);
  if (!probe.path) throw RemuxError("NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
  const std::uint16_t port = ensure_server(state);

  auto s = std::make_shared<VodAudioSession>();
  s->id = app::random_id();
  s->source_url = req.url;
  s->container = req.container;
  // ffmpeg reads a loopback URL itself, so /forward/ has no use for these headers.
  if (!loopback) {
    s->user_agent = req.user_agent;
    s->authorization = req.authorization;
  }
  // Inserted before the spawn, because ffmpeg may request /forward/ as soon as it runs. Each
  // failure below must therefore remove it again.
  sessions.insert(s);

  const std::string input =
      loopback ? req.url : fmt::format("http://127.0.0.1:{}/forward/{}/stream", port, s->id);
  const auto args = build_ffmpeg_args(input, req.audio_stream_index, req.transcode_audio, req.start_seconds,
                                      probe.options, req.container);
  std::shared_ptr<app::process::Child> child;
  try {
    child = app::process::spawn(*probe.path, args, {.capture_output = true});
  } catch (const std::system_error& e) {
    sessions.remove(s->id);
    throw RemuxError(fmt::format("OTHER:failed to spawn ffmpeg: {}", e.code().message()));
  }
  // Takes charge of the child before the checks below, so that leaving through one of them also
  // kills it.
  OwnedChild owned(child);
  s->process = child;
  if (!child->out()) {
    sessions.remove(s->id);
    throw RemuxError("OTHER:ffmpeg stdout unavailable");
  }
  if (!child->err()) {
    sessions.remove(s->id);
    throw RemuxError("OTHER:ffmpeg stderr unavailable");
  }
  app::UniqueFd out = std::move(child->out());
  app::UniqueFd err = std::move(child->err());
  {
    std::lock_guard lock(s->child_mu);
    // Must be stored before the watchdog starts, which returns at once when it finds no child.
    s->child.emplace(std::move(owned));
  }
  spawn_output_task(s, std::move(out), state.limits);
  spawn_stderr_task(s, std::move(err));
  std::thread(run_watchdog, state.emitter(), s, state.limits).detach();
  {
    // Set last, so /live/ serves the session only once its tasks have been started.
    std::lock_guard lock(sessions.active_mu);
    sessions.active = s;
  }
  return {s->id, fmt::format("http://127.0.0.1:{}/live/{}", port, s->id), std::string(content_type_of(s->container))};
}

// An id that is not registered is ignored.
void unregister_vod_audio_remux(VodAudioProxyState& state, std::string_view session_id) {
  if (const SessionPtr removed = state.sessions->take(session_id)) teardown_session(*removed);
}

VodAudioRemuxAvailability vod_audio_remux_available(VodAudioProxyState& state,
                                                    const std::optional<std::string>& ffmpeg_path) {
  // Uses the same cache as registration, so the search done here is not repeated for the same
  // custom path.
  const ProbeResult r = ensure_probed(state.probe_cache, ffmpeg_path, state.probe_setup);
  return {r.path.has_value(), r.custom_path_ignored};
}

void shutdown(VodAudioProxyState& state) {
  for (auto& [id, s] : state.sessions->take_all()) {
    // Set before the kill, so that a watchdog which sees the child die does not report it as a
    // failure. The detached threads are told to stop but not waited for.
    s->closed = true;
    s->stop.notify();
    ++s->client_generation;
    // Through the session's own handle, so a child the watchdog holds dies with the program too.
    if (s->process) s->process->kill();
    s->io_aborted = true;
    s->watchdog_aborted = true;
    s->stop.notify();
  }
}

}  // namespace vod_audio_proxy
