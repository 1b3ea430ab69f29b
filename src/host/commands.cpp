/*
 * Maps command names to handler bodies and runs them for a caller. A lookup built at compile time
 * turns a name into an index, and that index selects the entry in the table. Registration fills
 * the entries first; dispatch then runs a sync body in place or hands an async one to the spawner,
 * and either way the outcome goes to the reply.
 */
#include "host/commands.hpp"

#include "app/panic.hpp"
#include "host/compositing.hpp"
#include "host/store_paths.hpp"
#include "host/tray.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace host {

namespace {

constexpr size_t kMaxLen = 26;

struct ByLength {
  // For each length, the indices of the names of that length (at most 8 share one here).
  std::array<std::array<int8_t, 8>, kMaxLen + 1> idx{};
  std::array<uint8_t, kMaxLen + 1> count{};
  constexpr ByLength() {
    for (auto& row : idx) row.fill(-1);
    for (size_t i = 0; i < kCommandNames.size(); ++i) {
      size_t len = kCommandNames[i].size();
      idx[len][count[len]++] = static_cast<int8_t>(i);
    }
  }
};
// Built at compile time, so a name longer than kMaxLen, or a ninth of one length, indexes out of
// range there and stops the build.
constexpr ByLength kByLength{};

}  // namespace

int command_index(std::string_view name) {
  // Must come before the row is read: idx has rows for lengths 0 to 26 only.
  if (name.size() > kMaxLen) return -1;
  const auto& row = kByLength.idx[name.size()];
  for (uint8_t i = 0; i < kByLength.count[name.size()]; ++i)
    if (kCommandNames[row[i]] == name) return row[i];
  return -1;
}

void CommandTable::add_sync(std::string_view name, SyncBody body) {
  int i = command_index(name);
  if (i < 0) throw std::logic_error(fmt::format("unknown command {}", name));
  // Registering a name again replaces its earlier body and mode.
  entries_[i] = Entry{Mode::Sync, std::move(body), {}};
}

void CommandTable::add_async(std::string_view name, AsyncBody body) {
  int i = command_index(name);
  if (i < 0) throw std::logic_error(fmt::format("unknown command {}", name));
  entries_[i] = Entry{Mode::Async, {}, std::move(body)};
}

bool CommandTable::has_body(std::string_view name) const {
  int i = command_index(name);
  return i >= 0 && entries_[i].has_value();
}

std::optional<Mode> CommandTable::mode(std::string_view name) const {
  int i = command_index(name);
  if (i < 0 || !entries_[i]) return std::nullopt;
  return entries_[i]->mode;
}

namespace {
// Call only from inside a catch block: the bare `throw` rethrows the current exception to sort it
// by type, and without one the program terminates.
std::string failure_text(std::string_view command) {
  try {
    throw;
  } catch (const CommandError& e) {
    return e.what();
  } catch (const app::ArgError& e) {
    return e.what();
  } catch (...) {
    // Anything else escaped the body: report it as a panic; the call is still rejected.
    std::string message = app::panic_message(std::current_exception());
    app::report_exception(std::current_exception(), fmt::format("command {}", command));
    return fmt::format("OTHER:{}", message);
  }
}
}  // namespace

bool CommandTable::dispatch(std::string_view name, json args, app::ReplyPtr reply, CommandContext ctx,
                            const Spawner& spawn) const {
  int i = command_index(name);
  // On false the reply is left untouched, so answering it remains with the caller.
  if (i < 0 || !entries_[i]) return false;
  const Entry& e = *entries_[i];
  std::string command(kCommandNames[i]);
  if (e.mode == Mode::Sync) {
    try {
      // Constructed inside the try, so an exception from decoding rejects the call like one from
      // the body.
      app::Args a(command, std::move(args));
      reply->resolve(e.sync(a, ctx));
    } catch (...) {
      reply->reject(failure_text(command));
    }
    return true;
  }
  // Async: decode and run inside the task; nothing keeps a handle to it.
  AsyncBody body = e.async;
  // The task may outlive this call, so it holds its own copies. They live in the lambda object,
  // not the coroutine frame, so `spawn` must keep that object until the task ends.
  spawn([body, command, args = std::move(args), reply, ctx]() mutable -> boost::asio::awaitable<void> {
    try {
      app::Args a(command, std::move(args));
      json result = co_await body(std::move(a), ctx);
      reply->resolve(result);
    } catch (...) {
      reply->reject(failure_text(command));
    }
  });
  return true;
}

CommandTable build_command_table() {
  CommandTable t;
  compositing::register_commands(t);
  tray::register_commands(t);
  store_paths::register_commands(t);
  register_features(t);
  return t;
}

}  // namespace host
