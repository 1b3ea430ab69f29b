/*
 * Registers remote or local videos as sessions and streams them to a player through one loopback
 * server. Registering starts the server if needed, stores the session under a random ID and starts
 * a task that reads the file's head and publishes its tracks once through the session's head slot.
 * A request finds its session by the token in its path and is answered from libcurl or from the
 * file. On the way each chunk also passes through a TeeState, which scans it for subtitle cues as
 * soon as the head is known; new cues go out as events. Sessions are held by shared pointers, so
 * removing one from the map does not disturb a stream in progress.
 */
#include "vod/vod_proxy.hpp"

#include "app/ids.hpp"
#include "app/log.hpp"
#include "vod/http_range.hpp"
#include "vod/proxy_rules.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vod_proxy {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Headers = http_range::Headers;

constexpr std::string_view kLog = "vod-proxy";
constexpr std::uint64_t kHeadFirst = 2 * 1024 * 1024;
// Inclusive, like the end of a Range header: the second request covers bytes 2097152 to 8388607,
// which makes 8 MiB together with the first.
constexpr std::uint64_t kHeadSecondEnd = 8 * 1024 * 1024 - 1;
constexpr std::uint64_t kHeadSlack = 64 * 1024;
constexpr std::size_t kLocalChunk = 4096;
constexpr auto kKeepGoingEvery = std::chrono::milliseconds(100);

void warn(const std::string& message) { app::log::warn(kLog, message); }

// Space to tilde, so a tab fails as well. A Range header that does not pass is treated as if none
// had been sent.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// One GET through libcurl. Only http and https are fetched, redirect targets included; the
// error text names the failure, never the URL (provider URLs carry credentials).
struct Fetch {
  std::function<bool(int status, const Headers& headers)> on_headers;  // false ends the transfer
  std::function<bool(matroska::Bytes)> on_data;                       // false ends the transfer
  // Asked now and then while the transfer runs, also while nothing arrives; false ends it.
  std::function<bool()> keep_going;
};

// ok is also true when one of our callbacks ended the transfer, and for any HTTP status. Callers
// learn from their own callbacks whether the answer was of use.
struct FetchResult {
  bool ok = false;
  std::string error;
};

// What libcurl's callbacks share during one transfer. It lives on the stack of curl_get, which
// outlasts the callbacks because curl_easy_perform blocks.
struct Transfer {
  Fetch* fetch = nullptr;
  int status = 0;
  Headers headers;
  bool headers_delivered = false;
  bool stopped = false;
  std::chrono::steady_clock::time_point next_check{};

  // Hands status and headers over once, at the first body bytes or, without a body, at the end.
  // Waiting that long means redirects have been followed and the headers are those of the final
  // response. Later calls just repeat whether to go on.
  bool deliver_headers() {
    if (headers_delivered) return !stopped;
    headers_delivered = true;
    if (!fetch->on_headers(status, headers)) stopped = true;
    return !stopped;
  }
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // A new response (after a redirect or an interim answer): its headers replace the last.
    http_range::read_head_line({data, size * n}, t->status, t->headers);
    return size * n;
  }
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // A count other than the one offered makes libcurl abort the transfer. `stopped` is what later
    // tells this abort from a real write error.
    if (!t->deliver_headers()) return 0;
    if (!t->fetch->on_data({reinterpret_cast<const std::uint8_t*>(data), size * n})) {
      t->stopped = true;
      return 0;
    }
    return size * n;
  }
  // libcurl calls this for every piece it reads and about once a second while nothing comes.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Limits the question to once every 100 ms, however often libcurl calls. next_check starts at
    // the clock's epoch, so the first call asks right away.
    if (now < t->next_check) return 0;
    t->next_check = now + kKeepGoingEvery;
    if (t->fetch->keep_going()) return 0;
    t->stopped = true;
    // Any value but 0 makes libcurl abort, even while no data arrives.
    return 1;
  }
};

// Blocks until the transfer ends, so it has to run on a thread that may wait. on_headers and
// on_data must be set; keep_going may be left empty.
FetchResult curl_get(const std::string& url, const std::optional<std::string>& user_agent,
                     const std::optional<std::string>& range, Fetch& fetch) {
  CURL* c = curl_easy_init();
  if (!c) return {false, "no HTTP client"};
  curl_slist* headers = nullptr;
  // The list copies the string, so the temporary may go, but the list itself must live until the
  // transfer is over and is freed after it.
  if (range) headers = curl_slist_append(headers, ("Range: " + *range).c_str());
  Transfer t;
  t.fetch = &fetch;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts, which would not be thread-safe; transfers run
  // on several threads here.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent->c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default, so NOPROGRESS has to be cleared before the callback is
  // asked at all.
  if (fetch.keep_going) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  if (rc == CURLE_OK) {
    t.deliver_headers();  // an empty body never reached the body callback
    return {true, ""};
  }
  // libcurl reports an abort by a callback as an error, so this test has to come before the code
  // is turned into a failure text.
  if (t.stopped) return {true, ""};  // ended by our side
  return {false, curl_easy_strerror(rc)};
}

std::string header_or_empty(const Headers& headers, std::string_view name) {
  // Lengths are compared first because strncasecmp looks at name.size() characters at most:
  // without the test "Content-Type-X" would match "Content-Type". The first header of that name
  // wins.
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), name.size()) == 0) return v;
  }
  return "";
}

// Needed beside header_or_empty to tell a header with an empty value from one that is absent.
bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

// Bytes start..end (inclusive) of the session's file, capped at the length asked plus 64 KiB.
std::optional<std::vector<std::uint8_t>> fetch_upstream_range(const VodSession& s, const RemoteSource& src,
                                                              std::uint64_t start, std::uint64_t end) {
  // For the first head range this is 2097152 + 65536 = 2162688 bytes. A server that keeps sending
  // past the range is cut off there.
  const std::uint64_t cap = end - start + 1 + kHeadSlack;
  std::vector<std::uint8_t> out;
  bool accepted = false;
  Fetch f;
  f.on_headers = [&](int status, const Headers& headers) {
    // A 200 to a range request, or a 206 from elsewhere than asked, is not the file's start.
    accepted = status == 206 && !http_range::ranged_response_is_corrupted(status, headers, start);
    return accepted;
  };
  f.on_data = [&](matroska::Bytes b) {
    // Cannot wrap: a call that fills the buffer to the cap returns false, and no further one
    // follows.
    const std::size_t room = static_cast<std::size_t>(cap - out.size());
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(room, b.size())));
    return out.size() < cap;
  };
  // The result is ignored on purpose: once the status was accepted, the bytes received count even
  // if the transfer broke off, as parse_head copes with input that ends anywhere.
  curl_get(src.url, src.user_agent, fmt::format("bytes={}-{}", start, end), f);
  if (!accepted) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> fetch_local_range(const LocalSource& src, std::uint64_t start,
                                                           std::uint64_t end) {
  const int fd = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::vector<std::uint8_t>> result;
  // A start at or past the end gives none, which also covers the empty file. It keeps the
  // subtraction below from wrapping, and the end is then clamped to the last byte.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > start) {
    end = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(st.st_size) - 1);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(end - start + 1));
    std::size_t got = 0;
    // pread may return less than asked, so it repeats until the buffer is full. An error or an
    // early end of file leaves it short, and the result is then none rather than a partly filled
    // buffer.
    while (got < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(start + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == out.size()) result = std::move(out);
  }
  ::close(fd);
  return result;
}

std::optional<std::vector<std::uint8_t>> fetch_range(const VodSession& s, std::uint64_t start, std::uint64_t end) {
  if (const auto* r = std::get_if<RemoteSource>(&s.source)) return fetch_upstream_range(s, *r, start, end);
  return fetch_local_range(std::get<LocalSource>(s.source), start, end);
}

std::optional<matroska::HeadInfo> fetch_and_parse_head(const VodSession& s) {
  auto first = fetch_range(s, 0, kHeadFirst - 1);
  if (!first) return std::nullopt;
  // Most work ends here; the larger second range is requested only when the first 2 MiB give no
  // head.
  if (auto head = matroska::parse_head(*first)) return head;
  auto second = fetch_range(s, kHeadFirst, kHeadSecondEnd);
  if (!second) return std::nullopt;
  // Bytes a server sent beyond the first range would stand where the second range's belong.
  if (first->size() > kHeadFirst) first->resize(kHeadFirst);
  first->insert(first->end(), second->begin(), second->end());
  // parse_head keeps nothing between calls, so the joined bytes are parsed again from the start.
  return matroska::parse_head(*first);
}

// Runs on a thread of its own so that registration returns without waiting for the provider. The
// task owns shares of the session and the event sink, which keeps both alive even if the session
// is unregistered meanwhile.
void spawn_head_parse(TaskGroup& tasks, std::shared_ptr<VodSession> session, std::shared_ptr<VodProxyEvents> events) {
  tasks.spawn([session = std::move(session), events = std::move(events)] {
    std::optional<matroska::HeadInfo> head;
    try {
      head = fetch_and_parse_head(*session);
    } catch (...) {
      head.reset();
    }
    if (head) {
      session->head.set(HeadContext{matroska::text_tracks_of(*head), head->timestamp_scale});
    } else {
      // The slot has to be set on failure too. Otherwise it would stay unknown, and streams would
      // go on buffering bytes for a head that does not come.
      session->head.set(std::nullopt);
    }
    // Without a head the event still goes out, with two empty lists, so a listener learns that the
    // search is over.
    const std::vector<matroska::MkvTrack> none;
    const auto& tracks = head ? head->tracks : none;
    if (events) {
      try {
        events->tracks({{"sessionId", session->id},
                        {"tracks", subtitle_tracks_payload(tracks)},
                        {"audioTracks", audio_tracks_payload(tracks)}});
      } catch (...) {
      }
    }
  });
}

// Call with sessions_mu held, after inserting. Removing one entry is enough, because
// register_session adds one at a time and calls this each time.
void evict_oldest_if_over_capacity(SessionMap& sessions) {
  if (sessions.size() <= kMaxSessions) return;
  auto oldest = sessions.begin();
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->second->created < oldest->second->created) oldest = it;
  }
  sessions.erase(oldest);
}

void tee_and_emit(TeeState& tee, VodSession& session, VodProxyEvents* events, matroska::Bytes chunk) {
  if (tee.disabled()) return;
  // Runs even without an event sink, so the scanner sees the stream without gaps.
  auto cues = tee.process(chunk);
  if (events && !cues.empty()) emit_cues(session, *events, cues);
}

// Passes the player's request on to the provider and the answer back as it arrives. Headers, body
// and hang-up checks run in the three callbacks during curl_get; what follows it deals with
// failures.
void handle_remote(const std::shared_ptr<VodSession>& session, const RemoteSource& src, VodProxyEvents* events,
                   const loopback::Request& req, loopback::Responder& out) {
  std::optional<std::string> range;
  std::optional<std::uint64_t> start;
  if (const auto r = req.header("range"); r && visible_ascii(*r)) {
    range = std::string(*r);
    // Without a start position the check for a wrong 206 is skipped, and the provider's answer is
    // passed on as it is.
    start = http_range::range_request_start(*r);
  }
  // One per request: its buffer and scanner follow the bytes of this one response, in order.
  TeeState tee(session);
  bool mismatch = false;
  bool client_gone = false;
  Fetch f;
  f.on_headers = [&](int status, const Headers& headers) {
    // Checked before the head goes out, while a 502 can still be sent in place of the provider's
    // answer.
    if (start && http_range::ranged_response_is_corrupted(status, headers, *start)) {
      mismatch = true;
      return false;
    }
    std::vector<std::pair<std::string, std::string>> copy;
    // Other provider headers are not passed on, and a missing one is left out rather than sent
    // empty.
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
      if (has_header(headers, name)) copy.emplace_back(name, header_or_empty(headers, name));
    }
    if (!out.send_head(status, copy)) {
      client_gone = true;
      return false;
    }
    // The provider is asked with GET even for a HEAD request, so the transfer is ended here as
    // soon as the headers are through.
    return req.method != "HEAD";
  };
  f.on_data = [&](matroska::Bytes chunk) {
    // Cues first: a player that has a chunk has its cues sent too.
    tee_and_emit(tee, *session, events, chunk);
    if (!out.send_body(chunk)) {
      client_gone = true;
      return false;
    }
    return true;
  };
  // A player that hangs up while the provider is silent (slow to answer, or stalled) would
  // otherwise keep the provider's connection until its next byte.
  f.keep_going = [&] {
    if (!out.client_gone()) return true;
    client_gone = true;
    return false;
  };
  const FetchResult r = curl_get(src.url, src.user_agent, range, f);
  if (mismatch) {
    warn(fmt::format("upstream sent a 206 starting at the wrong byte for range {}", *start));
    out.send_text(502, "upstream range response mismatch");
    return;
  }
  // Once the head is sent the status cannot be changed any more, and the response just ends short.
  // A transfer stopped by our side has ok set and does not come here.
  if (!r.ok && !out.head_sent()) {
    warn("upstream request failed: " + r.error);
    out.send_text(502, "upstream request failed");
  }
}

// Answers like a small file server: whole file, one range, or 416. The size is taken from the open
// descriptor, so it belongs to the very file that is read below.
void serve_local_file(const std::shared_ptr<VodSession>& session, const LocalSource& src, VodProxyEvents* events,
                      const loopback::Request& req, loopback::Responder& out) {
  const int fd = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    warn(fmt::format("local file open failed: {}", std::strerror(errno)));
    out.send_text(404, "file not found");
    return;
  }
  // Closes the descriptor on each of the returns below, also when an exception passes through.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    warn(fmt::format("local file metadata failed: {}", std::strerror(errno)));
    out.send_text(500, "metadata failed");
    return;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const std::string type = content_type_for_path(src.path);
  // Has to come before the range is parsed: parse_single_range needs a length above 0, and length
  // - 1 further down would wrap.
  if (length == 0) {
    out.send_head(200, {{"Content-Type", type}, {"Content-Length", "0"}, {"Accept-Ranges", "bytes"}});
    return;
  }
  LocalRange range;
  if (const auto r = req.header("range"); r && visible_ascii(*r)) range = parse_single_range(*r, length);
  if (range.kind == LocalRange::Kind::Unsatisfiable) {
    // The 416 names the actual length, so that a player can ask again with a range that fits.
    out.send_head(416, {{"Content-Range", fmt::format("bytes */{}", length)}, {"Content-Length", "0"}});
    return;
  }
  const bool partial = range.kind == LocalRange::Kind::Range;
  const std::uint64_t s = partial ? range.start : 0;
  const std::uint64_t e = partial ? range.end : length - 1;
  if (::lseek(fd, static_cast<off_t>(s), SEEK_SET) < 0) {
    warn(fmt::format("local file seek failed: {}", std::strerror(errno)));
    out.send_text(500, "seek failed");
    return;
  }
  // With 1000 bytes and "bytes=900-5000", s is 900 and e is 999, so Content-Length is 100 and
  // Content-Range reads "bytes 900-999/1000".
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", type}, {"Content-Length", std::to_string(e - s + 1)}, {"Accept-Ranges", "bytes"}};
  if (partial) headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", s, e, length));
  if (!out.send_head(partial ? 206 : 200, headers) || req.method == "HEAD") return;
  TeeState tee(session);
  std::uint8_t buf[kLocalChunk];
  std::uint64_t left = e - s + 1;
  while (left > 0) {
    // The smaller of the buffer and the rest, so bytes past the end of the range are not sent even
    // if the file grew.
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)));
    if (n <= 0) return;  // the file shrank or failed: the response ends short
    const matroska::Bytes chunk(buf, static_cast<std::size_t>(n));
    // Cues go ahead of the chunk, in the same order as in handle_remote.
    tee_and_emit(tee, *session, events, chunk);
    if (!out.send_body(chunk)) return;
    left -= static_cast<std::uint64_t>(n);
  }
}

void handle_stream(const std::shared_ptr<VodProxyState>& state, const loopback::Request& req,
                   loopback::Responder& out) {
  // "/{token}/{rest}": the token is the first segment.
  std::string_view target = req.target;
  if (target.empty() || target.front() != '/') {
    out.send_text(404, "unknown session");
    return;
  }
  target.remove_prefix(1);
  // Just the token matters; what follows the next slash is ignored. The slash itself is required,
  // so a target of the token alone is unknown.
  const std::string_view token = target.substr(0, target.find('/'));
  // A share of the session is taken under the lock and used after it. Unregistering or evicting
  // the session meanwhile then leaves this stream running, and a long stream does not block the
  // map.
  std::shared_ptr<VodSession> session;
  {
    std::lock_guard lock(state->sessions_mu);
    if (auto it = state->sessions.find(token); it != state->sessions.end() && token.size() < target.size())
      session = it->second;
  }
  if (!session) {
    out.send_text(404, "unknown session");
    return;
  }
  if (const auto* r = std::get_if<RemoteSource>(&session->source)) {
    handle_remote(session, *r, state->events.get(), req, out);
  } else {
    serve_local_file(session, std::get<LocalSource>(session->source), state->events.get(), req, out);
  }
}

// Starts the server at the first registration and returns its port from then on. The lock is not
// held while the server is made, so two first registrations may each build one; the second look at
// state->server settles which stays.
std::uint16_t ensure_server_started(const std::shared_ptr<VodProxyState>& state) {
  {
    std::lock_guard lock(state->server_mu);
    if (state->server) return state->server->port;
  }
  std::shared_ptr<loopback::Server> server;
  try {
    // The handler holds the state weakly: the state outlives the server in the program, and a
    // test's state may go first.
    std::weak_ptr<VodProxyState> weak = state;
    server = std::make_shared<loopback::Server>([weak](const loopback::Request& req, loopback::Responder& out) {
      if (auto s = weak.lock()) handle_stream(s, req, out);
      else out.send_text(404, "unknown session");
    });
  } catch (const std::exception& e) {
    throw ProxyError(std::string("OTHER:failed to start vod proxy server: ") + e.what());
  }
  std::lock_guard lock(state->server_mu);
  if (state->server) {
    server->stop();  // another registration recorded its server first
    return state->server->port;
  }
  state->server = ServerHandle{server->port(), server};
  return server->port();
}

// The server comes first, so a failed start throws before any session is stored. The session is in
// the map before its URL is returned, so a player can use the URL at once.
RegisterVodProxyResponse register_session(const std::shared_ptr<VodProxyState>& state,
                                          std::variant<RemoteSource, LocalSource> source,
                                          const std::string& extension) {
  const std::uint16_t port = ensure_server_started(state);
  auto session = std::make_shared<VodSession>();
  session->id = app::random_id();
  session->source = std::move(source);
  session->created = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(state->sessions_mu);
    state->sessions.emplace(session->id, session);
    evict_oldest_if_over_capacity(state->sessions);
  }
  // Started outside the lock, since spawn may join finished threads.
  spawn_head_parse(state->tasks, session, state->events);
  // The extension is for the player's benefit: handle_stream does not read that part of the path.
  return {session->id, fmt::format("http://127.0.0.1:{}/{}/stream{}", port, session->id, extension)};
}

}  // namespace

VodProxyState::VodProxyState(std::shared_ptr<VodProxyEvents> sink) : events(std::move(sink)) {
  // Done while the state is made, before any of its tasks or requests can run a transfer.
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

// A thread still joinable when destroyed would end the process, so all are joined, and destruction
// waits for a head fetch still running. The lock is held meanwhile, so a task must not call spawn
// on its own group.
TaskGroup::~TaskGroup() {
  std::lock_guard lock(mu_);
  for (auto& t : tasks_) t.thread.join();
}

void TaskGroup::spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Clears out finished tasks at each call, so the list does not grow with every registration.
  // Joining a thread whose flag is set takes next to no time.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  // Shared between the list entry and the thread, so the flag stays valid wherever the entry is
  // moved. The task must not throw: nothing catches it in the thread.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([task = std::move(task), done] {
                      task();
                      done->store(true);
                    }),
                    done});
}

// The first call wins and later ones change nothing, so a value once read stays valid without a
// lock. The release store comes after the write: a thread that loads the flag with acquire and
// finds it set sees the complete value.
void HeadSlot::set(std::optional<HeadContext> v) {
  std::call_once(once_, [&] {
    value_ = std::move(v);
    ready_.store(true, std::memory_order_release);
  });
}

RegisterVodProxyResponse register_remote(const std::shared_ptr<VodProxyState>& state, const std::string& url,
                                         std::optional<std::string> user_agent) {
  // Parsed by libcurl, the library that also fetches the URL, so both read it alike. The handle is
  // released on the error path and the normal one.
  CURLU* u = curl_url();
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    throw ProxyError(std::string("OTHER:") + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  char* path = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  // The path comes without query or fragment, so a dot in a query parameter cannot end up in the
  // extension. Parts that were not returned stay null and read as empty.
  curl_url_get(u, CURLUPART_PATH, &path, 0);
  const std::string s = scheme ? scheme : "";
  const std::string p = path ? path : "";
  curl_free(scheme);
  curl_free(path);
  curl_url_cleanup(u);
  if (s != "http" && s != "https") throw ProxyError("OTHER:url must be http or https");
  return register_session(state, RemoteSource{url, std::move(user_agent)}, extract_extension(p));
}

// None for a folder that is missing or not a directory; register_local then goes on without it
// instead of failing.
std::optional<fs::path> canonicalize_allowed_root(const std::string& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  if (ec || !fs::is_directory(c, ec)) return std::nullopt;
  return c;
}

std::vector<fs::path> local_file_allowed_roots(const std::vector<fs::path>& folders) {
  std::vector<fs::path> roots;
  for (const auto& f : folders) {
    // An empty root would cover every path in is_local_file_path_allowed, so it is left out.
    if (f.empty()) continue;
    std::error_code ec;
    fs::path c = fs::canonical(f, ec);
    // A folder that cannot be resolved, perhaps because it does not exist, stays as given.
    roots.push_back(ec ? f : c);
  }
  return roots;
}

RegisterVodProxyResponse register_local(const std::shared_ptr<VodProxyState>& state, const std::string& path,
                                        const std::optional<std::string>& extra_allowed_root,
                                        std::vector<fs::path> roots) {
  std::error_code ec;
  // Links and ".." are resolved before the check, so the roots are compared with where the file
  // really is. The session keeps this resolved path, not the one passed in.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) throw ProxyError("OTHER:file not found: " + ec.message());
  const auto status = fs::status(canonical, ec);
  if (ec) throw ProxyError("OTHER:file not found: " + ec.message());
  if (!fs::is_regular_file(status)) throw ProxyError("OTHER:path is not a file");
  if (extra_allowed_root) {
    if (auto r = canonicalize_allowed_root(*extra_allowed_root)) roots.push_back(*r);
  }
  if (!is_local_file_path_allowed(canonical, roots))
    throw ProxyError("OTHER:path is outside the allowed media directories");
  const std::string ext = canonical.extension().string();
  // A name ending in a dot has the extension ".", which is treated as none.
  return register_session(state, LocalSource{canonical}, ext.size() > 1 ? ext : "");
}

// An unknown ID is ignored, so a session that was evicted or already removed can be unregistered
// without harm.
void unregister_vod_proxy(VodProxyState& state, std::string_view session_id) {
  std::lock_guard lock(state.sessions_mu);
  if (auto it = state.sessions.find(session_id); it != state.sessions.end()) state.sessions.erase(it);
}

namespace {
// An unset text becomes JSON null, so the key is present in the payload either way.
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
}  // namespace

json subtitle_tracks_payload(const std::vector<matroska::MkvTrack>& tracks) {
  json out = json::array();
  for (const auto& t : tracks) {
    // Type 17 is a subtitle track. Those in a codec that decode_subtitle cannot handle are left
    // out, as no cues would ever come for them.
    if (t.type != 17 || !matroska::subtitle_codec_for(t.codec)) continue;
    out.push_back({{"number", t.number}, {"codec", t.codec}, {"language", optional_text(t.language)},
                   {"name", optional_text(t.name)}});
  }
  return out;
}

json audio_tracks_payload(const std::vector<matroska::MkvTrack>& tracks) {
  json out = json::array();
  for (const auto& t : tracks) {
    // Type 2 is audio. Unlike subtitles these are listed whatever their codec, with the default
    // flag added.
    if (t.type != 2) continue;
    out.push_back({{"number", t.number}, {"codec", t.codec}, {"language", optional_text(t.language)},
                   {"name", optional_text(t.name)}, {"default", t.is_default}});
  }
  return out;
}

// Picks one of three starts: buffer while the head is unknown, scan at once if it has text tracks,
// or stay disabled if it has none or could not be read.
TeeState::TeeState(std::shared_ptr<VodSession> session) : session_(std::move(session)) {
  if (!session_->head.known()) {
    pre_head_.emplace();
  } else if (const auto& h = session_->head.value(); h && !h->tracks.empty()) {
    scanner_.emplace(h->tracks, h->timestamp_scale);
  } else {
    disabled_ = true;
  }
}

// Returns the cues completed by this chunk. Chunks must come in stream order and each just once,
// as the scanner carries on from where the last one ended.
std::vector<matroska::ScannedCue> TeeState::process(matroska::Bytes chunk) {
  if (disabled_) return {};
  if (!scanner_) {
    if (!session_->head.known()) {
      if (pre_head_) {
        pre_head_->insert(pre_head_->end(), chunk.begin(), chunk.end());
        // Bounds the memory while the head is awaited. Past the limit the buffer is given up, and
        // later chunks are not kept either; once the head is known, scanning starts with the chunk
        // then at hand.
        if (pre_head_->size() > kMaxPreHead) pre_head_.reset();
      }
      return {};
    }
    const auto& h = session_->head.value();
    if (!h || h->tracks.empty()) {
      disabled_ = true;
      pre_head_.reset();
      return {};
    }
    scanner_.emplace(h->tracks, h->timestamp_scale);
  }
  std::vector<matroska::ScannedCue> cues;
  // The kept bytes must reach the scanner before the current chunk. If A and B were buffered and
  // the head is known when C arrives, A and B are fed together, then C.
  if (pre_head_ && !pre_head_->empty()) {
    std::vector<std::uint8_t> buffered = std::move(*pre_head_);
    pre_head_.reset();
    auto got = feed_guarded(*scanner_, buffered);
    if (!got) {
      disabled_ = true;
      return cues;
    }
    cues = std::move(*got);
  }
  // Also drops a buffer that is still empty, as when the head became known between construction
  // and the first chunk.
  pre_head_.reset();
  auto got = feed_guarded(*scanner_, chunk);
  // A failed scan ends cue reading for this response, but cues already found in the buffered bytes
  // are still returned. The video itself is not affected.
  if (!got) {
    disabled_ = true;
    return cues;
  }
  cues.insert(cues.end(), got->begin(), got->end());
  return cues;
}

// The text goes in as a hash, which keeps the set small. The end time is not part of the key, so
// cues that differ in it alone count as the same.
CueKey cue_dedupe_key(const matroska::ScannedCue& cue) {
  return {cue.track, cue.start_ms, std::hash<std::string>{}(cue.text)};
}

// Sends each cue once per session, also when the player seeks back or opens several connections
// and the same bytes pass again. Cues are grouped so that one event carries those of one track.
void emit_cues(VodSession& session, VodProxyEvents& events, const std::vector<matroska::ScannedCue>& cues) {
  if (cues.empty()) return;
  std::vector<const matroska::ScannedCue*> kept;
  {
    // Held for the lookups alone, so no event handler runs under the lock. `kept` points into
    // `cues`, which the caller keeps alive for the whole call.
    std::lock_guard lock(session.seen_mu);
    for (const auto& c : cues) {
      if (session.seen.insert(cue_dedupe_key(c)).second) kept.push_back(&c);
    }
  }
  // A plain list searched in order: it keeps tracks in the order they first appear, and a chunk
  // touches few of them.
  std::vector<std::pair<std::uint64_t, json>> by_track;
  for (const auto* c : kept) {
    auto it = std::find_if(by_track.begin(), by_track.end(), [&](const auto& p) { return p.first == c->track; });
    if (it == by_track.end()) {
      by_track.emplace_back(c->track, json::array());
      it = std::prev(by_track.end());
    }
    it->second.push_back({{"startMs", c->start_ms}, {"endMs", c->end_ms}, {"text", c->text}});
  }
  for (auto& [track, list] : by_track) {
    // Caught per track, so a failed event neither holds back the other tracks nor breaks off the
    // stream.
    try {
      events.cues({{"sessionId", session.id}, {"trackNumber", track}, {"cues", std::move(list)}});
    } catch (...) {
    }
  }
}

}  // namespace vod_proxy
