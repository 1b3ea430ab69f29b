#pragma once
// The pieces of an ffmpeg session that the live transcode and the on-demand remux share: the
// bounded channel from ffmpeg's output to the current player, the stop wake-up, the child that
// dies with its owner, the last lines of standard error, the session registry, and the one
// error event a session sends.
#include "app/unique_fd.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::process {
class Child;
}

namespace ffmpeg_session {

using Clock = std::chrono::steady_clock;

// How long a task sleeps between checks of its session's abort flags.
inline constexpr std::chrono::milliseconds kStep{50};

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// A bounded queue of chunks from the output task to one live response. The sending end closes
// it when the last owner of the ClientSender lets go; the receiving end when the response ends.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}
  enum class Push { Taken, Closed, Full };
  // Waits up to `wait` for room.
  Push push(const Chunk& chunk, std::chrono::milliseconds wait);
  // A chunk, or none after `wait` or at the end (ended() tells which).
  std::optional<Chunk> pop(std::chrono::milliseconds wait);
  bool ended() const;
  void close_sender();
  void close_receiver();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  std::size_t capacity_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

struct ClientSender {
  explicit ClientSender(std::shared_ptr<ChunkChannel> c) : channel(std::move(c)) {}
  ~ClientSender() { channel->close_sender(); }
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;
  std::shared_ptr<ChunkChannel> channel;
};

// One pending wake-up is kept when nobody waits.
class Notify {
 public:
  void notify();
  bool wait_for(std::chrono::milliseconds d);  // true when woken (the wake-up is consumed)

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// The ffmpeg child of a session: killed (and reaped in the background) when its owner drops it.
class OwnedChild {
 public:
  explicit OwnedChild(std::shared_ptr<app::process::Child> c) : child_(std::move(c)) {}
  OwnedChild(OwnedChild&&) = default;
  OwnedChild& operator=(OwnedChild&&) = default;
  ~OwnedChild();
  app::process::Child& operator*() const { return *child_; }
  app::process::Child* operator->() const { return child_.get(); }
  std::shared_ptr<app::process::Child> release() { return std::move(child_); }

 private:
  std::shared_ptr<app::process::Child> child_;
};

// The state every ffmpeg session has; each proxy's session adds its own.
struct Session {
  std::string id;

  std::mutex client_mu;
  std::shared_ptr<ClientSender> current_client;

  std::mutex tail_mu;
  std::deque<std::string> stderr_tail;

  std::mutex child_mu;
  std::optional<OwnedChild> child;
  std::shared_ptr<app::process::Child> process;  // the same child, only to kill it at exit
  Notify stop;

  std::atomic<bool> io_aborted{false};  // the I/O tasks
  std::atomic<bool> watchdog_aborted{false};
  std::atomic<bool> output_started{false};  // the first-output signal
  std::atomic<bool> output_done{false};     // stdout read to its end
  std::atomic<bool> stderr_done{false};

  std::mutex activity_mu;
  Clock::time_point last_output = Clock::now();

  std::atomic<bool> closed{false};
  std::atomic<bool> delivering{false};
};

// The sessions of one proxy: the one that plays, and every registered one by id.
template <class S>
struct Registry {
  using Ptr = std::shared_ptr<S>;
  std::mutex active_mu;
  Ptr active;
  std::mutex map_mu;
  std::map<std::string, Ptr, std::less<>> map;

  Ptr active_session() {
    std::lock_guard lock(active_mu);
    return active;
  }
  Ptr find(std::string_view id) {
    std::lock_guard lock(map_mu);
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }
  void insert(const Ptr& s) {
    std::lock_guard lock(map_mu);
    map[s->id] = s;
  }
  Ptr remove(std::string_view id) {
    std::lock_guard lock(map_mu);
    auto it = map.find(id);
    if (it == map.end()) return nullptr;
    auto out = it->second;
    map.erase(it);
    return out;
  }
  // The session that played, no longer active nor registered.
  Ptr take_active() {
    Ptr previous;
    {
      std::lock_guard lock(active_mu);
      previous = std::move(active);
    }
    if (previous) remove(previous->id);
    return previous;
  }
  // The registered session `id`, no longer registered nor (when it was) active.
  Ptr take(std::string_view id) {
    Ptr removed = remove(id);
    if (!removed) return nullptr;
    std::lock_guard lock(active_mu);
    if (active && active->id == id) active.reset();
    return removed;
  }
  // Every registered session, none active any more (at exit).
  std::map<std::string, Ptr, std::less<>> take_all() {
    {
      std::lock_guard lock(active_mu);
      active.reset();
    }
    std::map<std::string, Ptr, std::less<>> all;
    std::lock_guard lock(map_mu);
    all.swap(map);
    return all;
  }
};

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Where a proxy's events go (every window, in the program); set from one thread, read from others.
class EmitterSlot {
 public:
  void set_emitter(EmitFn emit);
  EmitFn emitter();

 private:
  std::mutex emit_mu_;
  EmitFn emit_;
};

// Waits until the descriptor is ready for `events` or `aborted` is set; false on abort.
bool wait_ready(int fd, short events, const std::atomic<bool>& aborted);

void mark_activity(Session& s);
Clock::duration since_last_output(Session& s);
long whole_seconds(Clock::duration d);

// Reads ffmpeg's standard error on a thread of its own and keeps its last lines.
void spawn_stderr_task(std::shared_ptr<Session> s, app::UniqueFd err);
// " (line | line)" of the kept standard-error lines, or "" when there are none.
std::string stderr_tail_suffix(Session& s);

void kill_and_wait(app::process::Child& c);
// The watchdog's hold on the child for the session's life; none when the session was torn down first.
std::optional<OwnedChild> take_child(Session& s);
// After the child has exited: its status collected and its last standard-error lines read; true
// when ffmpeg ended by itself with status 0.
bool reap_exited(app::process::Child& c, Session& s);

// The output checks every watchdog makes, one step at a time: a first byte within
// `first_output`, then at every `poll` no silence of `stall` or more while no hand-over waits
// (a player that reads slowly holds a hand-over; that is back-pressure, not a stall).
class OutputWatch {
 public:
  OutputWatch(std::chrono::seconds first_output, std::chrono::seconds stall, std::chrono::milliseconds poll);
  struct Step {
    Clock::time_point now;
    std::optional<std::string> failure;  // why ffmpeg must end now
    bool polled = false;                 // a poll step after the first output
    long silent = 0;                     // whole seconds since the last output, on a poll step
  };
  Step step(Session& s);

 private:
  std::chrono::seconds first_output_, stall_;
  std::chrono::milliseconds poll_;
  Clock::time_point started_ = Clock::now();
  bool running_ = false;  // the first output came
  Clock::time_point next_poll_;
};

// The watchdog's words for how ffmpeg failed, with the standard-error tail where it helps.
std::string exit_detail(const app::process::Child& c, Session& s);
std::string first_output_detail(std::chrono::seconds limit);
std::string stall_detail(std::chrono::seconds limit, Session& s);
// The watchdog holds the child for the session's life; only a child nobody took dies here.
void drop_untaken_child(Session& s);

// `event` {sessionId, detail} to the pages; an emitter that throws is not the session's concern.
void send_error(const EmitFn& emit, const std::string& event, const Session& s, const std::string& detail);

}  // namespace ffmpeg_session
