/*
 * Lets one process per directory hold a file lock, and lets a later start ask the holder to show
 * itself through a Unix socket beside it. acquire comes first: a null result means the lock was
 * not obtained, and signal_running can then reach the holder. The holder calls listen to receive
 * that request, which is one-way and gets no reply.
 */
#include "app/instance_lock.hpp"

#include "app/log.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace app {

namespace {
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// Five bytes, a length written out as 5 in both signal_running and listen; a longer text needs
// both changed.
constexpr const char* kShow = "show\n";
}  // namespace

InstanceLock::~InstanceLock() {
  // Set only after a successful listen, so an instance that never listened leaves the socket file
  // alone.
  if (service_) {
    g_socket_service_stop(service_.get());
    service_.reset();
    std::error_code ec;
    // This must happen while the lock is still held, or it could delete the socket a new holder
    // has just made.
    std::filesystem::remove(dir_ / kSocketName, ec);
  }
  // The lock goes with the descriptor, last.
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& dir) {
  UniqueFd fd(open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    // Without a lock file we cannot tell; run rather than refuse to start.
    log::warn("app::instance", fmt::format("[instance] cannot open lock file: {}", g_strerror(errno)));
    return std::unique_ptr<InstanceLock>(new InstanceLock(UniqueFd(), dir));
  }
  // The kernel drops the lock when its holder dies, so a leftover lock file does not block the
  // next start.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd), dir));
}

bool InstanceLock::signal_running(const std::filesystem::path& dir) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_timeout(client, 3);
  g_autoptr(GSocketAddress) addr = g_unix_socket_address_new((dir / kSocketName).c_str());
  g_autoptr(GSocketConnection) conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
  if (!conn) return false;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  // True means the bytes were written, not that the other side acted on them.
  const bool ok = g_output_stream_write_all(out, kShow, 5, nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
  return ok;
}

void InstanceLock::listen(std::function<void()> on_show) {
  // Without the lock another instance may own the socket path, and removing it below would cut
  // that one off.
  if (!fd_ || service_) return;
  on_show_ = std::move(on_show);
  auto path = dir_ / kSocketName;
  std::error_code ec;
  std::filesystem::remove(path, ec);  // stale from a crashed run; we hold the lock
  g_autoptr(GSocketService) service = g_socket_service_new();
  g_autoptr(GSocketAddress) addr = g_unix_socket_address_new(path.c_str());
  g_autoptr(GError) err = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    log::warn("app::instance", fmt::format("[instance] cannot listen for a second start: {}", err->message));
    return;
  }
  // The handler keeps a bare pointer to this object, which is why the destructor stops the service
  // first.
  g_signal_connect(service, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* conn, GObject*, gpointer user) -> gboolean {
                     auto* self = static_cast<InstanceLock*>(user);
                     // The read below blocks the thread running the main loop, so a client that
                     // sends nothing must time out.
                     g_socket_set_timeout(g_socket_connection_get_socket(conn), 2);
                     char buf[8] = {};
                     GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
                     gsize got = 0;
                     g_input_stream_read_all(in, buf, 5, &got, nullptr, nullptr);
                     if (got == 5 && std::string_view(buf, 5) == kShow && self->on_show_) self->on_show_();
                     return FALSE;
                   }),
                   this);
  g_socket_service_start(service);
  service_.reset(g_steal_pointer(&service));
}

}  // namespace app
