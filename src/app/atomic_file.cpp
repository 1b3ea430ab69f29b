#include "app/atomic_file.hpp"

#include "app/ids.hpp"
#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace app {

namespace {

constexpr size_t kTagLength = 8;
constexpr std::string_view kTempSuffix = ".tmp";

[[noreturn]] void fail(int err, const char* step) { throw std::system_error(err, std::generic_category(), step); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A fresh temporary beside `file`, created and locked by us. A sweep may remove a temporary in
// the moment between its creation and its lock; then it is unlinked when we hold the lock, and
// we start again under another name.
UniqueFd open_locked_temp(const std::filesystem::path& file, mode_t mode, std::filesystem::path& tmp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = file;
    tmp += "." + random_id().substr(0, kTagLength) + std::string(kTempSuffix);
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      fail(errno, "open");
    }
    if (::flock(fd.get(), LOCK_EX) != 0) {
      // A file system without locks: no sweep can lock the temporary either, so it is safe.
      if (errno == ENOLCK || errno == EOPNOTSUPP) return fd;
      int err = errno;
      ::unlink(tmp.c_str());
      fail(err, "flock");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return fd;
  }
  fail(EAGAIN, "open");
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, "write");
    done += static_cast<size_t>(n);
  }
}

void write_file_atomic(const std::filesystem::path& file, std::string_view bytes, mode_t mode, bool exact_mode) {
  std::filesystem::path tmp;
  UniqueFd fd = open_locked_temp(file, exact_mode ? 0600 : mode, tmp);
  try {
    if (exact_mode && ::fchmod(fd.get(), mode) != 0) fail(errno, "chmod");
    write_all(fd.get(), bytes);
    if (::fsync(fd.get()) != 0) fail(errno, "fsync");
    // Renamed while still locked, so a sweep never sees a finished temporary unlocked.
    if (::rename(tmp.c_str(), file.c_str()) != 0) fail(errno, "rename");
  } catch (...) {
    // Unlinked while still locked, for the same reason.
    ::unlink(tmp.c_str());
    throw;
  }
  fd.reset();
  if (UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
}

std::string_view atomic_temp_target(std::string_view name) {
  const size_t tail = 1 + kTagLength + kTempSuffix.size();
  if (name.size() <= tail || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return {};
  std::string_view tag = name.substr(name.size() - tail + 1, kTagLength);
  if (name[name.size() - tail] != '.') return {};
  for (char c : tag)
    if (!is_hex(c)) return {};
  return name.substr(0, name.size() - tail);
}

std::vector<std::string> sweep_atomic_temps(const std::filesystem::path& dir,
                                            const std::function<bool(std::string_view target)>& accept) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view target = atomic_temp_target(name);
    if (target.empty() || !accept(target)) continue;
    const std::string path = it->path().string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    // A live writer holds the lock until its rename; only a dead writer's file can be taken.
    // The name must still lead to the locked file: a writer may have renamed it meanwhile.
    struct stat held {}, named {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        ::unlink(path.c_str()) == 0)
      removed.push_back(name);
  }
  return removed;
}

std::vector<std::string> sweep_atomic_temps_of(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.empty()) return {};
  return sweep_atomic_temps(file.parent_path(), [&name](std::string_view target) { return target == name; });
}

}  // namespace app
