#pragma once
// A loopback HTTP endpoint that hands response bodies to the pages: the engine's network stack
// reads it in large pieces with TCP back-pressure (the internal scheme is read 8 KiB per message
// with no back-pressure at all). Only "GET /body/<rest>" whose Origin is the internal origin
// is answered; `attach` takes the connected socket for that rest or refuses it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace app::modules {

class BodyServer {
 public:
  // attach(rest, fd, head): true when it took the socket and sent the head (its lines without
  // the blank line that ends it, so the taker can add a length).
  using Attach = std::function<bool(std::string_view rest, int fd, const std::string& head)>;
  BodyServer(std::string origin, Attach attach);
  ~BodyServer();
  BodyServer(const BodyServer&) = delete;
  BodyServer& operator=(const BodyServer&) = delete;

  // "http://127.0.0.1:<port>/body/", or "" when no port could be had.
  const std::string& base() const { return base_; }

 private:
  struct Shared {
    std::string origin;
    Attach attach;
  };
  void accept_loop();
  static void answer(const Shared& sh, int fd);

  std::shared_ptr<const Shared> shared_;
  std::string base_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace app::modules
