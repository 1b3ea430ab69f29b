#pragma once
// The few exchanges with a running mpv over its JSON IPC socket: one JSON object per line,
// each answered by a reply line carrying "error".
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace external_player {

inline constexpr std::chrono::milliseconds kIpcIoTimeout{1500};
inline constexpr size_t kIpcReplyLimit = 64 * 1024;

// Every request of a loadfile hand-over, in the order they are tried.
struct LoadfileRequests {
  nlohmann::json first;                    // with the playlist index when there are options
  std::optional<nlohmann::json> fallback;  // the older form without the index
};
LoadfileRequests build_mpv_loadfile(const std::string& url, const std::optional<std::string>& user_agent,
                                    const std::optional<std::string>& referer);

// The first "error" member other than "success" in a reply, line by line; none means success.
std::optional<std::string> first_mpv_error(const std::string& reply);

// A connected IPC client; each call throws std::runtime_error("IPC:…") on failure.
class MpvConnection {
 public:
  explicit MpvConnection(const std::string& endpoint);
  ~MpvConnection();
  MpvConnection(const MpvConnection&) = delete;
  MpvConnection& operator=(const MpvConnection&) = delete;
  // Writes the request whole, then reads until mpv's answer line (events before it are kept)
  // or the I/O time-out.
  std::string write_and_read_reply(const nlohmann::json& request);
  void write_only(const nlohmann::json& request);

 private:
  int fd_ = -1;
};

void send_mpv_loadfile(const std::string& endpoint, const std::string& url, const std::optional<std::string>& user_agent,
                       const std::optional<std::string>& referer);
void send_mpv_stop(const std::string& endpoint);
void unlink_unix_socket(const std::string& path);

}  // namespace external_player
