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

// One line of a response head as the HTTP client hands it over (line ending included or not):
// a status line starts a new head (after a redirect or an interim answer) with its status and
// no headers; a header line is appended. True for the blank line that ends a head.
bool read_head_line(std::string_view line, int& status, Headers& headers);

// The pieces of a range value, for the proxies' own readers: ASCII white space cut from both
// ends; a number of digits after one optional "+", none on overflow or when no digit is left.
std::string_view trim(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace http_range
