/*
 * Accepts loopback connections and answers one HTTP request on each. The constructor binds the
 * listener and starts accept_loop, which hands each accepted socket to a detached thread running
 * serve. serve reads the head, applies the preflight, Host and method checks in that order, and
 * lets a handler write through a Responder before it closes the socket. Connection threads hold
 * the read-only Shared block rather than the Server, so they may outlive it.
 */
#include "vod/loopback_server.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Reads the request head (up to the blank line); none on a malformed or oversized head.
std::optional<Request> read_request(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // Cuts off the blank line and whatever followed it; a request body is not read. The last header
  // line now runs to the end of the string, where find gives npos and ends the loop below.
  head.resize(head.find("\r\n\r\n"));
  Request req;
  std::size_t pos = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, pos);
  const auto sp1 = line.find(' ');
  // A missing first space passes on as npos, so the one check below covers both. The text after
  // the second space, the version, is not looked at.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view h = std::string_view(head).substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
  }
  return req;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

bool Responder::write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return; without it SIGPIPE could end the process.
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Responder::send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  // Set before writing: after a head that failed halfway, serve must not send a second one.
  head_sent_ = true;
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [n, v] : headers) h += n + ": " + v + "\r\n";
  h += "Connection: close\r\n\r\n";
  return write_all(h.data(), h.size());
}

bool Responder::send_body(std::span<const std::uint8_t> bytes) {
  // HEAD counts as success, so a handler can run the same code for both methods.
  if (head_only_ || bytes.empty()) return true;
  return write_all(bytes.data(), bytes.size());
}

bool Responder::send_text(int status, std::string_view text) {
  HeaderList headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", std::to_string(text.size())}};
  if (text_headers_) headers.insert(headers.end(), text_headers_->begin(), text_headers_->end());
  if (!send_head(status, headers)) return false;
  return send_body({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool Responder::client_gone() const {
  // An HTTP client that ends its sending side before its answer came has given up on it.
  pollfd p{fd_, POLLRDHUP, 0};
  // With a timeout of 0 this does not wait. Nothing to report, or a failed poll, reads as a client
  // still there.
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Server::Server(Handler handler, Handler preflight, Responder::HeaderList text_headers)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->preflight = std::move(preflight);
  shared_->text_headers = std::move(text_headers);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may change errno, so it is saved first. The destructor does not run when a constructor
    // throws, which is why the socket is closed here.
    const int e = errno;
    ::close(listen_fd_);
    throw std::system_error(e, std::generic_category(), "bind 127.0.0.1:0");
  }
  port_ = ntohs(addr.sin_port);
  // Must be set before the accept thread starts, since serve reads it without a lock.
  shared_->port = port_;
  thread_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  stop();
  // Joined before closing: a closed descriptor's number can be reused, and accept_loop could then
  // poll an unrelated socket. Detached connection threads are not waited for.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void Server::stop() {
  if (stopped_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
}

void Server::accept_loop() {
  while (!stopped_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 200 ms limit makes the loop look at stopped_ again even if nothing wakes it.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread owns a share of the handlers and port, not a pointer to the Server; whatever the
    // handlers refer to must itself last until these threads end.
    std::thread([shared = std::shared_ptr<const Shared>(shared_), fd] { serve(shared, fd); }).detach();
  }
}

void Server::serve(std::shared_ptr<const Shared> shared, int fd) {
  if (auto req = read_request(fd)) {
    Responder out(fd, req->method == "HEAD", &shared->text_headers);
    // Compared as exact text, so a Host of "localhost" with the right port still gets 403.
    const std::string expected_host = "127.0.0.1:" + std::to_string(shared->port);
    const auto host = req->header("host");
    if (req->method == "OPTIONS" && shared->preflight) {
      try {
        shared->preflight(*req, out);
      } catch (...) {
        if (!out.head_sent()) out.send_text(500, "response build failed");
      }
    } else if (!host || *host != expected_host) {
      out.send_text(403, "forbidden");
    } else if (req->method != "GET" && req->method != "HEAD") {
      out.send_text(405, "method not allowed");
    } else {
      try {
        shared->handler(*req, out);
      } catch (...) {
        // Once a head is out, a 500 would land inside the body, so the connection is just closed.
        if (!out.head_sent()) out.send_text(500, "response build failed");
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace loopback
