/*
 * Carries the output, error text and liveness of one ffmpeg child between threads. Chunks pass
 * through a bounded queue whose two ends close separately, while a detached thread reads standard
 * error into a short tail. The threads meet in Session: mutexes guard the tail, the child and the
 * activity time, and atomics carry the done and abort flags. Whoever watches the child takes it
 * first, calls OutputWatch::step repeatedly, and reaps before asking for the exit text, because
 * only then has the tail had its chance to fill.
 */
#include "ffmpeg_session/ffmpeg_session.hpp"

#include "app/modules/child_process.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace ffmpeg_session {
namespace {

constexpr std::size_t kStderrBuffer = 8192;
constexpr std::size_t kTailLines = 10;

void push_tail_line(Session& s, std::string line) {
  std::lock_guard lock(s.tail_mu);
  if (s.stderr_tail.size() >= kTailLines) s.stderr_tail.pop_front();
  s.stderr_tail.push_back(std::move(line));
}

// The last standard-error lines belong to the text of an exit: they are read to the end first
// (the pipe closes with the process), within a bound.
void await_stderr(Session& s) {
  // The bound matters when a process started by ffmpeg has inherited the pipe and keeps it open
  // after the exit; the tail is then used as it stands.
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (!s.stderr_done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

ChunkChannel::Push ChunkChannel::push(const Chunk& chunk, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return receiver_gone_ || queue_.size() < capacity_; });
  // Tested before the room check: close_receiver empties the queue, so a push would otherwise be
  // taken with nobody left to pop it.
  if (receiver_gone_) return Push::Closed;
  if (queue_.size() >= capacity_) return Push::Full;
  queue_.push_back(chunk);
  // Pushers and poppers wait on the same condition variable, so waking just one could pick a
  // thread that cannot proceed.
  cv_.notify_all();
  return Push::Taken;
}

std::optional<Chunk> ChunkChannel::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return sender_gone_ || !queue_.empty(); });
  // Looks at the queue and not at sender_gone_, so chunks queued before the close are still handed
  // out.
  if (queue_.empty()) return std::nullopt;
  Chunk c = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return c;
}

bool ChunkChannel::ended() const {
  std::lock_guard lock(mu_);
  return sender_gone_ && queue_.empty();
}

void ChunkChannel::close_sender() {
  std::lock_guard lock(mu_);
  sender_gone_ = true;
  cv_.notify_all();
}

void ChunkChannel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_gone_ = true;
  queue_.clear();
  cv_.notify_all();
}

void Notify::notify() {
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

bool Notify::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, d, [&] { return pending_; })) return false;
  // Wake-ups do not add up: three notify() calls before this wait end one wait, and the next one
  // runs its full time.
  pending_ = false;
  return true;
}

OwnedChild::~OwnedChild() {
  // Null after a move or release(); the child then belongs to someone else and must not be killed
  // here.
  if (!child_) return;
  child_->kill();
  if (child_->try_reap()) return;
  // Collected in the background, so no zombie is left and nobody waits here.
  std::thread([c = std::move(child_)] { c->wait(); }).detach();
}

void EmitterSlot::set_emitter(EmitFn emit) {
  std::lock_guard lock(emit_mu_);
  emit_ = std::move(emit);
}

EmitFn EmitterSlot::emitter() {
  std::lock_guard lock(emit_mu_);
  // Returns a copy, so the caller runs the callback without holding emit_mu_.
  return emit_;
}

bool wait_ready(int fd, short events, const std::atomic<bool>& aborted) {
  while (!aborted) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(kStep.count()));
    // Also reached on hang-up or error, so true promises a read that returns, not that there is
    // data.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the read or write reports it
  }
  return false;
}

void mark_activity(Session& s) {
  std::lock_guard lock(s.activity_mu);
  s.last_output = Clock::now();
}

Clock::duration since_last_output(Session& s) {
  std::lock_guard lock(s.activity_mu);
  return Clock::now() - s.last_output;
}

long whole_seconds(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void spawn_stderr_task(std::shared_ptr<Session> s, app::UniqueFd err) {
  std::thread([s = std::move(s), err = std::move(err)]() mutable {
    std::vector<char> buf(kStderrBuffer);
    std::string pending;
    while (wait_ready(err.get(), POLLIN, s->io_aborted)) {
      const ssize_t n = ::read(err.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      pending.append(buf.data(), static_cast<std::size_t>(n));
      std::size_t nl;
      // A line split across reads waits in `pending`: "fra" and then "me=1\n" give the single line
      // "frame=1".
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        push_tail_line(*s, std::move(line));
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty() && !s->io_aborted) push_tail_line(*s, std::move(pending));
    // Set after the last push, so await_stderr sees the whole tail, and set on abort too, so it
    // does not sit out its bound.
    s->stderr_done = true;
  }).detach();
}

std::string stderr_tail_suffix(Session& s) {
  std::lock_guard lock(s.tail_mu);
  if (s.stderr_tail.empty()) return "";
  std::string out = " (";
  for (std::size_t i = 0; i < s.stderr_tail.size(); ++i) {
    if (i) out += " | ";
    out += s.stderr_tail[i];
  }
  return out + ")";
}

void kill_and_wait(app::process::Child& c) {
  c.kill();
  c.wait();
}

std::optional<OwnedChild> take_child(Session& s) {
  std::optional<OwnedChild> owned;
  std::lock_guard lock(s.child_mu);
  // Swapping leaves s.child empty, so a second call gets none; a moved-from optional would still
  // be engaged, around a null pointer.
  owned.swap(s.child);
  return owned;
}

bool reap_exited(app::process::Child& c, Session& s) {
  c.wait();
  await_stderr(s);
  return c.status() == 0 && !c.signalled();
}

std::string exit_detail(const app::process::Child& c, Session& s) {
  return fmt::format("OTHER:ffmpeg exited with {}{}", c.describe_status(), stderr_tail_suffix(s));
}

std::string first_output_detail(std::chrono::seconds limit) {
  return fmt::format("TIMEOUT:no output from ffmpeg within {}s", limit.count());
}

std::string stall_detail(std::chrono::seconds limit, Session& s) {
  return fmt::format("TIMEOUT:no output from ffmpeg for {}s{}", limit.count(), stderr_tail_suffix(s));
}

// next_poll_ can use started_ because started_ is declared before it, and members are initialised
// in declaration order.
OutputWatch::OutputWatch(std::chrono::seconds first_output, std::chrono::seconds stall,
                         std::chrono::milliseconds poll)
    : first_output_(first_output), stall_(stall), poll_(poll), next_poll_(started_ + poll) {}

OutputWatch::Step OutputWatch::step(Session& s) {
  Step out;
  out.now = Clock::now();
  if (!running_) {
    // A stdout that ended without a byte counts as started too, so it is not reported as a
    // first-output timeout.
    if (s.output_started || s.output_done) {
      running_ = true;
      next_poll_ = out.now + poll_;
    } else if (out.now - started_ >= first_output_) {
      out.failure = first_output_detail(first_output_);
    }
  } else if (out.now >= next_poll_) {
    // Counted from now, not from the missed time, so a late step is not followed by a burst of
    // polls.
    next_poll_ = out.now + poll_;
    out.polled = true;
    out.silent = whole_seconds(since_last_output(s));
    // `silent` is cut to whole seconds, so this means "at least stall_": with a limit of 15, 14.9
    // s gives 14 and passes, 15.0 s gives 15 and fails.
    if (!s.delivering && out.silent > stall_.count() - 1) out.failure = stall_detail(stall_, s);
  }
  return out;
}

void drop_untaken_child(Session& s) {
  if (!s.child_mu.try_lock()) return;
  std::optional<OwnedChild> child;
  child.swap(s.child);
  // Released before the reset, so the kill and the reap attempt do not run under child_mu.
  s.child_mu.unlock();
  child.reset();  // killed and reaped in the background
}

void send_error(const EmitFn& emit, const std::string& event, const Session& s, const std::string& detail) {
  if (!emit) return;
  try {
    emit(event, {{"sessionId", s.id}, {"detail", detail}});
  } catch (...) {
  }
}

}  // namespace ffmpeg_session
