// libFuzzer target over the Matroska head reader, the cluster scanner (fed through its guard in
// chunks the input chooses) and the range helpers. Built and run by bench/fuzz-matroska.sh.
#include "vod/cluster_scanner.hpp"
#include "vod/http_range.hpp"
#include "vod/matroska.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t scale_pick = data[1];
  const matroska::Bytes in(data + 2, size - 2);

  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  (void)http_range::range_request_start(text);
  (void)http_range::ranged_response_is_corrupted(206, {{"Content-Range", std::string(text)}}, mode);

  const auto head = matroska::parse_head(in);
  matroska::TextTrackMap tracks;
  if (head) {
    for (const auto& t : head->tracks) {
      check(utf8_chars(t.codec) <= 200);
      check(!t.name || utf8_chars(*t.name) <= 200);
      check(!t.language || utf8_chars(*t.language) <= 200);
    }
    tracks = matroska::text_tracks_of(*head);
  }
  // Blocks of tracks 1 and 2 are collected even when the input has no head.
  tracks.emplace(1, matroska::SubtitleCodec::PlainText);
  tracks.emplace(2, matroska::SubtitleCodec::Ass);
  constexpr std::uint64_t scales[] = {1'000'000, 100'000, 1, 0, std::numeric_limits<std::uint64_t>::max()};
  matroska::ClusterScanner scanner(tracks, scales[scale_pick % 5]);

  std::size_t pos = 0;
  std::size_t step = 0;
  while (pos < in.size()) {
    std::size_t n;
    switch (mode & 3) {
      case 0: n = pos < 2048 ? 1 : 4096; break;  // byte by byte where it is cheap
      case 1: n = 7; break;
      case 2: n = 4096; break;
      default: n = 1 + ((static_cast<std::size_t>(mode) * 131 + step * 977) % 70000); break;
    }
    n = std::min(n, in.size() - pos);
    const auto cues = vod_proxy::feed_guarded(scanner, in.subspan(pos, n));
    check(cues.has_value());
    for (const auto& c : *cues) {
      check(!c.text.empty());
      check(c.start_ms <= c.end_ms);
    }
    check(scanner.buffered_bytes() <= matroska::ClusterScanner::kMaxHeader + matroska::ClusterScanner::kMaxPeek);
    check(scanner.collected_bytes() <= matroska::ClusterScanner::kMaxBlock);
    pos += n;
    ++step;
  }
  return 0;
}
