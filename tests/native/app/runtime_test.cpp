#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

struct Observed {
  std::thread::id worker_before, worker_after, blocking;
  int value = 0;
  std::string error;
  bool void_ran = false;
};

// Waits for a coroutine on the runtime; the bound only keeps a broken build from hanging.
Observed run_on(app::Runtime& rt, std::function<asio::awaitable<void>(Observed&)> body) {
  Observed o;
  // Shared so the promise outlives a set_value still returning on the worker.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  rt.spawn([&o, &body, done]() -> asio::awaitable<void> {
    try {
      co_await body(o);
    } catch (const std::exception& e) {
      o.error = std::string("escaped: ") + e.what();
    }
    done->set_value();
  });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return o;
}

TEST(Runtime, RunBlockingUsesThePoolAndResumesOnTheWorker) {
  app::Runtime rt(1, 2);
  auto o = run_on(rt, [&rt](Observed& o) -> asio::awaitable<void> {
    o.worker_before = std::this_thread::get_id();
    o.value = co_await app::run_blocking(rt.blocking_pool(), [&o] {
      o.blocking = std::this_thread::get_id();
      return 42;
    });
    o.worker_after = std::this_thread::get_id();
  });
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.value, 42);
  EXPECT_NE(o.blocking, o.worker_before);
  EXPECT_NE(o.blocking, std::this_thread::get_id());
  // One worker: resuming anywhere else would mean the pool thread ran the rest.
  EXPECT_EQ(o.worker_after, o.worker_before);
}

TEST(Runtime, RunBlockingRethrowsInTheCoroutine) {
  app::Runtime rt(1, 1);
  auto o = run_on(rt, [&rt](Observed& o) -> asio::awaitable<void> {
    try {
      co_await app::run_blocking(rt.blocking_pool(), []() -> int { throw std::runtime_error("disk gone"); });
      o.error = "no exception";
    } catch (const std::runtime_error& e) {
      o.error = e.what();
    }
  });
  EXPECT_EQ(o.error, "disk gone");
}

TEST(Runtime, RunBlockingWithVoidFunction) {
  app::Runtime rt(2, 2);
  auto o = run_on(rt, [&rt](Observed& o) -> asio::awaitable<void> {
    o.worker_before = std::this_thread::get_id();
    co_await app::run_blocking(rt.blocking_pool(), [&o] {
      o.blocking = std::this_thread::get_id();
      o.void_ran = true;
    });
    // A void function that throws still reaches the caller.
    try {
      co_await app::run_blocking(rt.blocking_pool(), [] { throw std::logic_error("void failure"); });
    } catch (const std::logic_error& e) {
      o.error = e.what();
    }
  });
  EXPECT_TRUE(o.void_ran);
  EXPECT_NE(o.blocking, o.worker_before);
  EXPECT_EQ(o.error, "void failure");
}

// A function that owns what it captures is destroyed exactly once, whether it returns or throws.
TEST(Runtime, RunBlockingDestroysAnOwningFunctionOnce) {
  app::Runtime rt(2, 2);
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  auto o = run_on(rt, [&rt, &owned](Observed& o) -> asio::awaitable<void> {
    std::vector<std::string> words = {"a long enough text to live on the heap", "and another one"};
    auto job = [keep = std::move(owned), words] { return static_cast<int>(words.size()) + *keep; };
    o.value = co_await app::run_blocking(rt.blocking_pool(), std::move(job));
    auto failing = [words]() -> int { throw std::runtime_error(words[1]); };
    try {
      co_await app::run_blocking(rt.blocking_pool(), std::move(failing));
    } catch (const std::runtime_error& e) {
      o.error = e.what();
    }
  });
  EXPECT_EQ(o.value, 9);
  EXPECT_EQ(o.error, "and another one");
  EXPECT_TRUE(watch.expired());
}

// A job that outlasts its deadline is abandoned: the coroutine goes on without it, and the job
// still runs to its end on the pool. One that ends in time gives its result or its exception.
TEST(Runtime, RunBlockingUntilGivesUpAtTheDeadline) {
  app::Runtime rt(1, 2);
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto o = run_on(rt, [&rt, release, finished](Observed& o) -> asio::awaitable<void> {
    using namespace std::chrono_literals;
    auto slow = [gate = release->get_future().share(), finished] {
      gate.wait();
      finished->set_value();
      return 1;
    };
    auto late = co_await app::run_blocking_until(rt.blocking_pool(), std::chrono::steady_clock::now() + 50ms, std::move(slow));
    o.void_ran = !late.has_value();
    auto quick = [] { return 41; };
    auto in_time = co_await app::run_blocking_until(rt.blocking_pool(), std::chrono::steady_clock::now() + 60s, std::move(quick));
    o.value = in_time.value_or(0) + 1;
    auto failing = []() -> int { throw std::runtime_error("lookup failed"); };
    try {
      co_await app::run_blocking_until(rt.blocking_pool(), std::chrono::steady_clock::now() + 60s, std::move(failing));
    } catch (const std::runtime_error& e) {
      o.error = e.what();
    }
  });
  EXPECT_TRUE(o.void_ran);
  EXPECT_EQ(o.value, 42);
  EXPECT_EQ(o.error, "lookup failed");
  release->set_value();
  EXPECT_EQ(finished->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
