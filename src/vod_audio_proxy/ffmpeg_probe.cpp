/*
 * Finds an ffmpeg binary that can do the remux's work and remembers the answer. A custom path is
 * tried first, then the candidates in order; each is run with listing flags and its output
 * searched for the needed demuxers and decoders. The first that passes is run once more for its
 * option names. The answer goes into the caller's cache, which holds a single entry keyed by the
 * trimmed custom path. The cache's mutex is held only to look up and to store, so calls that
 * overlap may each run the probes.
 */
#include "vod_audio_proxy/ffmpeg_probe.hpp"

#include "app/modules/child_process.hpp"
#include "external_player/external_player.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace vod_audio_proxy {
namespace {

// Plain ASCII tests, independent of the locale and well defined for negative char values, which
// std::isspace is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Lines without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    // A final newline adds no empty line, but blank lines inside the text are kept: "a\r\n\nb"
    // gives "a", "" and "b".
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // Trailing blanks leave start at the end of the line, and this test keeps them from adding an
    // empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts. The execute permission is not
  // tested.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A linear search rather than a set, because the list's order is the order in which candidates are
// tried.
void push_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

// Copies well-formed UTF-8 and puts U+FFFD in place of each byte that can't start a valid
// sequence. Only one byte is skipped on failure, so the text after it survives: C3 followed by "("
// gives U+FFFD and then "(".
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or a
    // lead of F8 and above. A sequence cut off by the end of the input fails on the next line.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Overlong forms and surrogates are not valid text either.
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // C0 and C1 could only encode values below 0x80. The next two lines turn down E0 forms below
      // U+0800, the surrogates D800 to DFFF, F0 forms below U+10000 and anything above U+10FFFF.
      if (len == 2 && c < 0xC2) ok = false;
      if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) ok = false;
      if (len == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Blank and absent paths both become nullopt, so they share one cache key.
std::optional<std::string> normalize_custom_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string_view s = *path;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Keeps the order of the entries and only files that exist: "/usr/bin::/opt" checks
// /usr/bin/ffmpeg, ./ffmpeg and /opt/ffmpeg. An empty string still counts as one empty entry.
std::vector<std::string> ffmpeg_path_candidates(std::string_view path_env) {
  std::vector<std::string> out;
  while (true) {
    const auto colon = path_env.find(':');
    const std::string_view dir = path_env.substr(0, colon);
    // An empty entry is the current directory, as the system's own search reads it.
    const std::string file = (std::filesystem::path(dir.empty() ? "." : std::string(dir)) / "ffmpeg").string();
    if (is_regular_file(file)) push_unique(out, file);
    if (colon == std::string_view::npos) break;
    path_env.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<std::string> ffmpeg_candidates() {
  std::vector<std::string> list;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The file beside the executable comes first and so wins over PATH. It is listed without a check
  // that it exists; the probe decides.
  if (!ec && exe.has_parent_path()) list.push_back(utf8_lossy((exe.parent_path() / kSidecarName).string()));
  if (const char* path = std::getenv("PATH"))
    for (auto& c : ffmpeg_path_candidates(path)) push_unique(list, std::move(c));
  push_unique(list, "ffmpeg");
  return list;
}

// On success the text is the captured output; on failure it is an error message, so callers must
// look at ok first. The exit status is not considered, only that the process ended in time.
ListingResult probe_ffmpeg_listing(const std::string& path, const std::vector<std::string>& flags,
                                   std::chrono::milliseconds timeout) {
  std::vector<std::string> args{"-hide_banner"};
  args.insert(args.end(), flags.begin(), flags.end());
  std::shared_ptr<app::process::Child> child;
  try {
    child = app::process::spawn(path, args, {.capture_output = true});
  } catch (const std::system_error& e) {
    return {false, external_player::classify_io_error(e.code())};
  }
  app::process::Collected got;
  try {
    got = app::process::collect_until_exit(*child, timeout, std::chrono::milliseconds(50));
  } catch (const std::exception& e) {
    // The wait after the kill reaps the child, which would otherwise stay behind as a zombie.
    child->kill();
    child->wait();
    return {false, fmt::format("OTHER:{}", e.what())};
  }
  if (!got.exited) {
    child->kill();
    child->wait();
    return {false, fmt::format("TIMEOUT:{} did not exit within {}ms", path, timeout.count())};
  }
  return {true, utf8_lossy(got.out)};
}

bool demuxers_support_matroska_and_mov(std::string_view listing) {
  std::string low(listing);
  for (char& c : low) c = lower(c);
  return low.find("matroska") != std::string::npos && low.find("mov") != std::string::npos;
}

bool decoders_support_video_timestamp_inference(std::string_view listing, std::string_view decoder) {
  for (const auto line : lines_of(listing)) {
    const auto f = fields_of(line);
    // The name must fill the whole second column, after the flags, so "h264_cuvid" does not pass
    // for "h264".
    if (f.size() >= 2 && iequals(f[1], decoder)) return true;
  }
  return false;
}

OptionList parse_option_list(std::string_view listing) {
  OptionList out;
  for (const auto line : lines_of(listing)) {
    // Only lines with a single dash in the first column name an option: "-ss time_off" yields
    // "ss". As that dash is not a blank, f[0] exists.
    if (line.size() < 2 || line[0] != '-' || line[1] == '-') continue;
    const auto f = fields_of(line);
    out.emplace(f[0].substr(1));
  }
  return out;
}

// The decoders are listed only if the demuxers pass, so an unsuitable binary costs one process,
// and a good one two, each with its own timeout.
std::optional<std::string> probe_candidate(const std::string& path, std::chrono::milliseconds timeout) {
  const auto demuxers = probe_ffmpeg_listing(path, {"-demuxers"}, timeout);
  if (!demuxers.ok || !demuxers_support_matroska_and_mov(demuxers.text)) return std::nullopt;
  const auto decoders = probe_ffmpeg_listing(path, {"-decoders"}, timeout);
  if (!decoders.ok || !decoders_support_video_timestamp_inference(decoders.text, "h264") ||
      !decoders_support_video_timestamp_inference(decoders.text, "hevc"))
    return std::nullopt;
  return path;
}

ProbeResult ensure_probed(ProbeCache& cache, const std::optional<std::string>& custom_path, const ProbeSetup& setup) {
  const auto key = normalize_custom_path(custom_path);
  {
    std::lock_guard lock(cache.mu);
    // A result without a path is cached too, and stays until a call with another key replaces it.
    if (cache.entry && cache.entry->custom_path_key == key) return cache.entry->result;
  }
  ProbeResult result;
  bool ignored = false;
  if (key) {
    bool accepted = true;
    try {
      external_player::validate_arg(*key, "ffmpeg path");
    } catch (const std::exception&) {
      // A path that fails validation is never started; it counts as ignored, like one that fails
      // the probe.
      accepted = false;
    }
    if (accepted && probe_candidate(*key, setup.listing_timeout)) result.path = *key;
    else ignored = true;
  }
  if (!result.path) {
    for (const auto& c : setup.candidates) {
      if (probe_candidate(c, setup.listing_timeout)) {
        result.path = c;
        // Set only when a fallback works; if nothing does, the result has no path and the flag is
        // left alone.
        result.custom_path_ignored = ignored;
        break;
      }
    }
  }
  // The options it lists decide which optional ones the remux may name; a listing that fails
  // leaves them all out.
  if (result.path) {
    const auto help = probe_ffmpeg_listing(*result.path, {"-h", "long"}, setup.listing_timeout);
    if (help.ok) result.options = parse_option_list(help.text);
  }
  std::lock_guard lock(cache.mu);
  cache.entry = CachedProbeResolution{key, result};
  return result;
}

ProbeResult ensure_probed(ProbeCache& cache, const std::optional<std::string>& custom_path) {
  return ensure_probed(cache, custom_path, ProbeSetup{ffmpeg_candidates(), kListingTimeout});
}

}  // namespace vod_audio_proxy
