// The http module's body path: a one-time token per transfer, nothing for unknown or spent
// paths, and a reader that lets go (or a cancel) ending the transfer on the wire.
#include "app/modules/http_module.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  explicit Server(bool endless) : endless_(endless) {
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
      std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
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

// The path after the body prefix, taken from the head's URL.
std::string rest_of(const nlohmann::json& head) {
  std::string url = head.at("body").get<std::string>();
  std::string prefix = std::string(kOrigin) + std::string(app::kBodyPath);
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  return url.substr(prefix.size());
}

std::string read_all(GInputStream* s) {
  std::string out;
  char buf[8192];
  for (;;) {
    gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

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

TEST(HttpBody, PathServesOnceForItsOwnTokenOnly) {
  Server server(false);
  auto all = http::make_transfers(kOrigin);
  uint64_t rid = http::start(*all, get(server.url()));
  auto head = head_of(*all, rid);
  ASSERT_TRUE(head.is_object());
  std::string rest = rest_of(head);
  std::string token = rest.substr(rest.find('/') + 1);
  ASSERT_EQ(token.size(), 32u);
  std::string wrong = rest.substr(0, rest.size() - 1) + (rest.back() == '0' ? '1' : '0');

  for (const std::string& bad : {wrong, std::string("999/") + token, std::string(""), std::to_string(rid),
                                 std::to_string(rid) + "/", std::string("x/") + token,
                                 std::string("99999999999999999999999/") + token}) {
    auto a = http::open_body(*all, bad);
    EXPECT_EQ(a.stream, nullptr) << bad;
    EXPECT_EQ(a.status, 404) << bad;
  }
  auto first = http::open_body(*all, rest);
  ASSERT_NE(first.stream, nullptr);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(read_all(first.stream), "hello");
  g_object_unref(first.stream);
  auto second = http::open_body(*all, rest);
  EXPECT_EQ(second.stream, nullptr);
  EXPECT_EQ(second.status, 404);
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
    auto body = http::open_body(*all, rest_of(head));
    ASSERT_NE(body.stream, nullptr);
    char buf[65536];
    size_t got = 0;
    while (got < 1024 * 1024) {
      gssize n = g_input_stream_read(body.stream, buf, sizeof buf, nullptr, nullptr);
      ASSERT_GT(n, 0);
      got += static_cast<size_t>(n);
    }
    if (by_cancel) {
      http::cancel(*all, rid);
    } else {
      g_input_stream_close(body.stream, nullptr, nullptr);
    }
    EXPECT_TRUE(wait_until([&] { return server.peer_gone(); })) << (by_cancel ? "cancel" : "reader closed");
    g_object_unref(body.stream);
  }
}

}  // namespace
