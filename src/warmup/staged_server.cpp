/*
 * Streams a staged file over a loopback socket to whoever presents its token. offer stores the
 * path under a fresh random token and returns the address; the body server later calls attach,
 * which takes the entry out, opens the file and sends it. Both sides share the token map, so mu_
 * covers each access to it but not the transfer.
 */
#include "warmup/staged_server.hpp"

#include "app/ids.hpp"
#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace warmup {

namespace {

bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void send_file(app::UniqueFd sock, app::UniqueFd file, off_t size, std::string head) {
  head += "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  if (!send_all(sock.get(), head)) return;
  off_t at = 0;
  while (at < size) {
    // sendfile advances at itself, so a partial send resumes where it stopped. A result of 0, as
    // when the file has become shorter than size, also ends the loop.
    ssize_t n = ::sendfile(sock.get(), file.get(), &at, static_cast<size_t>(size - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the page went away
  }
}

}  // namespace

StagedServer::StagedServer(std::string origin) {
  if (origin.empty()) return;
  server_ = std::make_unique<app::modules::BodyServer>(
      std::move(origin), [this](std::string_view rest, int fd, const std::string& head) { return attach(rest, fd, head); });
}

std::string StagedServer::offer(const std::string& path) {
  if (!server_ || server_->base().empty()) return "";
  std::string token = app::random_id();
  std::lock_guard lock(mu_);
  offered_[token] = path;
  return server_->base() + token;
}

bool StagedServer::attach(std::string_view token, int fd, const std::string& head) {
  std::string path;
  {
    std::lock_guard lock(mu_);
    auto it = offered_.find(std::string(token));
    if (it == offered_.end()) return false;
    path = std::move(it->second);
    offered_.erase(it);  // one use only
  }
  app::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // False leaves the socket with the caller, since fd is wrapped only below; after that it is
  // closed here.
  if (!file || ::fstat(file.get(), &st) != 0) return false;
  // The endpoint gives each connection its own thread: the file is sent on it.
  send_file(app::UniqueFd(fd), std::move(file), st.st_size, head);
  return true;
}

}  // namespace warmup
