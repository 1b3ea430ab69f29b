#pragma once
// Whether the page of a web view whose web process died is loaded again: yes, unless the
// process has already died `limit` times within `window` (the page itself may be what kills
// it), in which case the window shows a message and waits for the user instead of looping.
#include <chrono>
#include <deque>

namespace app {

class ReloadGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadGuard(unsigned limit = 3, Clock::duration window = std::chrono::seconds(60))
      : limit_(limit), window_(window) {}

  // Records one death at `now`; true when the page should be loaded again.
  bool reload_after_death(Clock::time_point now);
  // The user asked for the page again: earlier deaths no longer count.
  void forget() { deaths_.clear(); }
  // Deaths within the window before the last recorded one, that one included.
  unsigned recent() const { return static_cast<unsigned>(deaths_.size()); }

 private:
  unsigned limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> deaths_;
};

}  // namespace app
