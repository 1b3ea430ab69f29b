/*
 * Checks byte ranges by plain string parsing that keeps no state. range_request_start takes the
 * start out of a Range value, read_head_line builds up an answer's status and headers line by
 * line, and ranged_response_is_corrupted compares that answer with the requested start. An
 * unreadable request range gives none, whereas an unreadable Content-Range on a 206 counts as
 * corrupted.
 */
#include "vod/http_range.hpp"

#include <cctype>
#include <limits>

namespace http_range {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> range_request_start(std::string_view value) {
  std::string_view v = trim(value);
  constexpr std::string_view prefix = "bytes=";
  if (v.substr(0, prefix.size()) != prefix) return std::nullopt;
  v.remove_prefix(prefix.size());
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  // "bytes=100-" and "bytes=100-199" both give 100; "bytes=-500" has its dash at 0 and gives none.
  // The end is not examined.
  const auto dash = v.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return parse_u64(v.substr(0, dash));
}

bool ranged_response_is_corrupted(int status, const Headers& headers,
                                  std::uint64_t requested_start) {
  if (status != 206) return false;
  const std::string* found = nullptr;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "content-range")) {
      found = &value;
      break;
    }
  }
  if (!found) return true;
  for (unsigned char c : *found) {
    if ((c < 0x20 || c > 0x7E) && c != '\t') return true;
  }
  std::string_view v = trim(*found);
  constexpr std::string_view prefix = "bytes ";
  if (v.substr(0, prefix.size()) != prefix) return true;
  v.remove_prefix(prefix.size());
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return true;
  const auto dash = v.substr(0, slash).find('-');
  if (dash == std::string_view::npos) return true;
  const auto start = parse_u64(v.substr(0, dash));
  return !start || *start != requested_start;
}

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only after one optional "+"; none on overflow or when no digit is left.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product could wrap: near the 64-bit maximum, with v =
    // 1844674407370955161, a digit of 5 passes and 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool read_head_line(std::string_view line, int& status, Headers& headers) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return true;
  if (line.rfind("HTTP/", 0) == 0) {
    // Earlier headers go, so after a redirect the list describes the newest answer alone.
    headers.clear();
    const auto sp = line.find(' ');
    status = 0;
    // At most three digits are read: "HTTP/1.1 206 Partial" gives 206, and a line without a code
    // leaves 0.
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return false;
}

}  // namespace http_range
