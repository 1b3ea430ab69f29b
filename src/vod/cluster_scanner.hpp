#pragma once
// Text subtitle cues from the bytes the VOD proxy streams: an incremental scan of Matroska
// clusters that takes chunks of any size, begins anywhere in the file, and keeps at most one
// element header, one peek window or one subtitle block between calls. Stepped-over content is
// dropped as it arrives, never buffered.
#include "vod/matroska.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace matroska {

struct ScannedCue {
  std::string text;  // never empty
  std::uint64_t track = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const ScannedCue&) const = default;
};

using TextTrackMap = std::map<std::uint64_t, SubtitleCodec>;

// The text-track map of a head: the tracks whose codec is a text subtitle kind.
TextTrackMap text_tracks_of(const HeadInfo& head);

class ClusterScanner {
 public:
  // A block (payload of a SimpleBlock, content of a BlockGroup) larger than this is stepped over.
  static constexpr std::size_t kMaxBlock = 0x40000;
  // The longest element header (8-byte ID, 8-byte size) and the largest peek window after it.
  static constexpr std::size_t kMaxHeader = 16;
  static constexpr std::size_t kMaxPeek = 32;

  // A scale of 0 is read as the default 1,000,000 ns per tick.
  ClusterScanner(TextTrackMap text_tracks, std::uint64_t timestamp_scale);

  // The cues completed by `bytes`, the stream's next bytes in order. Throws only when memory
  // runs out; use vod_proxy::feed_guarded.
  std::vector<ScannedCue> feed(Bytes bytes);

  // What the scanner holds between calls (for the bound's checks).
  std::size_t buffered_bytes() const { return buffer_.size() - pos_; }
  std::size_t collected_bytes() const { return block_.size(); }
  bool resynchronising() const { return resync_; }

 private:
  enum class Collect { None, SimpleBlock, BlockGroup };

  Bytes view() const { return Bytes(buffer_.data() + pos_, buffer_.size() - pos_); }
  void consume(std::size_t n);
  void drop_unchecked(std::size_t n) { pos_ += n; }
  void step_over_content(std::uint64_t size);
  bool synchronise();
  void run(std::vector<ScannedCue>& cues);
  void finish_block(std::vector<ScannedCue>& cues);
  void finish_group(std::vector<ScannedCue>& cues);
  std::uint64_t absolute(std::int16_t relative) const;
  std::uint64_t to_ms(std::uint64_t ticks) const;

  TextTrackMap tracks_;
  std::uint64_t scale_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  bool resync_ = true;
  bool cluster_known_ = false;
  std::uint64_t cluster_remaining_ = 0;
  std::uint64_t cluster_timestamp_ = 0;
  std::uint64_t skip_ = 0;
  Collect collect_ = Collect::None;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_expected_ = 0;
  std::uint64_t block_track_ = 0;
  std::uint64_t block_timestamp_ = 0;
  SubtitleCodec block_codec_ = SubtitleCodec::PlainText;
};

}  // namespace matroska

namespace vod_proxy {

// One feed under a guard: none when the feed failed inside; the caller then gives the scanner up.
std::optional<std::vector<matroska::ScannedCue>> feed_guarded(matroska::ClusterScanner& scanner,
                                                               matroska::Bytes bytes);

}  // namespace vod_proxy
