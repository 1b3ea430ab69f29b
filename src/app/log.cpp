/*
 * Filters each message by level, masks it and passes it to the installed sink, or to standard
 * error while there is none. The sink and the minimum level live in one function-local state,
 * created on first use.
 */
#include "app/log.hpp"

#include "app/redact.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace app::log {

namespace {
struct State {
  std::mutex mu;
  std::shared_ptr<const Sink> sink;
  std::atomic<int> min{static_cast<int>(Level::Warn)};
};
State& state() {
  static State s;
  return s;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void set_sink(Sink sink, Level min) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::make_shared<const Sink>(std::move(sink));
  s.min = static_cast<int>(min);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  if (static_cast<int>(level) < s.min.load(std::memory_order_relaxed)) return;
  // Masked here, once, so no sink and not even standard error sees a credential.
  const std::string text = redact_secrets(message);
  // The copy keeps the sink alive while it runs outside the lock, so a sink may itself log or call
  // set_sink without a deadlock.
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(s.mu);
    sink = s.sink;
  }
  // An empty function counts as no sink; calling it would throw.
  if (sink && *sink) {
    (*sink)(level, target, text);
    return;
  }
  std::fprintf(stderr, "[%.*s][%.*s] %.*s\n", int(target.size()), target.data(),
               int(level_name(level).size()), level_name(level).data(), int(text.size()), text.data());
}

}  // namespace app::log
