#pragma once
// Staged files handed to the page from the loopback body endpoint: a file of hundreds of
// megabytes returned as one command answer is copied and re-encoded several times on its way to
// the page (tens of seconds), while the engine reads this endpoint at network speed.
#include "app/modules/body_server.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace warmup {

class StagedServer {
 public:
  explicit StagedServer(std::string origin);
  // A one-time URL for the file, or "" when the endpoint is unavailable.
  std::string offer(const std::string& path);

 private:
  bool attach(std::string_view token, int fd, const std::string& head);
  std::mutex mu_;
  std::unordered_map<std::string, std::string> offered_;
  std::unique_ptr<app::modules::BodyServer> server_;
};

}  // namespace warmup
