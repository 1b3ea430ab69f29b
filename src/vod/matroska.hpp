#pragma once
// What the VOD proxy reads of a Matroska or WebM file: the head (tracks, timestamp scale) from
// the file's first bytes, and text subtitle cues from the bytes it streams (cluster_scanner).
// EBML as in RFC 8794, elements as in RFC 9559; everything not read here is stepped over by
// its size. No I/O, no state, no locks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace matroska {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint64_t kDefaultTimestampScale = 1'000'000;

struct VintSize {
  std::uint64_t value = 0;  // without its length marker
  bool known = true;        // false when every value bit is one (an unknown size)
  std::size_t length = 0;   // bytes, 1 to 8
};

struct MkvTrack {
  std::uint64_t number = 0;
  std::uint8_t type = 0;  // Matroska TrackType: 2 audio, 17 subtitle, …
  std::string codec;
  std::optional<std::string> language;
  std::optional<std::string> name;
  bool is_default = true;
  bool operator==(const MkvTrack&) const = default;
};

enum class SubtitleCodec { PlainText, Ass };

struct HeadInfo {
  std::vector<MkvTrack> tracks;  // file order
  std::uint64_t timestamp_scale = kDefaultTimestampScale;
};

// The subtitle kind cues are decoded from for a codec text (compared exactly), if any.
std::optional<SubtitleCodec> subtitle_codec_for(std::string_view codec);

// An element size (or any EBML variable-length number): none when empty, starting with 0x00 or
// longer than `bytes`.
std::optional<VintSize> read_vint_size(Bytes bytes);

// Tracks and timestamp scale from bytes at the start of a file, which may end anywhere; none
// when the bytes do not begin a Matroska file or no Tracks element precedes the first Cluster.
std::optional<HeadInfo> parse_head(Bytes bytes);
// TimestampScale from an Info element's content; none unless the content reads cleanly.
std::optional<std::uint64_t> parse_info(Bytes content);
// The track entries of a Tracks element's content that carry a number and a type.
std::vector<MkvTrack> parse_tracks(Bytes content);

// A string element's text: UTF-8 with U+FFFD for invalid sequences, through sanitize_track_text.
std::string latin1_string(Bytes bytes);
// Drops C0 and C1 controls (and DEL) and keeps the first 200 characters of UTF-8 text.
std::string sanitize_track_text(std::string_view utf8);

// A cue's text from a block payload; none when nothing readable is left.
std::optional<std::string> decode_subtitle(SubtitleCodec codec, Bytes payload);

// Internal pieces shared with the cluster scanner.
namespace detail {

enum class Read { Ok, Incomplete, Invalid };

struct Header {
  std::uint64_t id = 0;
  VintSize size;
  std::size_t length = 0;  // ID and size bytes
};

// One element header at the front of `bytes`: Invalid for a 0x00 byte where the ID or the size
// begins, Incomplete when the bytes end first.
Read read_header(Bytes bytes, Header& out);
Read read_id(Bytes bytes, std::uint64_t& id, std::size_t& length);
Read read_vint(Bytes bytes, VintSize& out);
// Big-endian; empty reads 0, of a longer content only the last 8 bytes count.
std::uint64_t read_uint(Bytes content);
// UTF-8 to code points, each invalid sequence (maximal subpart) becoming U+FFFD.
std::u32string decode_utf8_lossy(Bytes bytes);
std::string encode_utf8(std::u32string_view text);

// Calls fn(id, content) for each child in `content`: a 0x00 byte or an incomplete header ends
// the walk, a content is clamped to the bytes at hand and an unknown size runs to the end.
template <class Fn>
void walk_children(Bytes content, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    Header h;
    if (read_header(content.subspan(pos), h) != Read::Ok) return;
    const std::size_t start = pos + h.length;
    const std::size_t avail = content.size() - start;
    const std::size_t len =
        h.size.known && h.size.value < avail ? static_cast<std::size_t>(h.size.value) : avail;
    fn(h.id, content.subspan(start, len));
    pos = start + len;
  }
}

}  // namespace detail
}  // namespace matroska
