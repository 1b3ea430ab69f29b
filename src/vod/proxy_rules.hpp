#pragma once
// The VOD proxy's rules for what it serves: which local files, under which content type, which
// byte range of them, and the extension its loopback URLs end in. Pure functions.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vod_proxy {

// "." and the last path segment's extension as written ("/a/movie.MKV" → ".MKV"); "" when the
// segment has no "." or ends in one.
std::string extract_extension(std::string_view url_path);

// By the extension, lowered to ASCII lower case: "video/x-matroska" for mkv, … ,
// "application/octet-stream" for anything else.
std::string content_type_for_path(const std::filesystem::path& path);

// A media extension the proxy serves, and the canonical path inside one of `roots` (compared
// component by component).
bool is_local_file_path_allowed(const std::filesystem::path& canonical,
                                const std::vector<std::filesystem::path>& roots);

struct LocalRange {
  enum class Kind { None, Unsatisfiable, Range } kind = Kind::None;
  std::uint64_t start = 0, end = 0;  // inclusive, for Range
  bool operator==(const LocalRange&) const = default;
};

// A player's Range header against a file of `length` bytes (length > 0).
LocalRange parse_single_range(std::string_view value, std::uint64_t length);

}  // namespace vod_proxy
