#pragma once
// One page promise. Settled exactly once: the first resolve or reject wins, later ones are
// ignored, and a reply dropped unsettled rejects itself so no page waits forever.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace app {

class Reply {
 public:
  // Receives (true, result JSON text) or (false, error text) once; it is responsible for
  // getting onto the main thread.
  using Settle = std::function<void(bool ok, std::string payload)>;

  explicit Reply(Settle settle);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  bool resolve(const nlohmann::json& value);
  bool reject(std::string error);
  bool settled() const { return done_.load(); }

  static constexpr const char* kDropped = "OTHER:the command ended without an answer";

 private:
  bool finish(bool ok, std::string payload);
  Settle settle_;
  std::atomic<bool> done_{false};
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace app
