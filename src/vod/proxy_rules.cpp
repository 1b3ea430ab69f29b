/*
 * Decides by extension, path and header text what the proxy may serve and how it labels it. Local
 * paths are matched against the allowed roots by component, and their lowered extension picks both
 * admission and content type. Range headers are turned into inclusive byte positions that fit the
 * file, or into a kind that tells the server to send everything or to refuse.
 */
#include "vod/proxy_rules.hpp"

#include "vod/http_range.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace vod_proxy {
namespace {

using http_range::parse_u64;
using http_range::trim;

// Drops the dot and lowers ASCII letters by hand, so the result does not depend on the locale.
std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Wider than the list in content_type_for_path: an mp3 or flac file, for example, is served as
// application/octet-stream.
constexpr std::array<std::string_view, 12> kMediaExtensions = {
    "mkv", "webm", "mp4", "m4v", "mov", "avi", "ts", "mp3", "aac", "m4a", "flac", "ogg"};

}  // namespace

std::string extract_extension(std::string_view url_path) {
  // The last segment is cut out first, so a dot in a directory name, as in "/v1.2/movie", is not
  // taken for an extension.
  const auto slash = url_path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == segment.size()) return "";
  return std::string(segment.substr(dot));
}

std::string content_type_for_path(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "webm") return "video/webm";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "ts") return "video/mp2t";
  return "application/octet-stream";
}

// Both sides must be canonical, as no "..", link or letter case is resolved here. No root may be
// empty: it would match at once and cover any path.
bool is_local_file_path_allowed(const std::filesystem::path& canonical,
                                const std::vector<std::filesystem::path>& roots) {
  const std::string ext = lower_extension(canonical);
  if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) == kMediaExtensions.end()) return false;
  for (const auto& root : roots) {
    auto r = root.begin();
    auto p = canonical.begin();
    // A trailing separator of the root is an empty last component; it covers nothing more.
    while (r != root.end() && p != canonical.end() && *r == *p) {
      ++r;
      ++p;
    }
    if (r != root.end() && r->empty() && std::next(r) == root.end()) ++r;
    // The whole root must match and something must follow it. The root "/media/films" covers
    // "/media/films/a.mkv" but neither itself nor "/media/films2/a.mkv".
    if (r == root.end() && p != canonical.end()) return true;
  }
  return false;
}

// A malformed header gives None, which the caller answers with the whole file. The length must not
// be 0, since length - 1 would wrap.
LocalRange parse_single_range(std::string_view value, std::uint64_t length) {
  using Kind = LocalRange::Kind;
  std::string_view v = trim(value);
  constexpr std::string_view prefix = "bytes=";
  if (v.substr(0, prefix.size()) != prefix) return {};
  v.remove_prefix(prefix.size());
  if (v.find(',') != std::string_view::npos) return {Kind::Unsatisfiable};
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return {};
  if (dash == 0) {
    const auto n = parse_u64(v.substr(1));
    if (!n || *n == 0) return {};
    // A suffix range counts from the end: "bytes=-300" of 1000 bytes is 700 to 999, and
    // "bytes=-5000" is the whole file, 0 to 999.
    return {Kind::Range, length > *n ? length - *n : 0, length - 1};
  }
  const auto start = parse_u64(v.substr(0, dash));
  if (!start) return {};
  const std::string_view rest = v.substr(dash + 1);
  std::uint64_t end = length - 1;
  if (!rest.empty()) {
    const auto e = parse_u64(rest);
    if (!e || *e < *start) return {};
    // An end past the file is clamped: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    end = std::min(*e, length - 1);
  }
  // Tested after the syntax, so "bytes=2000-5" is None, while "bytes=1000-" on 1000 bytes is
  // Unsatisfiable.
  if (*start >= length) return {Kind::Unsatisfiable};
  return {Kind::Range, *start, end};
}

}  // namespace vod_proxy
