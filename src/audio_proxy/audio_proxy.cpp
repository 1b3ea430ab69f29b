/*
 * Pipes a live stream through ffmpeg, which re-encodes its sound, and serves the result to a
 * player over a loopback HTTP server. Registration ends the previous session, starts ffmpeg and
 * then the session's tasks: one feeds upstream data to its standard input, one hands its output to
 * the current player, one takes its standard error and a watchdog owns the process. The tasks
 * share one AudioSession and are ended through its closed, io_aborted and watchdog_aborted flags
 * and its stop signal. A fetch error or an ffmpeg failure is reported once, as an event.
 */
#include "audio_proxy/audio_proxy.hpp"

#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/modules/child_process.hpp"
#include "external_player/external_player.hpp"
#include "vod/http_range.hpp"
#include "vod_audio_proxy/ffmpeg_probe.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"
#include "warmup/warmup.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>

#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace audio_proxy {
namespace {

constexpr const char* kLog = "tamo_iptv::audio_proxy";
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kChannelCapacity = 256;
// Five redirects are followed, so a fetch makes at most six requests; a sixth redirect answer is
// reported as an upstream status.
constexpr unsigned kMaxRedirects = 5;
constexpr const char* kErrorEvent = "xt:audioproxy-error";

using ffmpeg_session::kill_and_wait;
using ffmpeg_session::kStep;
using ffmpeg_session::mark_activity;
using ffmpeg_session::spawn_stderr_task;

void warn(const std::string& message) { app::log::warn(kLog, "[audio-proxy] " + message); }

// closed must be set before the notification: a watchdog woken by stop looks at closed to decide
// whether to kill ffmpeg, and would otherwise go back to waiting. io_aborted then ends the waits
// of the fetch and output threads, which look at nothing else.
void teardown_io(AudioSession& s) {
  s.closed = true;
  s.stop.notify();
  ffmpeg_session::drop_untaken_child(s);
  s.io_aborted = true;
}

// For a session ended on purpose. Because closed is already true afterwards, a late failure in one
// of the tasks stays silent. The watchdog leaves either through watchdog_aborted, dropping its
// child, or through closed, killing and waiting; ffmpeg ends both ways.
void teardown_session(AudioSession& s) {
  teardown_io(s);
  s.watchdog_aborted = true;
  s.stop.notify();
}

// Only the first failure of a session is reported; a session ended on purpose reports nothing.
void finish_with_error(const EmitFn& emit, AudioSession& s, const std::string& detail) {
  // The exchange decides who reports. An upstream failure also ends ffmpeg's input, so the fetch
  // thread and the watchdog may both arrive here; the one that finds false sends the event, the
  // other only repeats the teardown.
  const bool was_closed = s.closed.exchange(true);
  teardown_io(s);
  if (!was_closed) ffmpeg_session::send_error(emit, kErrorEvent, s, detail);
}

// Fetch ----------------------------------------------------------------------------------

struct Fetch {
  SessionPtr session;
  // Borrowed from the thread that runs the fetch, which closes it after the last write.
  int in_fd;
  int status = 0;
  http_range::Headers headers;
  // Tells an answer that was refused on its status from a connection that brought no complete
  // answer; curl returns an error code for both.
  bool head_done = false;
  bool sent = false;          // a non-empty chunk reached ffmpeg
  bool write_failed = false;  // ffmpeg went away

  // curl hands over one header line per call, and read_head_line returns true once the head is
  // complete. Returning 0 makes curl stop with a write error, so for a 302 or a 404 the transfer
  // "fails" on purpose. The caller therefore looks at head_done and status before it looks at
  // curl's result.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* f = static_cast<Fetch*>(user);
    if (!http_range::read_head_line({data, size * n}, f->status, f->headers)) return size * n;
    if (f->status >= 100 && f->status < 200) return size * n;  // an interim answer
    f->head_done = true;
    // Only a 2xx body is of use; anything else is decided from the head alone.
    return f->status >= 200 && f->status < 300 ? size * n : 0;
  }
  // Any return value other than the size given makes curl abort the transfer. The call does not
  // return until ffmpeg has taken the bytes, so a slow ffmpeg slows the download instead of
  // filling memory.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* f = static_cast<Fetch*>(user);
    const size_t total = size * n;
    if (!f->write_all(data, total)) return 0;
    if (total > 0) f->sent = true;
    return total;
  }
  // curl calls this while no data arrives too, so a silent upstream cannot hold the thread after
  // the session has ended. A nonzero result aborts the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Fetch*>(user)->session->io_aborted ? 1 : 0;
  }
  // Expects a non-blocking descriptor: the waiting happens in wait_ready, which also watches
  // io_aborted, whereas a blocking write to a full pipe could not be interrupted that way. False
  // means either an aborted session or a vanished ffmpeg, and write_failed marks the second.
  bool write_all(const char* data, size_t size) {
    while (size > 0) {
      if (!ffmpeg_session::wait_ready(in_fd, POLLOUT, session->io_aborted)) return false;
      const ssize_t w = ::write(in_fd, data, size);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (w <= 0) {
        write_failed = true;
        return false;
      }
      // A write may take just a part: if 4096 of 16384 bytes go through, the loop waits again for
      // the remaining 12288.
      data += w;
      size -= static_cast<size_t>(w);
    }
    return true;
  }
  // Header names may arrive in any case; the first match wins.
  std::optional<std::string> location() const {
    for (const auto& [name, value] : headers)
      if (strcasecmp(name.c_str(), "location") == 0) return value;
    return std::nullopt;
  }
};

// The error text of a failed fetch, never with the URL (its path carries the credentials).
std::optional<std::string> fetch_following_redirects(Fetch& f, const std::string& url,
                                                     const std::optional<std::string>& user_agent,
                                                     const std::optional<std::string>& authorization) {
  // url keeps the registered address while current moves from hop to hop, since the origin check
  // compares the two. A redirect to another host gets the User-Agent but not the credential, and a
  // later hop back to the registered origin gets it again.
  std::string current = url;
  for (unsigned redirects = 0;; ++redirects) {
    // A fresh handle for each hop, so no option or header of the previous request carries over.
    CURL* c = curl_easy_init();
    if (!c) return "OTHER:upstream fetch failed: no HTTP client";
    curl_slist* headers = nullptr;
    if (user_agent) headers = curl_slist_append(headers, ("User-Agent: " + *user_agent).c_str());
    // The credential is only ever sent where the stream was registered.
    if (authorization && warmup::is_same_origin(url, current))
      headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
    f.status = 0;
    f.headers.clear();
    f.head_done = false;
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the loop, not by curl, so that every target passes the checks
    // below and the header list is built anew for it.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Fetch::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Fetch::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
    // Without this curl does not call the progress function, and an abort would go unnoticed while
    // no data flows.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Fetch::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &f);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // curl does not copy the list, so it has to live until the transfer is over.
    curl_slist_free_all(headers);

    // Nothing to report from here: an aborted session is already ending, and when ffmpeg went away
    // the watchdog sees its exit and knows the better reason.
    if (f.session->io_aborted || f.write_failed) return std::nullopt;
    if (!f.head_done) return std::string("OTHER:upstream fetch failed: ") + curl_easy_strerror(rc);
    if (f.status >= 300 && f.status < 400 && redirects < kMaxRedirects) {
      // Only a web address is followed, so a provider can never point the program at a local file.
      const auto loc = f.location();
      if (loc && vod_audio_proxy::header_text(*loc)) {
        const auto next = vod_audio_proxy::resolve_location(current, *loc);
        if (next && vod_audio_proxy::is_web_url(*next)) {
          current = *next;
          continue;
        }
      }
    }
    // Also reached by a redirect without a usable Location or beyond the limit, which then reads
    // as, for example, "upstream status 302".
    if (f.status < 200 || f.status > 299) return fmt::format("OTHER:upstream status {}", f.status);
    // curl's result counts only from here on, because for other statuses on_header caused the
    // error itself. A 2xx stream that breaks off midway ends here.
    if (rc != CURLE_OK) return std::string("OTHER:upstream stream error: ") + curl_easy_strerror(rc);
    if (!f.sent) return std::string("OTHER:upstream sent no data");
    return std::nullopt;
  }
}

// The thread is detached and outlives the registration call, so it owns copies of the request and
// the emitter, the descriptor and a share of the session.
void spawn_fetch_task(EmitFn emit, RegisterRequest req, app::UniqueFd in, SessionPtr s) {
  std::thread([emit = std::move(emit), req = std::move(req), in = std::move(in), s = std::move(s)]() mutable {
    // A write to an ffmpeg that is gone fails with EPIPE instead of ending the program.
    sigset_t pipe_signal;
    // Blocking it in this thread is enough, since SIGPIPE goes to the thread whose write failed.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    // The plain descriptor stays valid because in is reset only after the fetch has returned.
    Fetch f{s, in.get()};
    const auto error = fetch_following_redirects(f, req.url, req.user_agent, req.authorization);
    in.reset();  // ffmpeg sees the end of its input, flushes and exits
    if (error) finish_with_error(emit, *s, *error);
  }).detach();
}

// Output and standard error ---------------------------------------------------------------

void send_to_current_client(AudioSession& s, const Chunk& chunk) {
  // Runs on the output thread and blocks it while the player's channel is full, so ffmpeg is
  // slowed to the player's pace. The outer loop picks the receiver, the inner one offers it the
  // same chunk in short steps, looking for an abort or a newer player between them. The lock
  // covers only the look at current_client: held during the push, it would keep a new player from
  // taking over.
  for (;;) {
    std::shared_ptr<ClientSender> client;
    {
      std::lock_guard lock(s.client_mu);
      client = s.current_client;
    }
    if (!client) return;  // output without a player is discarded
    s.delivering = true;
    for (;;) {
      const auto r = client->channel->push(chunk, kStep);
      if (r == ChunkChannel::Push::Taken) {
        s.delivering = false;
        return;
      }
      if (r == ChunkChannel::Push::Closed) {
        s.delivering = false;
        std::lock_guard lock(s.client_mu);
        // A newer player may have connected since the push returned, so the slot is cleared only
        // if it still holds the one that left. The chunk itself is dropped.
        if (s.current_client == client) s.current_client.reset();
        return;
      }
      if (s.io_aborted) {
        s.delivering = false;
        return;
      }
      std::lock_guard lock(s.client_mu);
      if (s.current_client != client) break;  // a newer player took over: it gets the chunk
    }
  }
}

void spawn_output_task(SessionPtr s, app::UniqueFd out) {
  std::thread([s = std::move(s), out = std::move(out)]() mutable {
    std::vector<std::uint8_t> buf(kReadBuffer);
    // The wait gives up once io_aborted is set, so the thread ends even when ffmpeg stays silent.
    while (ffmpeg_session::wait_ready(out.get(), POLLIN, s->io_aborted)) {
      const ssize_t n = ::read(out.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      s->output_started = true;
      mark_activity(*s);
      // The bytes are copied because buf is overwritten by the next read while the channel may
      // still hold this chunk.
      send_to_current_client(*s, std::make_shared<const std::vector<std::uint8_t>>(buf.begin(), buf.begin() + n));
    }
    // Set on every way out of the loop: end of output, read error or abort.
    s->output_done = true;
  }).detach();
}

// Watchdog -------------------------------------------------------------------------------

void run_watchdog(EmitFn emit, SessionPtr session, Limits limits) {
  // Owns the child process for the rest of the session. Of the ways out, only a bad exit or an
  // exceeded limit asks for an error event; a good exit tears down in silence, and a session
  // closed elsewhere has ffmpeg killed.
  AudioSession& s = *session;
  std::optional<OwnedChild> owned = ffmpeg_session::take_child(s);
  if (!owned) return;  // torn down first
  app::process::Child& child = **owned;
  ffmpeg_session::OutputWatch watch(limits.first_output, limits.stall, limits.poll);
  for (;;) {
    if (s.watchdog_aborted) return;  // dropping the child kills it
    // Tested before the limits, so an ffmpeg that has already ended is judged by its exit and not
    // taken for a stalled one.
    if (child.exited()) {
      if (ffmpeg_session::reap_exited(child, s)) teardown_io(s);
      else finish_with_error(emit, s, ffmpeg_session::exit_detail(child, s));
      return;
    }
    if (const auto step = watch.step(s); step.failure) {
      kill_and_wait(child);
      finish_with_error(emit, s, *step.failure);
      return;
    }
    // Sleeps for at most one step but wakes at once on stop. When the fetch failed, closed is set
    // without watchdog_aborted: the event is already taken care of, and what remains is to kill
    // and reap ffmpeg.
    if (s.stop.wait_for(kStep) && (s.closed || s.watchdog_aborted)) {
      if (s.watchdog_aborted) return;
      kill_and_wait(child);
      return;
    }
  }
}

// Routes ---------------------------------------------------------------------------------

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Runs for as long as the player stays connected. The channel is created outside the block because
// it must outlast the session reference: the session's ClientSender feeds it and this function
// drains it.
void handle_live(Sessions& sessions, std::string_view id, const loopback::Request& req, loopback::Responder& out) {
  auto channel = std::make_shared<ChunkChannel>(kChannelCapacity);
  {
    const SessionPtr s = sessions.active_session();
    if (!s || s->id != id) {
      out.send_text(404, "unknown session");
      return;
    }
    // Only GET takes the stream over. A HEAD request gets the same head without displacing the
    // current player.
    if (req.method == "GET") {
      auto sender = std::make_shared<ClientSender>(channel);
      std::shared_ptr<ClientSender> previous;
      {
        std::lock_guard lock(s->client_mu);
        // The old sender is moved into a variable declared before the lock, so its destruction
        // happens after client_mu is released.
        previous = std::exchange(s->current_client, std::move(sender));
      }
      // The previous player's answer ends once it has read what it was given.
    }
    // The session is not held here: its end closes this answer.
  }
  if (!out.send_head(200, {{"content-type", "video/mp2t"}, {"access-control-allow-origin", "*"}}) ||
      req.method != "GET") {
    // Tells the sending side that nobody reads any more, so a push gets Closed instead of waiting
    // on a full channel.
    channel->close_receiver();
    return;
  }
  for (;;) {
    // The short timeout lets the loop notice a player that left while ffmpeg produces nothing.
    auto chunk = channel->pop(std::chrono::milliseconds(200));
    if (!chunk) {
      if (channel->ended()) break;
      if (out.client_gone()) break;
      continue;
    }
    if (!out.send_body(**chunk)) break;
  }
  channel->close_receiver();
}

void handle_live_options(const loopback::Request&, loopback::Responder& out) {
  out.send_head(204, {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "GET, OPTIONS"},
                      {"content-length", "0"}});
}

std::shared_ptr<loopback::Server> start_server(const std::shared_ptr<Sessions>& sessions) {
  static constexpr std::string_view live = "/live/";
  // The handler holds a share of the session table, so the table lives at least as long as the
  // server that looks ids up in it.
  auto handler = [sessions](const loopback::Request& req, loopback::Responder& out) {
    const std::string_view path = path_of(req.target);
    // Exactly one non-empty segment after the prefix is accepted, with the query cut off first:
    // "/live/abc?x=1" asks for "abc", while "/live/" and "/live/abc/d" get 404.
    if (path.starts_with(live) && path.size() > live.size() && path.find('/', live.size()) == std::string_view::npos)
      handle_live(*sessions, path.substr(live.size()), req, out);
    else out.send_text(404, "not found");
  };
  auto preflight = [](const loopback::Request& req, loopback::Responder& out) {
    if (path_of(req.target).starts_with(live)) handle_live_options(req, out);
    else out.send_text(405, "method not allowed");
  };
  return std::make_shared<loopback::Server>(handler, preflight,
                                            loopback::Responder::HeaderList{{"access-control-allow-origin", "*"}});
}

// Started on first use and then shared by later sessions. The lock is held across the start so
// that two callers cannot start two servers; after a failure server stays empty and the next call
// tries again.
std::uint16_t ensure_server(AudioProxyState& state) {
  std::lock_guard lock(state.server_mu);
  if (!state.server) {
    try {
      state.server = start_server(state.sessions);
    } catch (const std::system_error& e) {
      warn(fmt::format("server exited: {}", e.code().message()));
      throw ProxyError(fmt::format("OTHER:failed to start audio proxy server: {}", e.code().message()));
    }
  }
  return state.server->port();
}

// The table finds a session by id for unregistering and shutdown, while active is the one the live
// route serves.
void activate_session(Sessions& sessions, const SessionPtr& s) {
  sessions.insert(s);
  std::lock_guard lock(sessions.active_mu);
  sessions.active = s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Probe ----------------------------------------------------------------------------------

std::vector<std::string> ffmpeg_candidates() {
  // The order carries meaning: with two or more entries, resolve_with_cache labels the first
  // "bundled". If the program's own path cannot be read, "ffmpeg" stands alone and is labelled
  // "system".
  std::vector<std::string> list;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path())
    list.push_back(vod_audio_proxy::utf8_lossy((exe.parent_path() / vod_audio_proxy::kSidecarName).string()));
  list.emplace_back("ffmpeg");
  return list;
}

// On success text is the version line, otherwise a coded error such as "TIMEOUT:...". The exit
// status plays no part: a first line of output decides.
ProbeOutcome probe_ffmpeg(const std::string& path, std::chrono::milliseconds timeout) {
  std::shared_ptr<app::process::Child> child;
  try {
    child = app::process::spawn(path, {"-version"}, {.capture_output = true, .search_path = true});
  } catch (const std::system_error& e) {
    return {false, external_player::classify_io_error(e.code())};
  }
  app::process::Collected got;
  try {
    got = app::process::collect_until_exit(*child, timeout, std::chrono::milliseconds(25));
  } catch (const std::exception& e) {
    child->kill();
    // The killed process still has to be reaped. Waiting on a detached thread, which keeps the
    // child object alive, spares the caller that delay.
    std::thread([child] { child->wait(); }).detach();
    return {false, fmt::format("OTHER:{}", e.what())};
  }
  if (!got.exited) {
    child->kill();
    std::thread([child] { child->wait(); }).detach();
    return {false, fmt::format("TIMEOUT:{} did not exit within {}ms", path, timeout.count())};
  }
  const std::string out = vod_audio_proxy::utf8_lossy(got.out);
  const std::string first = trim(std::string_view(out).substr(0, out.find('\n')));
  if (first.empty()) return {false, "OTHER:ffmpeg -version produced no output"};
  return {true, first};
}

// A cached result counts only for the same normalized custom path. Its custom_error is cached too,
// so a fallback keeps saying why the custom path was not used. With force the lookup is skipped
// but the cache is still refreshed. A search that finds nothing is not cached, so an ffmpeg
// installed later is found by the next call. Probing runs without the lock.
Resolution resolve_with_cache(AudioProxyState& state, const std::optional<std::string>& custom_path, bool force) {
  const auto custom = vod_audio_proxy::normalize_custom_path(custom_path);
  if (!force) {
    std::lock_guard lock(state.cache_mu);
    if (state.cache && state.cache->custom_path == custom) return {state.cache->ffmpeg, state.cache->custom_error};
  }
  Resolution r;
  if (custom) {
    // A rejected or failing custom path is remembered as an error, not thrown, so the candidates
    // below still get their turn.
    try {
      external_player::validate_arg(*custom, "ffmpeg path");
      const auto p = probe_ffmpeg(*custom, state.probe.timeout);
      if (p.ok) r.ffmpeg = ResolvedFfmpeg{*custom, p.text, "custom"};
      else r.custom_error = p.text;
    } catch (const std::exception& e) {
      r.custom_error = e.what();
    }
  }
  for (std::size_t i = 0; !r.ffmpeg && i < state.probe.candidates.size(); ++i) {
    const auto& c = state.probe.candidates[i];
    const auto p = probe_ffmpeg(c, state.probe.timeout);
    if (p.ok) r.ffmpeg = ResolvedFfmpeg{c, p.text, i == 0 && state.probe.candidates.size() > 1 ? "bundled" : "system"};
  }
  if (r.ffmpeg) {
    std::lock_guard lock(state.cache_mu);
    state.cache = CachedResolution{custom, *r.ffmpeg, r.custom_error};
  }
  return r;
}

nlohmann::json audio_transcode_available(AudioProxyState& state, const std::optional<std::string>& custom_path,
                                         bool force) {
  // customError can be set although available is true: the custom path failed and another ffmpeg
  // was found.
  const Resolution r = resolve_with_cache(state, custom_path, force);
  nlohmann::json err = r.custom_error ? nlohmann::json(*r.custom_error) : nlohmann::json(nullptr);
  if (!r.ffmpeg)
    return {{"available", false}, {"version", nullptr}, {"path", nullptr}, {"source", nullptr}, {"customError", err}};
  return {{"available", true},
          {"version", r.ffmpeg->version},
          {"path", r.ffmpeg->path},
          {"source", r.ffmpeg->source},
          {"customError", err}};
}

// Pure pieces ----------------------------------------------------------------------------

std::vector<std::string> build_ffmpeg_args() {
  // Stream data comes in on standard input and MPEG-TS goes out on standard output. Video is
  // copied untouched and must be present; the "?" makes audio optional, and it becomes stereo AAC.
  // The probe limits, one million bytes and one second, and the flushing of every packet keep the
  // delay before the first output short.
  return {"-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000",
          "-analyzeduration", "1000000", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy",
          "-c:a", "aac", "-af", "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0",
          "-muxpreload", "0", "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
}

AudioProxyState::AudioProxyState() : AudioProxyState(Limits{}, ProbeSetup{ffmpeg_candidates()}) {}

AudioProxyState::AudioProxyState(Limits l, ProbeSetup p) : limits(l), probe(std::move(p)) {
  // Done while the state is built, before any fetch thread can use curl, because global
  // initialization is not guaranteed to be thread-safe.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Commands -------------------------------------------------------------------------------

RegisterAudioTranscodeResponse register_audio_transcode(AudioProxyState& state, const RegisterRequest& req) {
  // The address is checked before the permit is taken and the old session ended, so a malformed
  // one leaves the running stream alone.
  const auto parsed = [&] {
    try {
      return vod_audio_proxy::parse_url(req.url);
    } catch (const vod_audio_proxy::RemuxError& e) {
      throw ProxyError(e.what());
    }
  }();
  if (parsed.scheme != "http" && parsed.scheme != "https") throw ProxyError("OTHER:url must be http or https");

  // Held to the end of the function: registrations run one after another, and none can slip in
  // between taking the old session and activating the new one.
  std::lock_guard permit(state.registration_permit);
  Sessions& sessions = *state.sessions;
  // The previous session ends here, whatever becomes of this registration.
  if (const SessionPtr previous = sessions.take_active()) teardown_session(*previous);

  const Resolution found = resolve_with_cache(state, req.ffmpeg_path, false);
  if (!found.ffmpeg) {
    // The error of the custom path is the more useful answer when the caller gave one; "not found"
    // is for when none was given.
    if (vod_audio_proxy::normalize_custom_path(req.ffmpeg_path) && found.custom_error)
      throw ProxyError(*found.custom_error);
    throw ProxyError("NOT_FOUND:ffmpeg binary not found");
  }
  // Comes before ffmpeg is started, so a server that cannot start leaves no process behind.
  const std::uint16_t port = ensure_server(state);

  std::shared_ptr<app::process::Child> child;
  try {
    child = app::process::spawn(found.ffmpeg->path, build_ffmpeg_args(), {.capture_output = true, .pipe_input = true, .search_path = true});
  } catch (const std::system_error& e) {
    throw ProxyError(fmt::format("OTHER:failed to spawn ffmpeg: {}", e.code().message()));
  }
  // From here on each throw ends the process through this owner.
  OwnedChild owned(child);  // dropping it kills ffmpeg
  if (!child->in()) throw ProxyError("OTHER:ffmpeg stdin unavailable");
  if (!child->out()) throw ProxyError("OTHER:ffmpeg stdout unavailable");
  if (!child->err()) throw ProxyError("OTHER:ffmpeg stderr unavailable");
  // Each pipe end moves to the one thread that uses it. For in this matters most: ffmpeg sees the
  // end of its input only when the last write end is closed.
  app::UniqueFd in = std::move(child->in());
  app::UniqueFd out = std::move(child->out());
  app::UniqueFd err = std::move(child->err());

  auto s = std::make_shared<AudioSession>();
  s->id = app::random_id();
  // A second handle beside the owning one, which the watchdog takes away; shutdown kills through
  // it.
  s->process = child;
  {
    std::lock_guard lock(s->child_mu);
    // Must be in place before the watchdog starts, since finding no child makes it return at once
    // and leave ffmpeg unwatched.
    s->child.emplace(std::move(owned));
  }
  const EmitFn emit = state.emitter();
  spawn_fetch_task(emit, req, std::move(in), s);
  spawn_output_task(s, std::move(out));
  spawn_stderr_task(s, std::move(err));
  std::thread(run_watchdog, emit, s, state.limits).detach();
  // Comes before the address is returned, so a player that connects right away finds its session.
  // Output produced earlier has no player and is discarded.
  activate_session(sessions, s);
  return {s->id, fmt::format("http://127.0.0.1:{}/live/{}", port, s->id)};
}

// An unknown or already removed id does nothing, so calling it twice is harmless.
void unregister_audio_transcode(AudioProxyState& state, std::string_view session_id) {
  if (const SessionPtr removed = state.sessions->take(session_id)) teardown_session(*removed);
}

void shutdown(AudioProxyState& state) {
  for (auto& [id, s] : state.sessions->take_all()) {
    // Set before the kill, so a watchdog that sees ffmpeg die finds the session closed and sends
    // no error event. The kill is done here because the detached threads may not run again before
    // the program ends.
    s->closed = true;
    s->stop.notify();
    // Through the session's own handle, so a child the watchdog holds dies with the program too.
    if (s->process) s->process->kill();
    s->io_aborted = true;
    s->watchdog_aborted = true;
    s->stop.notify();
  }
}

}  // namespace audio_proxy
