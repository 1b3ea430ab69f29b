#pragma once
// One running instance per user: a second start must not touch the first one's staging,
// stores or logs. The first instance holds an exclusive lock in the data directory and listens
// on a local socket beside it; a second one asks it to show its window and leaves.
#include "app/glib_ptr.hpp"
#include "app/unique_fd.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace app {

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The lock, or null when another process holds it.
  static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& dir);
  // Asks the running instance to bring its window forward; false when it cannot be reached.
  static bool signal_running(const std::filesystem::path& dir);

  // Serves show requests on the GLib main loop.
  void listen(std::function<void()> on_show);

 private:
  InstanceLock(UniqueFd fd, std::filesystem::path dir) : fd_(std::move(fd)), dir_(std::move(dir)) {}
  UniqueFd fd_;
  std::filesystem::path dir_;
  ObjectPtr<GSocketService> service_;
  std::function<void()> on_show_;
};

}  // namespace app
