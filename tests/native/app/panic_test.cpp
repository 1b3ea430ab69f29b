#include "app/panic.hpp"
#include "app/modules/window_state.hpp"
#include "host/logging.hpp"

#include <thread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Panic, MessageOfEveryPayload) {
  auto of = [](auto&& thrower) {
    try {
      thrower();
    } catch (...) {
      return app::panic_message(std::current_exception());
    }
    return std::string("none");
  };
  EXPECT_EQ(of([] { throw std::runtime_error("boom 7"); }), "boom 7");
  EXPECT_EQ(of([] { throw std::string("owned"); }), "owned");
  EXPECT_EQ(of([] { throw "static"; }), "static");
  EXPECT_EQ(of([] { throw 42; }), "non-string panic payload");
  EXPECT_EQ(app::panic_message(nullptr), "non-string panic payload");
}

TEST(Panic, HookSeesMessageAndLocation) {
  app::PanicHook before = app::panic_hook();
  std::vector<app::PanicInfo> seen;
  app::set_panic_hook([&](const app::PanicInfo& i) { seen.push_back(i); });
  int line = __LINE__ + 1;
  app::report_exception(std::make_exception_ptr(17), "task");
  app::set_panic_hook(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "task: non-string panic payload");
  EXPECT_EQ(seen[0].location, "tests/native/app/panic_test.cpp:" + std::to_string(line));
}

TEST(WindowStates, RoundTripAndBadEntries) {
  app::WindowStates s{{"main", {10, -20, 1400, 900, true, false, false}}};
  auto back = app::parse_window_states(app::dump_window_states(s));
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].x, 10);
  EXPECT_EQ(back["main"].y, -20);
  EXPECT_EQ(back["main"].width, 1400);
  EXPECT_TRUE(back["main"].maximized);
  EXPECT_FALSE(back["main"].decorated);
  EXPECT_TRUE(app::parse_window_states("not json").empty());
  EXPECT_TRUE(app::parse_window_states(R"({"main":{"x":"1"}})").empty());
}

}  // namespace

namespace {

// An exception escaping a thread ends in std::terminate: the [panic] line comes first, then the
// runtime's own report and the abort.
TEST(PanicDeathTest, TerminateIsReportedAsAPanic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        host::install_panic_hook();
        std::thread([] { throw std::runtime_error("worker boom"); }).join();
      },
      R"(\[app_lib\]\[ERROR\] \[panic\] worker boom at std::terminate(.|\n)*terminate called after throwing)");
}

}  // namespace
