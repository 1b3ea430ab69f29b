#pragma once
// The asset protocol: local files inside the asset scope, served to the main window's internal
// pages (downloads play through it). Whole files stream with 200; byte ranges answer 206, each
// part at most 1,024,000 bytes; several ranges come as one multipart/byteranges body, at most
// kAssetMaxRanges of them. Only requests the engine marks as an internal page's are answered
// (Origin, else Referer): pages load local files in CORS mode (fetch, or the crossorigin
// attribute on <video>, <audio> and <img>), since a plain <script src> or <img src> names no
// page and could as well come from a remote frame. Files are opened and read off the main
// thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace app {

class App;

inline constexpr uint64_t kAssetMaxPart = 1024000;
// More ranges than this (a body of hundreds of copies of one file) get the first range alone.
inline constexpr size_t kAssetMaxRanges = 8;

struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
};

struct RangeRequest {
  enum Kind { Whole, Ranges, Unsatisfiable } kind = Whole;
  std::vector<ByteRange> ranges;  // already clamped to the file and cut to kAssetMaxPart
};

// Reads a "Range" header against a file of `size` bytes. A header that is not a bytes range
// is ignored (the whole file is sent), as HTTP asks; a list longer than kAssetMaxRanges is
// answered with its first satisfiable range alone, as HTTP allows.
RangeRequest parse_range(std::string_view header, uint64_t size);

// "tamo-asset://localhost/%2Fhome%2Fu%2Fa.mp4?x" → "/home/u/a.mp4"; empty when not of that form.
std::string asset_path_from_uri(std::string_view uri, std::string_view scheme);

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                               // range answers and errors
  std::optional<std::filesystem::path> stream_file;  // whole-file answers stream from here
  uint64_t length = 0;
};

// Answers one request (any thread: it touches only the file system). `allowed` decides on the
// canonical path; `origin` fills the CORS header.
AssetResponse serve_asset(const std::string& path, std::optional<std::string_view> range,
                          const std::function<bool(const std::filesystem::path&)>& allowed,
                          std::string_view origin, std::string_view boundary);

// Registers the scheme on the main web context.
void register_asset_scheme(App& app, WebKitWebContext* context);

}  // namespace app
