#pragma once
// A full disk for one test: a child process enters a user and mount namespace of its own,
// mounts a small tmpfs over a folder and runs the body there; nothing outside the child sees
// the mount. The body's text comes back to the test, which checks it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace tamo_test {

struct SmallDiskRun {
  bool ran = false;         // false: namespaces are not available here (see `output`)
  bool body_threw = false;  // the body itself failed (its message is in `output`)
  std::string output;
};

namespace detail {
inline bool write_text(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
}  // namespace detail

// Runs body() with a tmpfs of `size` (mount option text, e.g. "64k") on `dir`. The body may
// remount it larger with remount_small_disk().
inline SmallDiskRun run_on_small_disk(const std::filesystem::path& dir, const std::string& size,
                                      const std::function<std::string()>& body) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {false, false, "pipe failed"};
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  pid_t pid = ::fork();
  if (pid < 0) return {false, false, "fork failed"};
  if (pid == 0) {
    ::close(pipefd[0]);
    auto say = [&](const std::string& s) {
      size_t done = 0;
      while (done < s.size()) {
        ssize_t n = ::write(pipefd[1], s.data() + done, s.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    };
    // The child of fork() has one thread, as unshare(CLONE_NEWUSER) needs.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      say(std::string("unshare: ") + std::strerror(errno));
      ::_exit(77);
    }
    if (!detail::write_text("/proc/self/setgroups", "deny") ||
        !detail::write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !detail::write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      say("cannot map the user into the namespace");
      ::_exit(77);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      say(std::string("mount: ") + std::strerror(errno));
      ::_exit(77);
    }
    int code = 0;
    try {
      say(body());
    } catch (const std::exception& e) {
      say(e.what());
      code = 1;
    }
    ::_exit(code);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {false, false, out};
  return {true, !WIFEXITED(status) || WEXITSTATUS(status) != 0, out};
}

// Inside a body: gives the tmpfs on `dir` a new size.
inline bool remount_small_disk(const std::filesystem::path& dir, const std::string& size) {
  return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
}

}  // namespace tamo_test
