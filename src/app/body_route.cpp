/*
 * Keeps the process's one body route under a mutex and runs a copy of it unlocked, so a route may
 * itself set another.
 */
#include "app/body_route.hpp"

#include <mutex>

namespace app {

namespace {
std::mutex route_mu;
BodyRoute& route() {
  static BodyRoute r;
  return r;
}
}  // namespace

void set_body_route(BodyRoute r) {
  std::lock_guard lock(route_mu);
  route() = std::move(r);
}

BodyAnswer answer_body_route(std::string_view rest) {
  BodyRoute r;
  {
    std::lock_guard lock(route_mu);
    r = route();
  }
  return r ? r(rest) : BodyAnswer{};
}

}  // namespace app
