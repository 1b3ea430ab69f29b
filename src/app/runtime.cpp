/*
 * Starts worker threads that all run one io_context, and joins them on stop.
 */
#include "app/runtime.hpp"

#include <algorithm>

namespace app {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)),
      blocking_(blocking_threads ? blocking_threads
                                 : std::clamp(std::thread::hardware_concurrency() * 2, 4u, 32u)) {
  // hardware_concurrency may return 0; the clamp then still gives 2 workers.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

// Must not be called from a worker, which would be joining itself.
void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace app
