/*
 * Accepts loopback connections on one thread and answers each on a detached thread of its own. An
 * answer reads the request head, checks method, origin and path, and offers the socket to the
 * attach callback together with the response head. Destruction waits for the accepting thread
 * only; running answers go on with their share of the origin and the callback, so whatever the
 * callback uses must outlive them.
 */
#include "app/modules/body_server.hpp"

#include "app/text.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace app::modules {

namespace {

constexpr size_t kMaxRequest = 16 * 1024;
constexpr std::string_view kPrefix = "/body/";

void say(int fd, std::string_view status, std::string_view allow_origin = {}) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n";
  if (!allow_origin.empty()) out += "Access-Control-Allow-Origin: " + std::string(allow_origin) + "\r\n";
  out += "\r\n";
  // Without MSG_NOSIGNAL, a peer that has already closed could end the process with SIGPIPE.
  send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace

BodyServer::BodyServer(std::string origin, Attach attach)
    : shared_(std::make_shared<const Shared>(Shared{std::move(origin), std::move(attach)})) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at 0, so the system picks a free one, and getsockname reads it back for
  // base_.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(listen_fd_, 16) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  base_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + std::string(kPrefix);
  thread_ = std::thread([this] { accept_loop(); });
}

BodyServer::~BodyServer() {
  stopping_ = true;
  // Wakes the blocked accept4. The descriptor is closed only after the join, so the thread cannot
  // be left using a number that has since been given to another file.
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void BodyServer::accept_loop() {
  while (!stopping_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern one call or one connection; any other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // A connection that never sends its request must not hold a thread for long.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The answer may outlive this server; it holds what it needs.
    std::thread([shared = shared_, fd] { answer(*shared, fd); }).detach();
  }
}

void BodyServer::answer(const Shared& sh, int fd) {
  std::string req;
  char buf[4096];
  // The size is checked before each read, so a request may pass the limit by less than one buffer.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < kMaxRequest) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  auto end = req.find("\r\n\r\n");
  if (end == std::string::npos) {
    close(fd);
    return;
  }
  // `all` keeps the line end of the last header but not the blank line, so every search for a line
  // end in the loop below succeeds.
  std::string_view all(req.data(), end + 2), line = all.substr(0, all.find("\r\n"));
  std::string_view origin;
  for (size_t at = line.size() + 2; at < all.size();) {
    size_t next = all.find("\r\n", at);
    std::string_view h = all.substr(at, next - at);
    at = next + 2;
    auto colon = h.find(':');
    if (colon == std::string_view::npos || !iequals(h.substr(0, colon), "origin")) continue;
    origin = h.substr(colon + 1);
    while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t')) origin.remove_prefix(1);
    while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t')) origin.remove_suffix(1);
  }
  // "GET <target> HTTP/1.x"
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  std::string_view method = line.substr(0, sp1);
  std::string_view target = sp1 == std::string_view::npos || sp2 <= sp1 ? std::string_view{} : line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only the internal origin's pages: a cross-origin fetch always names its origin, so a frame
  // of another origin (or a request naming none) gets nothing and leaves the path unspent.
  if (method != "GET" || origin != sh.origin || target.substr(0, kPrefix.size()) != kPrefix) {
    say(fd, "403 Forbidden");
    close(fd);
    return;
  }
  // A zero timeout means waiting without limit, which undoes the ten seconds before the socket is
  // handed on.
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  // The body goes out in the transfer's pieces as they come; no waiting to fill a segment.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                     "Access-Control-Allow-Origin: " + sh.origin + "\r\nConnection: close\r\n";
  // After true the socket belongs to the callback and must not be touched here; after false it is
  // still ours to answer and close.
  if (!sh.attach(target.substr(kPrefix.size()), fd, head)) {
    // Names the origin so that the page can read the status instead of a bare network error.
    say(fd, "404 Not Found", sh.origin);
    close(fd);
  }
}

}  // namespace app::modules
