#pragma once
// The process starter: posix_spawn with an argument vector (never a shell), standard input
// closed, output either discarded or captured through pipes, and a pidfd that names the child
// for its whole life, so a watch or a kill can never hit a process that reused its number.
#include "app/unique_fd.hpp"

#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace app::process {

struct SpawnOptions {
  bool capture_output = false;  // standard output and error as pipes; else /dev/null
  bool new_session = false;     // detached from the program's terminal and process group
  bool pipe_input = false;      // standard input as a pipe (Child::in()); else /dev/null
  bool search_path = false;     // a bare name is looked up on PATH, as a shell would
};

class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }
  // The writing end of standard input when it was piped; blocking, so a writer waits for room.
  UniqueFd& in() { return in_; }

  // True once the process has ended (reaped or not); asks the pidfd, not the number.
  bool exited() const;
  // Collects the exit status when the process has ended; true when it is (now or before) reaped.
  bool try_reap();
  // Waits for the end and collects the status.
  void wait();
  // SIGKILL through the pidfd; nothing when it has already been reaped.
  void kill();
  std::optional<int> status() const;
  // True when the reaped child was ended by a signal (status() is then the signal number).
  bool signalled() const { return signalled_; }
  // The reaped end as the system words it: "exit status: 1", "signal: 9 (Killed)".
  std::string describe_status() const;

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd out_, err_;
  UniqueFd in_;
  friend std::shared_ptr<Child> spawn(const std::string&, const std::vector<std::string>&, const SpawnOptions&);
  // The reaper (a runtime worker) and the watchers run on different threads.
  std::atomic<bool> reaped_{false};
  std::atomic<int> status_{0};
  std::atomic<bool> signalled_{false};
};

// Starts `path` with argv[0] = path and `args` after it. Throws std::system_error with the
// start's errno (ENOENT, EACCES, ENOEXEC, …).
std::shared_ptr<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                             const SpawnOptions& options = {});

// Reaps the child as soon as it ends, without holding a thread: the pidfd becomes readable on
// exit. `on_exit` runs on the executor afterwards.
void reap_on_exit(boost::asio::any_io_executor ex, std::shared_ptr<Child> child,
                  std::function<void()> on_exit = {});

// What a child wrote, collected until it ends or the deadline passes (both pipes drained while
// it runs, so a chatty child never blocks on a full pipe).
struct Collected {
  bool exited = false;
  std::string out, err;
};
Collected collect_until_exit(Child& child, std::chrono::milliseconds deadline,
                             std::chrono::milliseconds poll_step);

}  // namespace app::process
