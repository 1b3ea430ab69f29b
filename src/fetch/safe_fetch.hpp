#pragma once
// The guarded fetch behind `probe_manifest`: one GET of a small text document whose address
// came from arbitrary web content. Only http and https; every address the host resolves to
// must be globally routable; the connection goes only to the vetted address (libcurl resolves
// nothing itself); redirects are walked here, vetted at every hop; one deadline bounds the
// whole walk, the name lookups included; the body is capped.
#include "app/runtime.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace safe_fetch {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A failed probe; what() is the page's "CLASS:message" text.
class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 in the first four

  static std::optional<IpAddress> parse(std::string_view text);
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

bool is_globally_routable(const IpAddress& ip);

struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
};

// The probe's limits: 500 to 10,000 ms, 1 to 4,194,304 bytes.
std::chrono::milliseconds clamp_timeout(uint64_t timeout_ms);
uint64_t clamp_cap(uint64_t max_bytes);

// The host's addresses, each globally routable, in the resolver's order. The lookup runs on
// `pool`; one still running at `deadline` is abandoned with "TIMEOUT:deadline exceeded".
asio::awaitable<std::vector<SocketAddress>> resolve_and_vet(asio::thread_pool& pool, std::string host, uint16_t port,
                                                            Clock::time_point deadline);

struct ProbeRequest {
  std::string url;
  std::optional<std::string> user_agent, referer;
  uint64_t timeout_ms = 0;
  uint64_t max_bytes = 0;
};

struct ManifestProbe {
  uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
};

nlohmann::json to_json(const ManifestProbe& p);

// The whole probe; throws FetchError.
asio::awaitable<ManifestProbe> probe_manifest(asio::thread_pool& pool, ProbeRequest req);

}  // namespace safe_fetch
