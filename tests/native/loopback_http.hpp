#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for native tests: one handler answers every request,
// each connection on its own thread, every request noted (path and headers). A handler may
// hold the answer back or send the body slowly until the server stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct HttpRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names in lower case
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int code, std::string text, std::vector<std::pair<std::string, std::string>> extra = {})
      : status(code), headers(std::move(extra)), body(std::move(text)) {}
  static HttpResponse held() {
    HttpResponse r;
    r.hang = true;
    return r;
  }

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_length = true;
  // Answers nothing until the client goes or the server stops.
  bool hang = false;
  // Sends `body`, then this chunk again every `drip_every` until the client or server goes.
  std::string drip;
  // Sends `body`, then holds the connection without a byte more until the client or server goes.
  bool hold = false;
  std::chrono::milliseconds drip_every{50};
};

class LoopbackHttp {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // `address`: another loopback address stands for a remote host.
  explicit LoopbackHttp(Handler h, std::string address = "127.0.0.1") : handler_(std::move(h)), address_(std::move(address)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    accept_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : conns) t.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Connections whose answer is held back or still dripping.
  int open_connections() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(open_.size());
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      conns_.emplace_back([this, c] { serve(c); });
    }
  }

  static bool send_all(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int c) {
    std::string raw;
    char buf[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    HttpRequest req;
    size_t line_end = raw.find("\r\n");
    std::string first = raw.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 != std::string::npos && sp2 > sp1) {
      req.method = first.substr(0, sp1);
      req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    for (size_t at = line_end + 2; at < raw.size();) {
      size_t end = raw.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string h = raw.substr(at, end - at);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = h.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      at = end + 2;
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    HttpResponse r = handler_(req);
    if (r.hang) {
      while (!stopping_ && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
      for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
      if (r.send_length && r.drip.empty()) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      head += "\r\n";
      bool ok = send_all(c, head) && send_all(c, r.body);
      while (ok && !r.drip.empty() && !stopping_) {
        std::this_thread::sleep_for(r.drip_every);
        ok = send_all(c, r.drip);
      }
      while (ok && r.hold && !stopping_ && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
    std::lock_guard lock(mu_);
    std::erase(open_, c);
    ::close(c);
  }

  Handler handler_;
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> open_;
  std::vector<HttpRequest> requests_;
};

}  // namespace testing_support
