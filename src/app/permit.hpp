#pragma once
// A one-permit gate for coroutines: at most one holder at a time, the others wait in arrival
// order without blocking a worker thread. Asio 1.74 has no semaphore of its own.
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace app {

class OnePermit {
 public:
  // Gives the permit back when it goes; moved-from guards give nothing.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(OnePermit* p) : p_(p) {}
    Guard(Guard&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        p_ = std::exchange(o.p_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* p = std::exchange(p_, nullptr)) p->give_back();
    }

   private:
    OnePermit* p_ = nullptr;
  };

  boost::asio::awaitable<Guard> acquire() {
    namespace asio = boost::asio;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [h, ex] { asio::post(ex, [h] { std::move (*h)(); }); };
          std::unique_lock lock(mu_);
          if (!held_) {
            held_ = true;
            lock.unlock();
            resume();
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void give_back() {
    std::function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();  // the permit passes straight to the next waiter
  }

  std::mutex mu_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace app
