#pragma once
// Single byte ranges, shared by the loopback proxies: where a player's Range request starts, and
// whether an upstream 206 answer really starts there. No I/O, no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_range {

// Response headers as received: names in any case, values as raw bytes.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The start of "bytes=<start>-…"; none for several ranges, a suffix range or anything else.
std::optional<std::uint64_t> range_request_start(std::string_view value);

// True when a 206 answer's Content-Range is missing, unreadable or starts elsewhere than
// `requested_start`; any other status is never corrupted.
bool ranged_response_is_corrupted(int status, const Headers& headers,
                                  std::uint64_t requested_start);

}  // namespace http_range
