#pragma once
// Finding an ffmpeg that can remux on-demand items: it must read Matroska and MP4 and decode
// H.264 and HEVC. The user's path first, then the program's own sidecar, then every ffmpeg on
// the search path, then the bare name. Each answer is cached per custom path, with the options
// the chosen ffmpeg lists, so the argument list never names one it lacks.
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vod_audio_proxy {

inline constexpr std::string_view kSidecarName = "tamo-iptv-ffmpeg";
inline constexpr std::chrono::milliseconds kListingTimeout{2000};

// The option names an ffmpeg lists in its long help ("readrate", …), without the dash.
using OptionList = std::set<std::string, std::less<>>;

struct ProbeResult {
  std::optional<std::string> path;
  bool custom_path_ignored = false;
  OptionList options;
};

struct CachedProbeResolution {
  std::optional<std::string> custom_path_key;
  ProbeResult result;
};

struct ProbeCache {
  std::mutex mu;
  std::optional<CachedProbeResolution> entry;
};

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view in);

// Trimmed; empty after trimming counts as none.
std::optional<std::string> normalize_custom_path(const std::optional<std::string>& path);

// The sidecar beside the running executable, each regular file "ffmpeg" on PATH, then "ffmpeg";
// no duplicates.
std::vector<std::string> ffmpeg_candidates();
std::vector<std::string> ffmpeg_path_candidates(std::string_view path_env);

// Standard output of `path -hide_banner <flags…>`, or the error text ("NOT_FOUND:…",
// "PERMISSION:…", "TIMEOUT:… did not exit within 2000ms", "OTHER:…").
struct ListingResult {
  bool ok = false;
  std::string text;  // the output when ok, else the error text
};
ListingResult probe_ffmpeg_listing(const std::string& path, const std::vector<std::string>& flags,
                                   std::chrono::milliseconds timeout = kListingTimeout);

bool demuxers_support_matroska_and_mov(std::string_view listing);
bool decoders_support_video_timestamp_inference(std::string_view listing, std::string_view decoder);
// The names of the options in a `-h long` listing: every line that starts with "-".
OptionList parse_option_list(std::string_view listing);

// The path again when it passes both listings.
std::optional<std::string> probe_candidate(const std::string& path,
                                           std::chrono::milliseconds timeout = kListingTimeout);

struct ProbeSetup {
  std::vector<std::string> candidates;  // ffmpeg_candidates() in the program
  std::chrono::milliseconds listing_timeout = kListingTimeout;
};

// The cached answer for this custom path, or a fresh search stored in the cache. Blocking: it
// may run up to three listings per candidate.
ProbeResult ensure_probed(ProbeCache& cache, const std::optional<std::string>& custom_path, const ProbeSetup& setup);
ProbeResult ensure_probed(ProbeCache& cache, const std::optional<std::string>& custom_path);

}  // namespace vod_audio_proxy
