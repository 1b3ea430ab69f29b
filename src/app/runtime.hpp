#pragma once
// The asynchronous runtime shared by every subsystem: worker threads running coroutines and
// timers, plus a separate pool for blocking work (files, DNS, curl, process spawn) so a slow
// disk or peer never stalls a worker.
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/panic.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a coroutine on the workers; nothing waits for it. An exception escaping it is
  // reported as a panic instead of vanishing.
  template <typename F>
  void spawn(F&& coroutine_factory) {
    asio::co_spawn(io_, std::forward<F>(coroutine_factory), [](std::exception_ptr e, auto&&...) {
      if (e) report_exception(e, "task");
    });
  }

  // Stops the workers and joins them; blocking work still running is abandoned to exit.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
};

namespace detail {
template <typename R>
using blocking_result_t = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
}

namespace detail {
template <typename Fn>
using outcome_t = std::variant<std::exception_ptr, blocking_result_t<std::invoke_result_t<Fn>>>;

// Runs *job through `post` (which runs what it is given somewhere else, once) and resumes the
// awaiting coroutine on its own executor with the outcome. *job must live until then: the
// caller's coroutine frame holds it (GCC 12 destroys a temporary of a co_await expression
// twice, harmless only for a temporary that owns nothing, so none is made here).
template <typename Post, typename Fn>
auto run_elsewhere(Post post, Fn* job) {
  using R = std::invoke_result_t<Fn>;
  using Outcome = outcome_t<Fn>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [post, job](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        // Shared, so that `post` may take a copyable callable (std::function).
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post([job, h, ex]() mutable {
          Outcome o{std::exception_ptr{}};
          try {
            if constexpr (std::is_void_v<R>) {
              (*job)();
              o.template emplace<1>();
            } else {
              o.template emplace<1>((*job)());
            }
          } catch (...) {
            o.template emplace<0>(std::current_exception());
          }
          asio::dispatch(ex, [h, o = std::move(o)]() mutable { std::move(*h)(std::move(o)); });
        });
      },
      asio::use_awaitable);
}

template <typename Fn>
blocking_result_t<std::invoke_result_t<Fn>> unwrap(outcome_t<Fn> outcome) {
  if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
  return std::get<1>(std::move(outcome));
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the awaiting coroutine on its own executor.
// An exception thrown by fn is rethrown in the coroutine.
template <typename Fn>
auto run_blocking(asio::thread_pool& pool, Fn fn)
    -> asio::awaitable<detail::blocking_result_t<std::invoke_result_t<Fn>>> {
  auto outcome = co_await detail::run_elsewhere([&pool](auto work) { asio::post(pool, std::move(work)); }, &fn);
  co_return detail::unwrap<Fn>(std::move(outcome));
}

// As run_blocking, but the coroutine waits only until `deadline`: then it resumes with nothing,
// and fn, which cannot be cut short, finishes on the pool with nobody to hear it.
template <typename Fn>
auto run_blocking_until(asio::thread_pool& pool, std::chrono::steady_clock::time_point deadline, Fn fn)
    -> asio::awaitable<std::optional<detail::blocking_result_t<std::invoke_result_t<Fn>>>> {
  using R = std::invoke_result_t<Fn>;
  using V = detail::blocking_result_t<R>;
  // 0: the deadline came first; 1: fn threw; 2: fn's result.
  using Outcome = std::variant<std::monostate, std::exception_ptr, V>;
  // fn may outlive this frame, so the pool owns it; the initiation holds only a pointer (see
  // run_blocking for why).
  auto job = std::make_shared<Fn>(std::move(fn));
  auto* held = &job;
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [&pool, held, deadline](auto handler) {
        using Handler = decltype(handler);
        // Whichever of the job and the timer comes first settles; both land on one strand, so
        // the timer is never touched from two threads.
        struct Race {
          explicit Race(Handler h)
              : ex(asio::get_associated_executor(h)), strand(asio::make_strand(ex)), timer(strand),
                handler(std::move(h)) {}
          asio::any_io_executor ex;
          asio::strand<asio::any_io_executor> strand;
          asio::steady_timer timer;
          std::optional<Handler> handler;
          void settle(Outcome o) {
            if (!handler) return;
            timer.cancel();
            asio::post(ex, [h = std::move(*handler), o = std::move(o)]() mutable { std::move(h)(std::move(o)); });
            handler.reset();
          }
        };
        auto race = std::make_shared<Race>(std::move(handler));
        race->timer.expires_at(deadline);
        race->timer.async_wait([race](const boost::system::error_code& ec) {
          if (!ec) race->settle(Outcome{std::in_place_index<0>});
        });
        asio::post(pool, [race, job = *held]() mutable {
          Outcome o{std::in_place_index<0>};
          try {
            if constexpr (std::is_void_v<R>) {
              (*job)();
              o.template emplace<2>();
            } else {
              o.template emplace<2>((*job)());
            }
          } catch (...) {
            o.template emplace<1>(std::current_exception());
          }
          asio::post(race->strand, [race, o = std::move(o)]() mutable { race->settle(std::move(o)); });
        });
      },
      asio::use_awaitable);
  if (outcome.index() == 0) co_return std::nullopt;
  if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
  co_return std::get<2>(std::move(outcome));
}

}  // namespace app
