/*
 * Turns a stream of Matroska bytes into timed subtitle cues. feed cuts its input into slices,
 * appends each to buffer_ and calls run, which acts on the state earlier calls left: content to
 * skip, a block being collected, a search for the next Cluster, or a child element's header.
 * synchronise enters a Cluster and resets its time base, Timestamp elements set that base, and
 * blocks of known text tracks gather in block_ until finish_block decodes them. Bytes must arrive
 * in order, since this state carries over between calls.
 */
#include "vod/cluster_scanner.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace matroska {
namespace {

using detail::Read;

constexpr std::uint64_t kSimpleBlock = 0xA3;
constexpr std::uint64_t kBlockGroup = 0xA0;
constexpr std::uint64_t kBlock = 0xA1;
constexpr std::uint64_t kBlockDuration = 0x9B;
constexpr std::uint64_t kClusterTimestamp = 0xE7;
constexpr std::uint64_t kCrc32 = 0xBF;
constexpr std::uint64_t kVoid = 0xEC;
constexpr std::uint64_t kSilentTracks = 0x5854;
constexpr std::uint64_t kMaxSyncClusterSize = 0x10000000;
// A track number takes at most 8 bytes, then come 2 bytes of timestamp and 1 of flags: 8 + 2 + 1 =
// 11.
constexpr std::size_t kSimpleBlockPeek = 11;
constexpr std::size_t kTimestampMax = 16;
constexpr std::uint64_t kSimpleBlockCueMs = 3000;
// New bytes enter the buffer in slices of this size, so that what the buffer ever holds stays
// small whatever chunk size the caller uses.
constexpr std::size_t kSlice = 4096;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

bool is_cluster_child(std::uint64_t id) {
  return id == kBlockGroup || id == kSimpleBlock || id == kCrc32 || id == kClusterTimestamp ||
         id == kVoid || id == kSilentTracks;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

std::int16_t read_i16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The first place of the Cluster ID 1F 43 B6 75 in `v`.
std::size_t find_cluster_id(Bytes v) {
  const std::uint8_t* p = v.data();
  const std::uint8_t* const end = v.data() + v.size();
  while (end - p >= 4) {
    // The last 3 bytes are left out of the search so that p[1] to p[3] stay inside the view.
    p = static_cast<const std::uint8_t*>(std::memchr(p, 0x1F, static_cast<std::size_t>(end - p - 3)));
    if (!p) return kNotFound;
    if (p[1] == 0x43 && p[2] == 0xB6 && p[3] == 0x75) return static_cast<std::size_t>(p - v.data());
    ++p;
  }
  return kNotFound;
}

}  // namespace

// Tracks with no text codec get no entry, and the scanner steps over blocks whose track has none.
TextTrackMap text_tracks_of(const HeadInfo& head) {
  TextTrackMap map;
  for (const auto& t : head.tracks) {
    if (auto codec = subtitle_codec_for(t.codec)) map[t.number] = *codec;
  }
  return map;
}

ClusterScanner::ClusterScanner(TextTrackMap text_tracks, std::uint64_t timestamp_scale)
    : tracks_(std::move(text_tracks)),
      scale_(timestamp_scale == 0 ? kDefaultTimestampScale : timestamp_scale) {}

// Adds in 128 bits, so neither end can wrap: a base of 5 with a relative -10 gives 0.
std::uint64_t ClusterScanner::absolute(std::int16_t relative) const {
  const __int128 v = static_cast<__int128>(cluster_timestamp_) + relative;
  if (v < 0) return 0;
  if (v > static_cast<__int128>(kU64Max)) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

// Ticks times nanoseconds per tick, rounded down to milliseconds. The 128-bit product holds any
// two 64-bit factors.
std::uint64_t ClusterScanner::to_ms(std::uint64_t ticks) const {
  const unsigned __int128 ms = static_cast<unsigned __int128>(ticks) * scale_ / 1'000'000u;
  return ms > kU64Max ? kU64Max : static_cast<std::uint64_t>(ms);
}

// For bytes that belong to the current Cluster. The subtraction stops at 0, so an element claiming
// more than its Cluster holds ends the Cluster rather than wrapping the count.
void ClusterScanner::consume(std::size_t n) {
  pos_ += n;
  if (cluster_known_) cluster_remaining_ -= std::min<std::uint64_t>(cluster_remaining_, n);
}

// Drops what the buffer already has and leaves the rest in skip_. With 100 bytes in view and a
// size of 5000, 100 go now and skip_ becomes 4900, which feed takes straight off later input.
void ClusterScanner::step_over_content(std::uint64_t size) {
  const std::size_t here = static_cast<std::size_t>(std::min<std::uint64_t>(size, view().size()));
  consume(here);
  skip_ = size - here;
}

std::vector<ScannedCue> ClusterScanner::feed(Bytes bytes) {
  std::vector<ScannedCue> cues;
  while (!bytes.empty()) {
    // Content being stepped over leaves the buffer empty; it is dropped straight from the input.
    if (skip_ > 0) {
      const std::size_t d = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= d;
      if (cluster_known_) cluster_remaining_ -= std::min<std::uint64_t>(cluster_remaining_, d);
      bytes = bytes.subspan(d);
      if (bytes.empty()) break;
    }
    const Bytes slice = bytes.first(std::min(bytes.size(), kSlice));
    bytes = bytes.subspan(slice.size());
    if (pos_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    buffer_.insert(buffer_.end(), slice.begin(), slice.end());
    run(cues);
  }
  if (pos_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return cues;
}

// The four ID bytes can also occur by chance inside media data, so a match counts when a readable
// size follows, within the limit if known, and then the ID of a Cluster child. False means more
// bytes are needed.
bool ClusterScanner::synchronise() {
  while (true) {
    const Bytes v = view();
    if (v.size() < 4) return false;
    const std::size_t at = find_cluster_id(v);
    if (at == kNotFound) {
      // The last 3 bytes may be the start of an ID that the next slice completes, so they stay.
      drop_unchecked(v.size() - 3);
      return false;
    }
    const std::size_t size_at = at + 4;
    bool accept = false;
    VintSize size;
    bool pending = false;
    if (size_at >= v.size()) {
      pending = true;
    } else {
      const Read r = detail::read_vint(v.subspan(size_at), size);
      if (r == Read::Incomplete) {
        pending = true;
      } else if (r == Read::Ok && !(size.known && size.value > kMaxSyncClusterSize)) {
        const std::size_t child_at = size_at + size.length;
        if (child_at >= v.size()) {
          pending = true;
        } else {
          const std::uint8_t first = v[child_at];
          // Leading zero bits give the ID's length: E7 has none, so 1 byte; 58 has one, so 2
          // bytes, joined with 54 to 0x5854. Longer IDs are refused, as no accepted child has one.
          const int id_len = first == 0 ? 0 : std::countl_zero(first) + 1;
          if (id_len == 1) {
            accept = is_cluster_child(first);
          } else if (id_len == 2) {
            if (child_at + 1 >= v.size()) {
              pending = true;
            } else {
              accept = is_cluster_child((std::uint64_t{first} << 8) | v[child_at + 1]);
            }
          }
        }
      }
    }
    if (pending) {
      drop_unchecked(at);
      return false;
    }
    if (!accept) {
      drop_unchecked(at + 1);
      continue;
    }
    // Not consume, because cluster_remaining_ still belongs to the Cluster left behind. The new
    // count starts at the first child, and the base returns to 0 so that no old timestamp carries
    // over.
    drop_unchecked(size_at + size.length);
    cluster_known_ = size.known;
    cluster_remaining_ = size.known ? size.value : 0;
    cluster_timestamp_ = 0;
    resync_ = false;
    return true;
  }
}

// A return means more input is needed. The order of the states matters: content to skip and a
// half-collected block must be finished before the bytes in view can be read as a header.
void ClusterScanner::run(std::vector<ScannedCue>& cues) {
  while (true) {
    if (skip_ > 0) {
      step_over_content(skip_);
      if (skip_ > 0) return;
    }
    if (collect_ != Collect::None) {
      const std::uint64_t lacking = block_expected_ - block_.size();
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(lacking, view().size()));
      block_.insert(block_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
      consume(take);
      if (block_.size() < block_expected_) return;
      finish_block(cues);
      continue;
    }
    if (resync_) {
      if (!synchronise()) return;
      continue;
    }
    if (cluster_known_ && cluster_remaining_ == 0) {
      resync_ = true;
      continue;
    }
    const Bytes v = view();
    detail::Header h;
    const Read r = detail::read_header(v, h);
    if (r == Read::Incomplete) return;
    if (r == Read::Invalid) {
      // A 0x00 byte cannot begin an ID or a size: the stream is not where we thought it was.
      resync_ = true;
      continue;
    }
    // A Cluster of unknown size ends at the first ID that cannot be its child. The header stays in
    // the buffer, because it may be the next Cluster's own, which synchronise must find.
    if (!cluster_known_ && !is_cluster_child(h.id)) {
      resync_ = true;
      continue;
    }
    if (!h.size.known) {
      consume(h.length);
      resync_ = true;
      continue;
    }
    const std::uint64_t size = h.size.value;
    if (h.id == kSimpleBlock) {
      const std::size_t peek = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSimpleBlockPeek));
      if (v.size() < h.length + peek) return;
      const Bytes head = v.subspan(h.length, peek);
      VintSize track;
      if (detail::read_vint(head, track) != Read::Ok || track.length + 3 > head.size()) {
        consume(h.length);
        step_over_content(size);
        continue;
      }
      const std::size_t block_header = track.length + 3;
      const std::int16_t relative = read_i16(head.data() + track.length);
      const std::uint8_t flags = head[track.length + 2];
      consume(h.length + block_header);
      // Cannot go below 0: the check above put the block header inside the peek, which is no
      // longer than size.
      const std::uint64_t payload = size - block_header;
      const auto it = tracks_.find(track.value);
      // The 0x06 bits mark lacing, several frames in one block; such blocks are stepped over.
      if (it != tracks_.end() && payload <= kMaxBlock && (flags & 0x06) == 0) {
        collect_ = Collect::SimpleBlock;
        block_.clear();
        block_expected_ = payload;
        block_track_ = track.value;
        block_timestamp_ = absolute(relative);
        block_codec_ = it->second;
      } else {
        step_over_content(payload);
      }
      continue;
    }
    if (h.id == kBlockGroup) {
      // This window lets groups of other tracks be stepped over without collecting them. It fits
      // 16 bytes of Block header, 8 of track number and 3 more, 27 in all. A group whose first
      // child is not a readable Block is collected if small enough, and finish_group decides.
      const std::size_t peek = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxPeek));
      if (v.size() < h.length + peek) return;
      const Bytes head = v.subspan(h.length, peek);
      detail::Header bh;
      VintSize track;
      if (detail::read_header(head, bh) == Read::Ok && bh.id == kBlock && bh.size.known &&
          detail::read_vint(head.subspan(bh.length), track) == Read::Ok &&
          bh.length + track.length + 3 <= head.size() && !tracks_.contains(track.value)) {
        consume(h.length);
        step_over_content(size);
        continue;
      }
      consume(h.length);
      if (size <= kMaxBlock) {
        collect_ = Collect::BlockGroup;
        block_.clear();
        block_expected_ = size;
      } else {
        step_over_content(size);
      }
      continue;
    }
    if (h.id == kClusterTimestamp && size <= kTimestampMax) {
      if (v.size() < h.length + size) return;
      cluster_timestamp_ = detail::read_uint(v.subspan(h.length, static_cast<std::size_t>(size)));
      consume(h.length + static_cast<std::size_t>(size));
      continue;
    }
    consume(h.length);
    step_over_content(size);
  }
}

// Called with block_ complete. Resetting collect_ sends run back to reading headers, and block_ is
// cleared last because finish_group's payload points into it.
void ClusterScanner::finish_block(std::vector<ScannedCue>& cues) {
  const Collect kind = collect_;
  collect_ = Collect::None;
  if (kind == Collect::SimpleBlock) {
    if (auto text = decode_subtitle(block_codec_, block_)) {
      const std::uint64_t start = to_ms(block_timestamp_);
      cues.push_back({std::move(*text), block_track_, start, saturating_add(start, kSimpleBlockCueMs)});
    }
  } else {
    finish_group(cues);
  }
  block_.clear();
  if (block_.capacity() > kMaxBlock + kMaxHeader) block_.shrink_to_fit();
}

void ClusterScanner::finish_group(std::vector<ScannedCue>& cues) {
  std::optional<std::uint64_t> duration;
  bool found = false;
  std::uint64_t track = 0, timestamp = 0;
  std::uint8_t flags = 0;
  Bytes payload;
  // The children are gathered first and the cue built afterwards, since BlockDuration may come
  // before or after Block. With several readable Blocks the last one counts.
  detail::walk_children(Bytes(block_), [&](std::uint64_t id, Bytes c) {
    if (id == kBlockDuration) {
      duration = detail::read_uint(c);
    } else if (id == kBlock) {
      VintSize t;
      if (detail::read_vint(c, t) != Read::Ok || t.length + 3 > c.size()) return;
      found = true;
      track = t.value;
      timestamp = absolute(read_i16(c.data() + t.length));
      flags = c[t.length + 2];
      payload = c.subspan(t.length + 3);
    }
  });
  if (!found || (flags & 0x06) != 0) return;
  const auto it = tracks_.find(track);
  if (it == tracks_.end()) return;
  auto text = decode_subtitle(it->second, payload);
  if (!text) return;
  const std::uint64_t start = to_ms(timestamp);
  // With 1 ms ticks, a Cluster at 60000 and a relative 500, a duration of 2000 gives 60500 to
  // 62500; without one the end is 63500.
  const std::uint64_t end =
      duration ? saturating_add(start, to_ms(*duration)) : saturating_add(start, kSimpleBlockCueMs);
  cues.push_back({std::move(*text), track, start, end});
}

}  // namespace matroska

namespace vod_proxy {

// Cues found earlier in the same call are lost with the exception, and the scanner may have taken
// part of the bytes.
std::optional<std::vector<matroska::ScannedCue>> feed_guarded(matroska::ClusterScanner& scanner,
                                                               matroska::Bytes bytes) {
  try {
    return scanner.feed(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vod_proxy
