/*
 * Counts recent deaths in a sliding window; with limit 3, the third refuses.
 */
#include "app/reload_guard.hpp"

namespace app {

bool ReloadGuard::reload_after_death(Clock::time_point now) {
  while (!deaths_.empty() && now - deaths_.front() >= window_) deaths_.pop_front();
  deaths_.push_back(now);
  return deaths_.size() < limit_;
}

}  // namespace app
