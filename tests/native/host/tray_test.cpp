/*
 * Drives the tray's window handling through a fake window that records the operations asked of it.
 * Toggling, navigating and closing are each judged by that record, by the events handed to a
 * callback, or by both. The menu test covers the other end, from an entry's id to the action and
 * route it stands for.
 */
#include "host/tray.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Stands in for the real window. Queries and operations can be made to throw separately, which
// lets a test tell a failed question from a failed step.
struct FakeWindow : tray::MainWindow {
  bool visible = false, minimized = false, fail_queries = false, fail_ops = false;
  std::vector<std::string> calls;
  bool is_visible() override {
    if (fail_queries) throw std::runtime_error("x");
    return visible;
  }
  bool is_minimized() override {
    if (fail_queries) throw std::runtime_error("x");
    return minimized;
  }
  void op(const char* name) {
    // Recorded before the throw, so `calls` lists the steps attempted, including failed ones.
    calls.push_back(name);
    if (fail_ops) throw std::runtime_error(name);
  }
  void hide() override { op("hide"); }
  void unminimize() override { op("unminimize"); }
  void show() override { op("show"); }
  void set_focus() override { op("set_focus"); }
};

using Calls = std::vector<std::string>;
// The steps that bring the window forward, compared in this order.
const Calls kForward{"unminimize", "show", "set_focus"};

TEST(TrayToggle, HidesOnlyAVisibleUnminimisedWindow) {
  struct Case {
    bool visible, minimized, fail_queries;
    Calls expected;
  } cases[] = {
      {true, false, false, {"hide"}},
      {true, true, false, kForward},
      {false, false, false, kForward},
      {false, true, false, kForward},
      {true, false, true, kForward},  // failing answers count as hidden, not minimised
  };
  // Hiding needs visible and not minimised together. In the last row the fields say visible, but
  // both queries throw, so the window is brought forward.
  for (const auto& c : cases) {
    FakeWindow w;
    w.visible = c.visible;
    w.minimized = c.minimized;
    w.fail_queries = c.fail_queries;
    tray::toggle_main_window(&w);
    EXPECT_EQ(w.calls, c.expected) << c.visible << c.minimized << c.fail_queries;
  }
  // No window is a valid argument; the check is that the call returns.
  tray::toggle_main_window(nullptr);
}

TEST(TrayToggle, FailuresDoNotStopLaterSteps) {
  FakeWindow w;
  w.fail_ops = true;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  // All three operations throw, yet each must be tried and the event still sent afterwards.
  tray::navigate(&w, "/movies", [&](const std::string& e, const nlohmann::json& p) { sent.emplace_back(e, p); });
  EXPECT_EQ(w.calls, kForward);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "xt:tray:navigate");
  EXPECT_EQ(sent[0].second, "/movies");
  sent.clear();
  // Without a window there is nothing to bring forward, but the route is still announced.
  tray::navigate(nullptr, "/epg", [&](const std::string& e, const nlohmann::json& p) { sent.emplace_back(e, p); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, "/epg");
}

TEST(TrayClose, HidesOnlyWithTheFlagAndATrayHost) {
  for (auto [enabled, host] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
    FakeWindow w;
    w.visible = true;
    std::vector<std::string> events;
    // A true result means the close was turned into a hide and the window stays alive. In the
    // other three combinations the result is false, with no operation and no event.
    bool keep = tray::close_requested(enabled, host, w, [&](const std::string& e, const nlohmann::json& p) {
      events.push_back(e);
      EXPECT_TRUE(p.is_null());
    });
    bool hides = enabled && host;
    EXPECT_EQ(keep, hides);
    EXPECT_EQ(w.calls, hides ? Calls{"hide"} : Calls{});
    EXPECT_EQ(events, hides ? Calls{"xt:tray:hidden-to-tray"} : Calls{});
  }
}

TEST(TrayMenu, EntriesAndChoices) {
  std::vector<std::string> ids;
  for (const auto& e : tray::menu_entries()) ids.push_back(e.id);
  // Empty ids separate the groups of entries; the table below shows that choosing one does
  // nothing.
  EXPECT_EQ(ids, (Calls{"show_hide", "", "nav:/livetv", "nav:/movies", "nav:/series", "nav:/search", "nav:/epg", "",
                        "nav:/downloads", "nav:/settings", "", "quit"}));
  // Whatever follows "nav:" becomes the route unchecked, so "nav:x" gives "x" and "nav:" gives an
  // empty route. Without the colon "nav" is no action, and "Quit" fails because case counts.
  struct Case {
    const char* id;
    tray::Action action;
    const char* route;
  } cases[] = {{"nav:/movies", tray::Action::Navigate, "/movies"}, {"nav:", tray::Action::Navigate, ""},
               {"nav:x", tray::Action::Navigate, "x"},            {"quit", tray::Action::Quit, ""},
               {"Quit", tray::Action::None, ""},                  {"show_hide", tray::Action::ShowHide, ""},
               {"", tray::Action::None, ""}, {"nav", tray::Action::None, ""}};
  for (const auto& c : cases) {
    auto got = tray::menu_choice(c.id);
    EXPECT_EQ(got.action, c.action) << c.id;
    EXPECT_EQ(got.route, c.route) << c.id;
  }
}

}  // namespace
