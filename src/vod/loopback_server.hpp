#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and a port the system picks, for the loopback proxies.
// One thread accepts; each connection is served on a thread of its own with blocking writes, so
// a slow player holds back whoever produces the body and a player that goes away fails the next
// write at once. Every request's Host must be exactly "127.0.0.1:<port>" before the handler
// sees it ("forbidden" otherwise). One request per connection (the answer closes it).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

struct Request {
  std::string method;  // GET or HEAD (others are answered 405 before the handler), or OPTIONS
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// The answer to one request; the head is sent once, then the body in pieces.
class Responder {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  Responder(int fd, bool head_only, const HeaderList* text_headers = nullptr)
      : fd_(fd), head_only_(head_only), text_headers_(text_headers) {}
  bool head_sent() const { return head_sent_; }
  // Status line and headers (Connection: close is added); false when the client is gone.
  bool send_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);
  // False when the client is gone; nothing is written for HEAD.
  bool send_body(std::span<const std::uint8_t> bytes);
  // A whole plain-text answer (with the server's text headers).
  bool send_text(int status, std::string_view text);
  // Whether the client has hung up (or shut its side), without waiting: for a producer with
  // nothing to write for a while, whose next write would be the first to tell.
  bool client_gone() const;

 private:
  bool write_all(const void* data, std::size_t size);
  int fd_;
  bool head_only_;
  const HeaderList* text_headers_;
  bool head_sent_ = false;
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Responder&)>;
  // Binds and starts accepting; throws std::system_error when the listener cannot be had.
  // With `preflight`, OPTIONS requests go to it before the Host check (a CORS preflight names
  // no session and carries nothing to guard).
  // `text_headers` go on every plain-text answer, the server's own refusals included.
  explicit Server(Handler handler, Handler preflight = {}, Responder::HeaderList text_headers = {});
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting (once; later calls do nothing). Connections being served finish.
  void stop();

 private:
  struct Shared {
    Handler handler;
    Handler preflight;
    Responder::HeaderList text_headers;
    std::uint16_t port = 0;
  };
  void accept_loop();
  static void serve(std::shared_ptr<const Shared> shared, int fd);

  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace loopback
