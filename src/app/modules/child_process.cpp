#include "app/modules/child_process.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstring>
#include <unistd.h>

#include <cerrno>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace app::process {

namespace {

// glibc 2.36 declares these without C linkage in C++; the system calls are used directly.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

std::system_error sys_error(int code, const char* what) { return std::system_error(code, std::generic_category(), what); }

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw sys_error(errno, "pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
}

bool drain(UniqueFd& fd, std::string& into) {  // false at end of file
  char buf[4096];
  while (fd) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
  return false;
}

}  // namespace

Child::Child(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
    : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}

bool Child::exited() const {
  pollfd p{pidfd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
}

bool Child::try_reap() {
  if (reaped_) return true;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
    // ECHILD: someone else collected it; it is gone all the same.
    if (errno == ECHILD) reaped_ = true;
    return reaped_;
  }
  if (info.si_pid == 0) return false;
  status_ = info.si_status;
  signalled_ = info.si_code != CLD_EXITED;
  reaped_ = true;
  return true;
}

void Child::wait() {
  while (!reaped_) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) {
      status_ = info.si_status;
      signalled_ = info.si_code != CLD_EXITED;
      reaped_ = true;
    } else if (errno != EINTR) {
      reaped_ = true;
    }
  }
}

void Child::kill() {
  // Through the pidfd: after the end this fails with ESRCH instead of hitting a new process.
  pidfd_send_signal(pidfd_.get(), SIGKILL);
}

std::optional<int> Child::status() const {
  if (!reaped_) return std::nullopt;
  return status_;
}

std::string Child::describe_status() const {
  if (!reaped_) return "still running";
  if (signalled_) return "signal: " + std::to_string(status_) + " (" + ::strsignal(status_) + ")";
  return "exit status: " + std::to_string(status_);
}

std::shared_ptr<Child> spawn(const std::string& path, const std::vector<std::string>& args,
                             const SpawnOptions& options) {
  FileActions fa;
  Attr attr;
  UniqueFd out_r, out_w, err_r, err_w, in_r, in_w;
  if (options.pipe_input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw sys_error(errno, "pipe");
    in_r.reset(fds[0]);
    in_w.reset(fds[1]);
    posix_spawn_file_actions_adddup2(&fa.fa, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture_output) {
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);
    posix_spawn_file_actions_adddup2(&fa.fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa.fa, err_w.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of ours but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  // The program ignores SIGPIPE and may block signals on its threads; the child starts clean.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr.a, flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = options.search_path ? ::posix_spawnp(&pid, path.c_str(), &fa.fa, &attr.a, argv.data(), environ)
                               : ::posix_spawn(&pid, path.c_str(), &fa.fa, &attr.a, argv.data(), environ);
  if (rc != 0) throw sys_error(rc, "spawn");
  // Nobody else reaps our children, so the number still names this child here.
  int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw sys_error(e, "pidfd_open");
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  auto child = std::make_shared<Child>(pid, UniqueFd(pidfd), std::move(out_r), std::move(err_r));
  child->in_ = std::move(in_w);
  return child;
}

void reap_on_exit(boost::asio::any_io_executor ex, std::shared_ptr<Child> child, std::function<void()> on_exit) {
  // The descriptor object watches a duplicate so the child keeps its own pidfd.
  int dup = ::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    child->wait();
    if (on_exit) on_exit();
    return;
  }
  auto sd = std::make_shared<boost::asio::posix::stream_descriptor>(ex, dup);
  sd->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                 [sd, child, on_exit = std::move(on_exit)](const boost::system::error_code&) {
                   // Readable means ended; an error (the loop stopping) still must not leave a zombie.
                   if (!child->try_reap()) child->wait();
                   if (on_exit) on_exit();
                 });
}

Collected collect_until_exit(Child& child, std::chrono::milliseconds deadline, std::chrono::milliseconds poll_step) {
  Collected c;
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    drain(child.out(), c.out);
    drain(child.err(), c.err);
    if (child.try_reap()) {
      c.exited = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return c;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    pollfd fds[3] = {{child.pidfd(), POLLIN, 0}, {child.out().get(), POLLIN, 0}, {child.err().get(), POLLIN, 0}};
    ::poll(fds, 3, static_cast<int>(std::min(left, poll_step).count()));
  }
  // Ended: what it left in the pipes is read to the end (a descendant holding a pipe open is
  // not waited for).
  drain(child.out(), c.out);
  drain(child.err(), c.err);
  return c;
}

}  // namespace app::process
