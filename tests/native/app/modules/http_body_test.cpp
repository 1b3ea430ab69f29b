// The http module's body path: a one-time token per transfer, nothing for unknown or spent
// paths, and a reader that lets go (or a cancel) ending the transfer on the wire.
#include "app/modules/http_module.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace http = app::modules::http;
using namespace std::chrono_literals;
constexpr const char* kOrigin = "tamo://localhost";

// A loopback server of one kind of answer: "hello", or a body that never ends (it notes when
// the client went away).
class Server {
 public:
  explicit Server(bool endless, std::string body = "hello") : endless_(endless), body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  bool peer_gone() const { return gone_; }

 private:
  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    if (!endless_) {
      std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
    } else {
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      std::string block(65536, 'x');
      while (send(c, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
      }
      gone_ = true;
    }
    close(c);
  }
  bool endless_;
  std::string body_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

// The head of a started transfer, as the page gets it.
nlohmann::json head_of(http::Transfers& all, uint64_t rid) {
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto seen = std::make_shared<std::optional<std::string>>();
  http::when_head(all, rid, std::make_shared<app::Reply>([state, seen](bool ok, std::string payload) {
    std::lock_guard lock(state->first);
    *seen = ok ? payload : "";
    state->second.notify_all();
  }));
  std::unique_lock lock(state->first);
  state->second.wait_for(lock, 60s, [&] { return seen->has_value(); });
  if (!seen->has_value() || seen->value().empty()) return nullptr;
  return nlohmann::json::parse(seen->value());
}

// A connection to the body URL of `head` (or `url`), its request sent with `origin`.
int open_url(const std::string& url, const std::string& origin) {
  // "http://127.0.0.1:<port>/<path>"
  auto colon = url.find(':', 7), slash = url.find('/', 7);
  int port = std::stoi(url.substr(colon + 1, slash - colon - 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: x\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  req += "\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// The whole answer: status line, head and body.
std::string fetch_url(const std::string& url, const std::string& origin = kOrigin) {
  int fd = open_url(url, origin);
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

template <class Probe>
bool wait_until(Probe p) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (p()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return p();
}

http::Request get(const std::string& url) {
  http::Request r;
  r.url = url;
  return r;
}

TEST(HttpBody, UrlServesOnceForItsOwnTokenAndOriginOnly) {
  Server server(false);
  auto all = http::make_transfers(kOrigin);
  uint64_t rid = http::start(*all, get(server.url()));
  auto head = head_of(*all, rid);
  ASSERT_TRUE(head.is_object());
  std::string url = head.at("body").get<std::string>(), base = http::body_base(*all);
  ASSERT_EQ(url.substr(0, base.size()), base);
  ASSERT_EQ(base.substr(0, 17), "http://127.0.0.1:");
  std::string rest = url.substr(base.size());
  std::string token = rest.substr(rest.find('/') + 1);
  ASSERT_EQ(token.size(), 32u);
  std::string wrong = rest.substr(0, rest.size() - 1) + (rest.back() == '0' ? '1' : '0');

  struct Case {
    std::string url, origin, status;
  } cases[] = {
      {url, "", "HTTP/1.1 403 Forbidden"},                        // no origin named
      {url, "http://127.0.0.1:1", "HTTP/1.1 403 Forbidden"},      // a frame of another origin
      {url, "tamo://localhostx", "HTTP/1.1 403 Forbidden"},
      {base + wrong, kOrigin, "HTTP/1.1 404 Not Found"},
      {base + "999/" + token, kOrigin, "HTTP/1.1 404 Not Found"},
      {base + std::to_string(rid), kOrigin, "HTTP/1.1 404 Not Found"},
      {base + "x/" + token, kOrigin, "HTTP/1.1 404 Not Found"},
      {base + "99999999999999999999999/" + token, kOrigin, "HTTP/1.1 404 Not Found"},
      {base.substr(0, base.size() - 5) + rest, kOrigin, "HTTP/1.1 403 Forbidden"},  // outside /body/
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(fetch_url(c.url, c.origin)), c.status) << c.url << " " << c.origin;
  // None of them spent the token.
  std::string first = fetch_url(url);
  EXPECT_EQ(status_of(first), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("Access-Control-Allow-Origin: tamo://localhost\r\n"), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(body_of(first), "hello");
  EXPECT_EQ(status_of(fetch_url(url)), "HTTP/1.1 404 Not Found");
}

// Either way of stopping mid-body ends the transfer on the wire, though the server would send
// for ever and the reader stopped early.
TEST(HttpBody, StoppingMidBodyEndsTheTransfer) {
  for (bool by_cancel : {false, true}) {
    Server server(true);
    auto all = http::make_transfers(kOrigin);
    uint64_t rid = http::start(*all, get(server.url()));
    auto head = head_of(*all, rid);
    ASSERT_TRUE(head.is_object());
    int fd = open_url(head.at("body").get<std::string>(), kOrigin);
    char buf[65536];
    size_t got = 0;
    while (got < 1024 * 1024) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    if (by_cancel) http::cancel(*all, rid);
    else close(fd);
    EXPECT_TRUE(wait_until([&] { return server.peer_gone(); })) << (by_cancel ? "cancel" : "reader closed");
    if (by_cancel) close(fd);
  }
}

// With a read-ahead, the endpoint sends no more than that beyond what the page said it read,
// and the whole body still arrives as the page reads on.
TEST(HttpBody, ReadAheadPacesTheBodyByWhatThePageRead) {
  std::string body(1024 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Server server(false, body);
  auto all = http::make_transfers(kOrigin);
  auto request = get(server.url());
  constexpr uint64_t kAhead = 64 * 1024;
  request.read_ahead = kAhead;
  uint64_t rid = http::start(*all, request);
  auto head = head_of(*all, rid);
  ASSERT_TRUE(head.is_object());
  int fd = open_url(head.at("body").get<std::string>(), kOrigin);
  std::string answer;
  char buf[65536];
  // The head, then what arrives; the body's bytes must never run past credit + read-ahead.
  auto body_so_far = [&] {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? 0 : answer.size() - at - 4;
  };
  uint64_t credited = 0;
  while (body_so_far() < body.size()) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the body stopped at " << body_so_far();
    answer.append(buf, static_cast<size_t>(n));
    ASSERT_LE(body_so_far(), credited + kAhead);
    if (body_so_far() == credited + kAhead && body_so_far() < body.size()) {
      // Nothing more comes until the page says it read on.
      pollfd pf{fd, POLLIN, 0};
      EXPECT_EQ(poll(&pf, 1, credited == 0 ? 300 : 0), 0) << "sent past the read-ahead at " << credited;
      credited = body_so_far();
      http::credit(*all, rid, credited);
    }
  }
  close(fd);
  EXPECT_EQ(body_of(answer), body);
}

}  // namespace
