#include "app/modules/http_module.hpp"

#include "app/modules/body_ring.hpp"
#include "app/modules/body_server.hpp"
#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/modules/kit.hpp"
#include "app/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace app::modules {

namespace http {

namespace {

constexpr std::string_view kKey = "http";
constexpr size_t kQueueLimit = 8 * 1024 * 1024;  // body bytes held before the transfer waits
constexpr size_t kReadPiece = 1024 * 1024;        // most bytes one read hands out
constexpr long kCurlBuffer = 256 * 1024;          // most bytes libcurl hands over at once
// The read-ahead a page may ask for: enough for a round trip of its credit, and no more than
// what would defeat the pacing.
constexpr uint64_t kMinReadAhead = 64 * 1024;
constexpr uint64_t kMaxReadAhead = 64 * 1024 * 1024;
constexpr size_t kDefaultRing = 16 * 1024 * 1024;  // a ring's size when the page asks for no read-ahead

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

using Outcome = std::pair<bool, nlohmann::json>;  // ok, value or error text

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(Request r, std::string body_base) : req_(std::move(r)), body_base_(std::move(body_base)), token_(random_id()) {}
  uint64_t rid = 0;  // the response body keeps the request's id

  void start() {
    auto self = shared_from_this();
    std::thread([self] { self->perform(); }).detach();
  }

  // Settles `reply` with the response head once it is known.
  void when_head(ReplyPtr reply) {
    std::unique_lock lock(mu_);
    if (head_ready_ || done_) {
      auto r = head_locked();
      lock.unlock();
      settle(reply, r);
      return;
    }
    pending_head_ = std::move(reply);
  }

  void read(ReplyPtr reply) {
    std::unique_lock lock(mu_);
    if (!chunks_.empty() || done_) {
      auto r = piece_locked();
      lock.unlock();
      settle(reply, r);
      return;
    }
    pending_read_ = std::move(reply);
  }

  void cancel() {
    ReplyPtr head, read;
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
      token_.clear();
      if (!done_) error_ = "request cancelled";
      if (sink_ >= 0) shutdown(sink_, SHUT_RDWR);  // wakes a write waiting for the page
      if (ring_) ring_->stop();
      chunks_.clear();
      queued_ = 0;
      head = std::move(pending_head_);
      read = std::move(pending_read_);
    }
    space_.notify_all();
    if (head) head->reject("request cancelled");
    if (read) read->reject("request cancelled");
  }

  // The page has read `read` bytes of the streamed body: the endpoint may send further.
  void credit(uint64_t read) {
    {
      std::lock_guard lock(mu_);
      if (read <= read_) return;
      read_ = read;
    }
    space_.notify_all();
  }

  bool finished() {
    std::lock_guard lock(mu_);
    return done_ && chunks_.empty();
  }

  // Gives the body to the one holder of the token, which is spent by the first try that names
  // it: `fd` (the page's connection, `head` its answer's head) receives what is queued, then
  // the rest as it arrives, as fast as the page takes it.
  bool attach(std::string_view token, int fd, const std::string& head) {
    std::unique_lock lock(mu_);
    if (!same_token(token, token_) || !head_ready_) return false;
    token_.clear();
    if (cancelled_) return false;
    // A known length lets the engine read the body in large pieces (an open-ended one comes
    // in a few KiB at a time), and a short body then fails instead of ending quietly.
    std::string out = head;
    if (auto n = decoded_length_locked()) out += fmt::format("Content-Length: {}\r\n", *n);
    out += "\r\n";
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (!done_) {
      sink_ = fd;
      space_.notify_all();  // the transfer may be waiting for queue space
      return true;
    }
    // Ended before the page came: the queued rest is poured from here.
    std::deque<std::string> backlog;
    backlog.swap(chunks_);
    queued_ = 0;
    bool ok = error_.empty();
    sink_ = fd;
    lock.unlock();
    for (const auto& c : backlog)
      if (ok && !pour(fd, c.data(), c.size())) ok = false;
    lock.lock();
    close(sink_);
    sink_ = -1;
    ReplyPtr end = std::move(pending_end_);
    Outcome end_out = end ? end_locked() : Outcome{};
    lock.unlock();
    if (end) settle(end, end_out);
    return true;
  }

  // Gives the body to the one holder of the token through shared memory instead: what is
  // queued goes in at once (the ring holds at least that much), the rest as it arrives.
  // Null when the token is not this transfer's (it is spent by the first try that names it).
  std::shared_ptr<BodyRing> attach_ring(std::string_view token) {
    std::lock_guard lock(mu_);
    if (!same_token(token, token_) || !head_ready_) return nullptr;
    token_.clear();
    if (cancelled_) return nullptr;
    auto ring = std::make_shared<BodyRing>(std::max<size_t>(req_.read_ahead.value_or(kDefaultRing), queued_));
    std::string why;
    for (const auto& c : chunks_) ring->write(c.data(), c.size(), std::chrono::milliseconds(0), why);
    chunks_.clear();
    queued_ = 0;
    if (done_)
      ring->finish(error_.empty());
    else
      ring_ = ring;
    space_.notify_all();  // the transfer may be waiting for queue space
    return ring;
  }

  // The body's length as the page gets it, when the head tells it: libcurl undoes a content
  // coding, so only an uncoded body keeps its Content-Length.
  std::optional<uint64_t> decoded_length_locked() const {
    if (req_.method == "HEAD" || status_ == 204 || status_ == 304) return std::nullopt;
    std::optional<uint64_t> length;
    for (const auto& h : headers_) {
      const auto& name = h[0].get_ref<const std::string&>();
      const auto& value = h[1].get_ref<const std::string&>();
      if (iequals(name, "content-encoding") && !iequals(value, "identity")) return std::nullopt;
      if (iequals(name, "transfer-encoding") && !iequals(value, "identity")) return std::nullopt;
      if (iequals(name, "content-length")) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18)
          return std::nullopt;
        uint64_t n = std::stoull(value);
        if (length && *length != n) return std::nullopt;
        length = n;
      }
    }
    return length;
  }

  // After the page read the streamed body to its end: did the transfer end well? A body of
  // known length is whole on the page a moment before the transfer is over, so the answer
  // waits for that.
  void when_body_end(ReplyPtr reply) {
    std::unique_lock lock(mu_);
    if (done_ && sink_ < 0) {
      auto o = end_locked();
      lock.unlock();
      settle(reply, o);
      return;
    }
    pending_end_ = std::move(reply);
  }

 private:
  static void settle(const ReplyPtr& r, const Outcome& o) {
    if (o.first)
      r->resolve(o.second);
    else
      r->reject(o.second.get<std::string>());
  }

  Outcome head_locked() {
    if (!head_ready_ && !error_.empty()) return {false, error_};
    nlohmann::json head = {
        {"status", status_}, {"statusText", status_text_}, {"headers", headers_}, {"url", final_url_}, {"rid", rid}};
    if (!token_.empty()) {
      head["token"] = token_;
      if (!body_base_.empty()) head["body"] = fmt::format("{}{}/{}", body_base_, rid, token_);
    }
    return {true, head};
  }

  Outcome piece_locked() {
    if (!chunks_.empty()) {
      std::string out;
      while (!chunks_.empty() && out.size() < kReadPiece) {
        out += chunks_.front();
        chunks_.pop_front();
      }
      queued_ -= std::min(queued_, out.size());
      space_.notify_all();
      return {true, {{"data", base64_encode(out)}, {"done", false}}};
    }
    if (!error_.empty()) return {false, error_};
    return {true, {{"done", true}}};
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    ReplyPtr head;
    Outcome out;
    {
      std::lock_guard lock(t->mu_);
      if (line.substr(0, 5) == "HTTP/") {
        t->headers_ = nlohmann::json::array();
        t->location_ = false;
        auto sp = line.find(' ');
        t->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        auto sp2 = line.find(' ', sp + 1);
        std::string_view text = sp2 == std::string_view::npos ? std::string_view{} : line.substr(sp2 + 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        t->status_text_ = std::string(text);
      } else if (line == "\r\n" || line == "\n") {
        bool informational = t->status_ >= 100 && t->status_ < 200;
        bool redirect = t->location_ && t->req_.max_redirects > t->redirects_ &&
                        (t->status_ == 301 || t->status_ == 302 || t->status_ == 303 || t->status_ == 307 ||
                         t->status_ == 308);
        if (redirect) ++t->redirects_;
        if (!informational && !redirect && !t->head_ready_) {
          char* url = nullptr;
          curl_easy_getinfo(t->curl_, CURLINFO_EFFECTIVE_URL, &url);
          t->final_url_ = url ? url : t->req_.url;
          t->head_ready_ = true;
          head = std::move(t->pending_head_);
          out = t->head_locked();
        }
      } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        if (iequals(name, "location")) t->location_ = true;
        t->headers_.push_back({std::string(name), std::string(value)});
      }
    }
    if (head) settle(head, out);
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    ReplyPtr read;
    Outcome out;
    {
      std::unique_lock lock(t->mu_);
      // A page that stops reading must not pin the transfer and its buffer for ever.
      if (!t->space_.wait_for(lock, t->read_patience(),
                              [t] { return t->cancelled_ || t->sink_ >= 0 || t->ring_ || t->queued_ < kQueueLimit; })) {
        t->error_ = "the response body was not read in time";
        t->chunks_.clear();
        t->queued_ = 0;
        return 0;
      }
      if (t->cancelled_) return 0;  // aborts the transfer
      if (auto ring = t->ring_) {
        lock.unlock();
        std::string why;
        if (ring->write(data, len, t->read_patience(), why)) return len;
        std::lock_guard relock(t->mu_);
        if (t->error_.empty()) t->error_ = t->cancelled_ ? "request cancelled" : why;
        return 0;
      }
      if (t->sink_ >= 0) {
        std::deque<std::string> backlog;
        backlog.swap(t->chunks_);
        t->queued_ = 0;
        int fd = t->sink_;
        lock.unlock();
        for (const auto& c : backlog)
          if (!t->pour(fd, c.data(), c.size())) return 0;
        return t->pour(fd, data, len) ? len : 0;
      }
      t->chunks_.emplace_back(data, len);
      t->queued_ += len;
      if (t->pending_read_) {
        read = std::move(t->pending_read_);
        out = t->piece_locked();
      }
    }
    if (read) settle(read, out);
    return len;
  }

  std::chrono::milliseconds read_patience() const { return std::chrono::seconds(std::max(req_.idle_timeout_s, 60L)); }

  // Writes to the page's stream, waiting while its buffer is full; false ends the transfer
  // (the page closed the stream, the request was cancelled, or the page stopped reading).
  bool pour(int fd, const char* p, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + read_patience();
    while (n > 0) {
      size_t may = n;
      if (req_.read_ahead) {
        std::unique_lock lock(mu_);
        uint64_t ahead = *req_.read_ahead;
        if (!space_.wait_until(lock, deadline, [&] { return cancelled_ || sent_ < read_ + ahead; })) {
          if (error_.empty()) error_ = "the response body was not read in time";
          return false;
        }
        if (cancelled_) {
          if (error_.empty()) error_ = "request cancelled";
          return false;
        }
        may = static_cast<size_t>(std::min<uint64_t>(n, read_ + ahead - sent_));
      }
      ssize_t w = send(fd, p, may, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        p += w;
        n -= static_cast<size_t>(w);
        if (req_.read_ahead) {
          std::lock_guard lock(mu_);
          sent_ += static_cast<uint64_t>(w);
        }
        deadline = std::chrono::steady_clock::now() + read_patience();
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      std::string why;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (std::chrono::steady_clock::now() >= deadline) {
          why = "the response body was not read in time";
        } else {
          pollfd pf{fd, POLLOUT, 0};
          poll(&pf, 1, 200);
          std::lock_guard lock(mu_);
          if (!cancelled_) continue;
          why = "request cancelled";
        }
      } else {
        why = "the response body was closed by the page";
      }
      std::lock_guard lock(mu_);
      if (error_.empty()) error_ = cancelled_ ? "request cancelled" : why;
      return false;
    }
    return true;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    std::lock_guard lock(t->mu_);
    return t->cancelled_ ? 1 : 0;
  }

  void perform() {
    CURL* c = curl_easy_init();
    curl_ = c;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    bool has_ua = false;
    for (const auto& [k, v] : req_.headers) {
      if (iequals(k, "user-agent")) has_ua = true;
      headers = curl_slist_append(headers, fmt::format("{}: {}", k, v).c_str());
    }
    // No "Expect: 100-continue" round trip for bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, req_.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    if (req_.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (req_.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req_.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (!has_ua) curl_easy_setopt(c, CURLOPT_USERAGENT, kDesktopUserAgent);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req_.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, req_.max_redirects);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req_.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req_.idle_timeout_s);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Behind a proxy (https_proxy) the tunnel's "200 Connection Established" is not the answer.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // Fewer, larger pieces: each one is a lock and a write towards the page.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kCurlBuffer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    CURLcode rc = curl_easy_perform(c);

    ReplyPtr head, read;
    Outcome head_out, read_out;
    std::deque<std::string> backlog;
    int sink = -1;
    std::shared_ptr<BodyRing> ring;
    {
      std::lock_guard lock(mu_);
      done_ = true;
      if (rc != CURLE_OK && error_.empty())
        error_ = fmt::format("error sending request for url ({}): {}", req_.url, *errbuf ? errbuf : curl_easy_strerror(rc));
      if (!head_ready_ && error_.empty()) {
        char* url = nullptr;
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
        final_url_ = url ? url : req_.url;
        head_ready_ = true;
      }
      if (pending_head_) {
        head = std::move(pending_head_);
        head_out = head_locked();
      }
      if (pending_read_) {
        read = std::move(pending_read_);
        read_out = piece_locked();
      }
      curl_ = nullptr;
      ring = std::move(ring_);
      sink = sink_;
      if (sink >= 0) {
        backlog.swap(chunks_);
        queued_ = 0;
      }
    }
    if (head) settle(head, head_out);
    if (read) settle(read, read_out);
    // After done_: the page asks for the outcome once it sees the end.
    if (ring) ring->finish(error_ok());
    if (sink >= 0) {
      // The page sees the end only after the outcome is settled, so its closing check is true.
      bool ok = error_ok();
      for (const auto& c : backlog)
        if (ok && !pour(sink, c.data(), c.size())) ok = false;
      ReplyPtr end;
      Outcome end_out;
      {
        std::lock_guard lock(mu_);
        close(sink_);
        sink_ = -1;
        end = std::move(pending_end_);
        if (end) end_out = end_locked();
      }
      if (end) settle(end, end_out);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
  }

  Outcome end_locked() {
    if (!error_.empty()) return {false, error_};
    return {true, nullptr};
  }

  bool error_ok() {
    std::lock_guard lock(mu_);
    return error_.empty();
  }

  Request req_;
  std::string body_base_, token_;  // the one-time body path
  int sink_ = -1;                  // the page's stream while the body flows there
  std::shared_ptr<BodyRing> ring_;  // or the shared memory it flows through
  CURL* curl_ = nullptr;
  std::mutex mu_;
  std::condition_variable space_;
  bool head_ready_ = false, done_ = false, cancelled_ = false, location_ = false;
  long redirects_ = 0;
  int status_ = 0;
  std::string status_text_, final_url_, error_;
  nlohmann::json headers_ = nlohmann::json::array();
  std::deque<std::string> chunks_;
  size_t queued_ = 0;
  uint64_t sent_ = 0, read_ = 0;  // body bytes poured to the page's stream, and read by the page
  ReplyPtr pending_head_, pending_read_, pending_end_;
};

}  // namespace

class Transfers {
 public:
  // Bodies go to pages of `origin` from a loopback endpoint, once the transfers are shared.
  explicit Transfers(std::string origin) : origin_(std::move(origin)) {}
  void serve_bodies(const std::shared_ptr<Transfers>& self) {
    if (origin_.empty()) return;
    server_ = std::make_unique<BodyServer>(
        origin_, [weak = std::weak_ptr<Transfers>(self)](std::string_view rest, int fd, const std::string& head) {
          auto all = weak.lock();
          return all && all->attach(rest, fd, head);
        });
  }
  std::string body_base() const { return server_ ? server_->base() : ""; }

  // "<rid>/<token>"
  bool attach(std::string_view rest, int fd, const std::string& head) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    uint64_t rid = 0;
    for (char ch : rest.substr(0, slash)) {
      if (ch < '0' || ch > '9' || rid > UINT64_MAX / 10) return false;
      rid = rid * 10 + static_cast<uint64_t>(ch - '0');
    }
    auto t = find(rid);
    return t && t->attach(rest.substr(slash + 1), fd, head);
  }
  std::shared_ptr<BodyRing> attach_ring(uint64_t rid, std::string_view token) {
    auto t = find(rid);
    return t ? t->attach_ring(token) : nullptr;
  }

  uint64_t add(std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mu_);
    uint64_t rid = next_++;
    map_[rid] = std::move(t);
    return rid;
  }
  std::shared_ptr<Transfer> find(uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = map_.find(rid);
    return it == map_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Transfer> get(uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = map_.find(rid);
    if (it == map_.end()) throw ModuleError(fmt::format("request resource {} not found", rid));
    return it->second;
  }
  void drop(uint64_t rid) {
    std::lock_guard lock(mu_);
    map_.erase(rid);
  }
  void cancel_all() {
    std::map<uint64_t, std::shared_ptr<Transfer>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(map_);
    }
    for (auto& [_, t] : all) t->cancel();
  }

 private:
  std::string origin_;
  std::unique_ptr<BodyServer> server_;
  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Transfer>> map_;
  uint64_t next_ = 1;
};

std::shared_ptr<Transfers> make_transfers(std::string origin) {
  auto all = std::make_shared<Transfers>(std::move(origin));
  all->serve_bodies(all);
  return all;
}

std::string body_base(Transfers& all) { return all.body_base(); }

uint64_t start(Transfers& all, Request r) {
  auto t = std::make_shared<Transfer>(std::move(r), all.body_base());
  uint64_t rid = all.add(t);
  t->rid = rid;
  t->start();
  return rid;
}

void when_head(Transfers& all, uint64_t rid, ReplyPtr reply) { all.get(rid)->when_head(std::move(reply)); }

void credit(Transfers& all, uint64_t rid, uint64_t read) { all.get(rid)->credit(read); }

void cancel(Transfers& all, uint64_t rid) {
  all.get(rid)->cancel();
  all.drop(rid);
}

namespace {

Request decode_request(const Args& args) {
  Request r;
  auto cfg = args.required<nlohmann::json>("clientConfig");
  if (!cfg.is_object()) throw ArgError("invalid args `clientConfig` for command `http:fetch`: expected an object");
  Args c(args.command(), cfg);
  r.method = c.optional<std::string>("method").value_or("GET");
  for (auto& ch : r.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  r.url = c.required<std::string>("url");
  if (auto hs = c.optional<nlohmann::json>("headers")) {
    if (!hs->is_array()) throw ArgError("invalid args `headers` for command `http:fetch`: expected [name, value] pairs");
    for (const auto& h : *hs) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        throw ArgError("invalid args `headers` for command `http:fetch`: expected [name, value] pairs");
      const auto& name = h[0].get_ref<const std::string&>();
      const auto& value = h[1].get_ref<const std::string&>();
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        throw ModuleError(fmt::format("invalid header {}", name));
      r.headers.emplace_back(name, value);
    }
  }
  if (auto data = c.optional<std::string>("data")) {
    r.body = base64_decode(*data);
  }
  if (auto ms = c.optional<uint64_t>("connectTimeout")) r.connect_timeout_ms = static_cast<long>(std::max<uint64_t>(*ms, 1));
  if (auto ms = c.optional<uint64_t>("timeout")) r.idle_timeout_s = static_cast<long>(std::max<uint64_t>(*ms / 1000, 1));
  if (auto n = c.optional<uint32_t>("maxRedirections")) r.max_redirects = *n;
  if (auto n = c.optional<uint64_t>("readAhead")) r.read_ahead = std::clamp(*n, kMinReadAhead, kMaxReadAhead);
  return r;
}

}  // namespace

}  // namespace http

PreparedUrl move_credentials(const std::string& url) {
  PreparedUrl out{url, std::nullopt};
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    throw ModuleError(fmt::format("invalid url {}", url));
  }
  char *user = nullptr, *pass = nullptr;
  curl_url_get(u, CURLUPART_USER, &user, CURLU_URLDECODE);
  curl_url_get(u, CURLUPART_PASSWORD, &pass, CURLU_URLDECODE);
  if (user || pass) {
    std::string pair = fmt::format("{}:{}", user ? user : "", pass ? pass : "");
    out.authorization = "Basic " + base64_encode(pair);
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &clean, 0) == CURLUE_OK) out.url = clean;
    curl_free(clean);
  }
  curl_free(user);
  curl_free(pass);
  curl_url_cleanup(u);
  return out;
}

Module http_module(App& app) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  App* a = &app;
  auto transfers = http::make_transfers(app.config().origin());
  Handlers h{
      {"fetch",
       [a, transfers](Invocation& call, const Args& args) {
         http::Request r = http::decode_request(args);
         if (!url_in_scope(a->gate().scope(call.grants, http::kKey), r.url, false))
           throw ModuleError(fmt::format("url not allowed on the configured scope: {}", r.url));
         PreparedUrl p = move_credentials(r.url);
         r.url = p.url;
         bool has_auth = false;
         for (const auto& [k, _] : r.headers) has_auth = has_auth || iequals(k, "authorization");
         if (p.authorization && !has_auth) r.headers.emplace_back("Authorization", *p.authorization);
         call.reply->resolve(http::start(*transfers, std::move(r)));
       }},
      {"fetch_send",
       [transfers](Invocation& call, const Args& args) {
         transfers->get(args.required<uint64_t>("rid"))->when_head(call.reply);
       }},
      {"fetch_read_body",
       [transfers](Invocation& call, const Args& args) {
         uint64_t rid = args.required<uint64_t>("rid");
         auto t = transfers->get(rid);
         // A drained transfer answers "done" once more and is forgotten.
         if (t->finished()) transfers->drop(rid);
         t->read(call.reply);
       }},
      {"fetch_body_end",
       [transfers](Invocation& call, const Args& args) {
         uint64_t rid = args.required<uint64_t>("rid");
         auto t = transfers->get(rid);
         transfers->drop(rid);
         t->when_body_end(call.reply);
       }},
      {"fetch_body_credit",
       [transfers](Invocation& call, const Args& args) {
         http::credit(*transfers, args.required<uint64_t>("rid"), args.required<uint64_t>("read"));
         call.reply->resolve(nullptr);
       }},
      {"fetch_cancel",
       [transfers](Invocation& call, const Args& args) {
         uint64_t rid = args.required<uint64_t>("rid");
         transfers->get(rid)->cancel();
         transfers->drop(rid);
         call.reply->resolve(nullptr);
       }},
      {"fetch_cancel_body",
       [transfers](Invocation& call, const Args& args) {
         uint64_t rid = args.required<uint64_t>("rid");
         transfers->get(rid)->cancel();
         transfers->drop(rid);
         call.reply->resolve(nullptr);
       }},
  };
  Module m = make_module(std::string(http::kKey), std::move(h));
  // The page extension asks for a body's shared memory with the head's one-time token.
  m.on_page_message = [transfers](PageMessage& msg) {
    if (msg.name != "http:body-ring") return false;
    if (!msg.params || !g_variant_is_of_type(msg.params, G_VARIANT_TYPE("(ts)"))) {
      msg.reply(false, g_variant_new("(s)", "malformed body request"), {});
      return true;
    }
    guint64 rid = 0;
    const char* token = nullptr;
    g_variant_get(msg.params, "(t&s)", &rid, &token);
    std::shared_ptr<BodyRing> ring;
    std::string why = "no such body";
    try {
      ring = transfers->attach_ring(rid, token);
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!ring) {
      msg.reply(false, g_variant_new("(s)", why.c_str()), {});
      return true;
    }
    msg.reply(true, g_variant_new("(t)", static_cast<guint64>(ring->capacity())),
              {ring->memory_fd(), ring->data_fd(), ring->space_fd()});
    return true;
  };
  m.on_event = [transfers](RunEvent e) {
    if (e == RunEvent::ExitRequested) transfers->cancel_all();
  };
  return m;
}

}  // namespace app::modules
