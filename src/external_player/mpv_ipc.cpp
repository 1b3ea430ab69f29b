/*
 * Hands streams to a running mpv by writing JSON commands to its Unix socket and reading back the
 * answer. The loadfile and stop senders each open a short-lived connection, write a request and
 * let first_mpv_error judge the collected reply text. That text is all that passes from reading to
 * judging, so a reply without an error line counts as success. Failed connects and sends, and
 * errors mpv reports, leave as exceptions whose text begins with "IPC:". The calls block their
 * thread, with kIpcIoTimeout bounding the socket waits.
 */
#include "external_player/mpv_ipc.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace external_player {

namespace {

std::runtime_error ipc_error(int code) {
  return std::runtime_error("IPC:" + std::system_category().message(code));
}

// mpv's length-prefixed quoting: %<bytes>%value keeps commas and equals signs intact.
std::string quoted_option(std::string_view name, const std::string& value) {
  // The length counts bytes: the value a,b for user-agent becomes user-agent=%3%a,b, and its comma
  // does not end the option.
  return fmt::format("{}=%{}%{}", name, value.size(), value);
}

}  // namespace

LoadfileRequests build_mpv_loadfile(const std::string& url, const std::optional<std::string>& user_agent,
                                    const std::optional<std::string>& referer) {
  std::vector<std::string> options;
  // An empty user agent is dropped like an absent one, while a referer that is present goes in
  // even when empty.
  if (user_agent && !user_agent->empty()) options.push_back(quoted_option("user-agent", *user_agent));
  if (referer) options.push_back(quoted_option("referrer", *referer));
  if (options.empty()) return {{{"command", {"loadfile", url, "replace"}}}, std::nullopt};
  std::string joined;
  for (const auto& o : options) joined += (joined.empty() ? "" : ",") + o;
  return {{{"command", {"loadfile", url, "replace", -1, joined}}},
          nlohmann::json{{"command", {"loadfile", url, "replace", joined}}}};
}

// Blank lines, text that is not JSON and objects without a string "error" are skipped, so events
// ahead of the answer and a last line cut off midway do not matter.
std::optional<std::string> first_mpv_error(const std::string& reply) {
  size_t pos = 0;
  while (pos <= reply.size()) {
    size_t nl = reply.find('\n', pos);
    std::string line = reply.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? reply.size() + 1 : nl + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    auto it = j.find("error");
    if (it != j.end() && it->is_string() && *it != "success") return it->get<std::string>();
  }
  return std::nullopt;
}

MpvConnection::MpvConnection(const std::string& endpoint) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL that the zeroed struct supplies.
  if (endpoint.size() >= sizeof addr.sun_path) throw ipc_error(ENAMETOOLONG);
  std::memcpy(addr.sun_path, endpoint.data(), endpoint.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ipc_error(errno);
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. On Linux the send time-out also bounds connect, so it is
  // set first.
  tv.tv_sec = kIpcIoTimeout.count() / 1000;
  tv.tv_usec = (kIpcIoTimeout.count() % 1000) * 1000;
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and no destructor runs when a constructor throws, so both are
    // dealt with here.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw ipc_error(e);
  }
}

MpvConnection::~MpvConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void MpvConnection::write_only(const nlohmann::json& request) {
  std::string line = request.dump() + "\n";
  size_t off = 0;
  while (off < line.size()) {
    // MSG_NOSIGNAL makes a vanished mpv an EPIPE error instead of a SIGPIPE that would end the
    // process; a partial send continues from off.
    ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ipc_error(errno);
    off += static_cast<size_t>(n);
  }
}

namespace {
// A complete line carrying "error": mpv's answer to the request (events carry none).
bool has_answer(const std::string& buf) {
  // A tail without its line feed is left unparsed until later bytes complete it.
  size_t pos = 0, nl;
  while ((nl = buf.find('\n', pos)) != std::string::npos) {
    auto j = nlohmann::json::parse(buf.substr(pos, nl - pos), nullptr, false);
    if (j.is_object() && j.contains("error")) return true;
    pos = nl + 1;
  }
  return false;
}
}  // namespace

std::string MpvConnection::write_and_read_reply(const nlohmann::json& request) {
  write_only(request);
  // Read until the answer line is in: a busy mpv answers late, and a late "invalid parameter"
  // taken for success would lose the stream. Silence for the whole time counts as success.
  std::string reply;
  // One deadline covers the whole wait, so a stream of events cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + kIpcIoTimeout;
  while (!has_answer(reply) && reply.size() < kIpcReplyLimit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[1024];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

void send_mpv_loadfile(const std::string& endpoint, const std::string& url, const std::optional<std::string>& user_agent,
                       const std::optional<std::string>& referer) {
  auto requests = build_mpv_loadfile(url, user_agent, referer);
  MpvConnection c(endpoint);
  auto error = first_mpv_error(c.write_and_read_reply(requests.first));
  // mpv before 0.38 knows loadfile without the playlist index only.
  if (error == "invalid parameter" && requests.fallback) error = first_mpv_error(c.write_and_read_reply(*requests.fallback));
  if (error) throw std::runtime_error("IPC:mpv replied " + *error);
  // Pause outlasts a file change in mpv, so a paused player would otherwise show the new stream
  // standing still.
  c.write_only({{"command", {"set_property", "pause", false}}});
}

void send_mpv_stop(const std::string& endpoint) {
  MpvConnection c(endpoint);
  if (auto error = first_mpv_error(c.write_and_read_reply({{"command", {"stop"}}})))
    throw std::runtime_error("IPC:mpv replied " + *error);
}

void unlink_unix_socket(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace external_player
