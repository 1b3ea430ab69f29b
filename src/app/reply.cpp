/*
 * Settles a page promise once, with an atomic flag deciding which of resolve, reject and the
 * destructor gets through.
 */
#include "app/reply.hpp"

namespace app {

Reply::Reply(Settle settle) : settle_(std::move(settle)) {}

Reply::~Reply() {
  if (!done_.load()) finish(false, kDropped);
}

bool Reply::finish(bool ok, std::string payload) {
  if (done_.exchange(true)) return false;
  if (settle_) settle_(ok, std::move(payload));
  // Releases what the callback captured now, though the Reply may live on.
  settle_ = nullptr;
  return true;
}

bool Reply::resolve(const nlohmann::json& value) {
  if (done_.load()) return false;
  // Non-ASCII is escaped so the text survives any transport unchanged.
  return finish(true, value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

bool Reply::reject(std::string error) { return finish(false, std::move(error)); }

}  // namespace app
