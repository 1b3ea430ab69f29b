// When a dead web process's page is loaded again, and when the window waits for the user.
#include "app/reload_guard.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = app::ReloadGuard::Clock;

// Deaths at the given offsets (seconds from a start); what the guard answered for each.
std::vector<bool> answers(app::ReloadGuard& g, std::initializer_list<int> at) {
  const Clock::time_point start{};
  std::vector<bool> out;
  for (int s : at) out.push_back(g.reload_after_death(start + std::chrono::seconds(s)));
  return out;
}

TEST(ReloadGuard, ThirdDeathWithinAMinuteStopsTheReloads) {
  struct Case {
    std::initializer_list<int> deaths;
    std::vector<bool> reload;
  };
  const Case cases[] = {
      {{0}, {true}},
      {{0, 1}, {true, true}},
      {{0, 1, 2}, {true, true, false}},
      {{0, 1, 2, 3}, {true, true, false, false}},     // no loop: it stays stopped
      {{0, 30, 59}, {true, true, false}},
      {{0, 30, 60}, {true, true, true}},               // the first has left the window
      {{0, 100, 200, 300}, {true, true, true, true}},  // rare deaths always reload
      {{0, 100, 101, 102}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    app::ReloadGuard g;
    EXPECT_EQ(answers(g, c.deaths), c.reload);
  }
}

TEST(ReloadGuard, AskingForThePageStartsAfresh) {
  app::ReloadGuard g;
  EXPECT_EQ(answers(g, {0, 1, 2}), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(g.recent(), 3u);
  g.forget();
  EXPECT_EQ(answers(g, {3, 4, 5}), (std::vector<bool>{true, true, false}));
}

TEST(ReloadGuard, LimitAndWindowAreItsOwn) {
  app::ReloadGuard g(1, 10s);
  EXPECT_EQ(answers(g, {0, 20}), (std::vector<bool>{false, false}));
}

}  // namespace
