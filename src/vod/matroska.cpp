/*
 * Reads the front of a Matroska file and the text in its subtitle blocks, working on byte spans
 * without keeping state. The small readers in detail turn bytes into IDs, sizes, integers and code
 * points. parse_head steps from the EBML header into the Segment and hands Info and Tracks
 * contents to parse_info and parse_tracks, which build the result from child elements. Strings are
 * decoded to code points, filtered or trimmed there, and encoded to UTF-8 again, so that limits
 * and trimming count characters, not bytes.
 */
#include "vod/matroska.hpp"

#include <algorithm>
#include <bit>

namespace matroska {
namespace detail {

// The leading zero bits of the first byte give the length: 0x1A is 00011010, three zeros, so four
// bytes. The length marker stays in the value, which is why the ID constants below can be compared
// with it directly. The outputs are written on Ok alone.
Read read_id(Bytes bytes, std::uint64_t& id, std::size_t& length) {
  if (bytes.empty()) return Read::Incomplete;
  const std::uint8_t first = bytes[0];
  if (first == 0) return Read::Invalid;
  const std::size_t len = static_cast<std::size_t>(std::countl_zero(first)) + 1;
  if (len > bytes.size()) return Read::Incomplete;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v = (v << 8) | bytes[i];
  id = v;
  length = len;
  return Read::Ok;
}

// Same length rule as read_id, but the marker bit is masked off. For 0x40 0x02 there is one
// leading zero, so two bytes; the mask 0x3F leaves 0 of the first byte and the value is 2.
Read read_vint(Bytes bytes, VintSize& out) {
  if (bytes.empty()) return Read::Incomplete;
  const std::uint8_t first = bytes[0];
  if (first == 0) return Read::Invalid;
  const int zeros = std::countl_zero(first);
  const std::size_t len = static_cast<std::size_t>(zeros) + 1;
  if (len > bytes.size()) return Read::Incomplete;
  const std::uint8_t value_mask = static_cast<std::uint8_t>(0xFFu >> len);
  std::uint64_t v = first & value_mask;
  // An unknown size has all its value bits set, at whatever length: 0xFF is the one-byte form. In
  // the eight-byte form the first byte has no value bits, so the mask is 0 and the other seven
  // bytes decide.
  bool all_ones = (first & value_mask) == value_mask;
  for (std::size_t i = 1; i < len; ++i) {
    v = (v << 8) | bytes[i];
    all_ones = all_ones && bytes[i] == 0xFF;
  }
  out.value = v;
  out.known = !all_ones;
  out.length = len;
  return Read::Ok;
}

// The size is read right behind the ID. If the bytes end exactly there, the empty subspan makes
// read_vint answer Incomplete. On failure out.id may already be overwritten, so a caller must
// check the result before using any of it.
Read read_header(Bytes bytes, Header& out) {
  std::size_t id_len = 0;
  if (const Read r = read_id(bytes, out.id, id_len); r != Read::Ok) return r;
  if (const Read r = read_vint(bytes.subspan(id_len), out.size); r != Read::Ok) return r;
  out.length = id_len + out.size.length;
  return Read::Ok;
}

std::uint64_t read_uint(Bytes content) {
  std::uint64_t v = 0;
  // Skips leading bytes that would be shifted out of 64 bits anyway: of ten bytes, reading starts
  // at index 2.
  const std::size_t from = content.size() > 8 ? content.size() - 8 : 0;
  for (std::size_t i = from; i < content.size(); ++i) v = (v << 8) | content[i];
  return v;
}

// The lead byte sets how many continuation bytes are needed, and each of those adds six bits. Work
// stays linear, since i moves forward by at least one byte on every round, also after a broken
// sequence.
std::u32string decode_utf8_lossy(Bytes s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // Narrower bounds hold for the second byte alone. They keep out overlong forms (after 0xE0 and
    // 0xF0), surrogates (after 0xED) and values above U+10FFFF (after 0xF4), so the output holds
    // valid code points only.
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n && s[j] >= lower && s[j] <= upper) {
      cp = (cp << 6) | (s[j] & 0x3F);
      // From the third byte on the full continuation range applies again. For E2 82 41 the loop
      // takes 82, stops at 41, and the result is one U+FFFD followed by "A".
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++got;
    }
    // An incomplete or broken sequence is one replacement; the byte that broke it is read again.
    out.push_back(got == need ? cp : char32_t{0xFFFD});
    i = j;
  }
  return out;
}

// Expects valid code points, as decode_utf8_lossy yields them; nothing is checked here. U+00E9,
// for example, falls in the two-byte case and becomes C3 A9.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace detail

namespace {

using detail::Read;

// Element IDs with their length marker included, in the form read_id returns them.
constexpr std::uint64_t kEbml = 0x1A45DFA3;
constexpr std::uint64_t kSegment = 0x18538067;
constexpr std::uint64_t kInfo = 0x1549A966;
constexpr std::uint64_t kTimestampScale = 0x2AD7B1;
constexpr std::uint64_t kTracks = 0x1654AE6B;
constexpr std::uint64_t kTrackEntry = 0xAE;
constexpr std::uint64_t kTrackNumber = 0xD7;
constexpr std::uint64_t kTrackType = 0x83;
constexpr std::uint64_t kCodecId = 0x86;
constexpr std::uint64_t kFlagDefault = 0x88;
constexpr std::uint64_t kName = 0x536E;
constexpr std::uint64_t kLanguage = 0x22B59C;
constexpr std::uint64_t kLanguageBcp47 = 0x22B59D;
constexpr std::uint64_t kCluster = 0x1F43B675;
constexpr std::size_t kMaxTrackTextChars = 200;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void trim_end(std::u32string& s) {
  while (!s.empty() && is_white_space(s.back())) s.pop_back();
}

void trim_start(std::u32string& s) {
  std::size_t i = 0;
  while (i < s.size() && is_white_space(s[i])) ++i;
  s.erase(0, i);
}

// Builds a new string in one pass, so replaced text is not searched again. `from` must not be
// empty: pos would then stop advancing and the loop would not end.
void replace_all(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::u32string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::u32string::npos);
  s = std::move(out);
}

std::u32string filter_track_text(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    // Controls are skipped before the length is tested, so they use up none of the 200 characters.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (out.size() == kMaxTrackTextChars) break;
    out.push_back(c);
  }
  return out;
}

// Trims the end alone: leading spaces of a cue may be indentation and are kept.
std::optional<std::string> decode_plain(Bytes payload) {
  std::u32string t = detail::decode_utf8_lossy(payload);
  // Pairs go first. Were lone carriage returns replaced before them, each "\r\n" would turn into
  // two line breaks.
  replace_all(t, U"\r\n", U"\n");
  std::replace(t.begin(), t.end(), U'\r', U'\n');
  trim_end(t);
  if (t.empty()) return std::nullopt;
  return detail::encode_utf8(t);
}

// The text is what follows the eighth comma, and later commas belong to it:
// "0,0,Default,,0,0,0,,Hello, you" gives "Hello, you". A payload with fewer commas has no text
// field and yields none.
std::optional<std::string> decode_ass(Bytes payload) {
  const std::u32string t = detail::decode_utf8_lossy(payload);
  std::size_t pos = 0;
  for (int commas = 0; commas < 8; ++commas) {
    const std::size_t c = t.find(U',', pos);
    if (c == std::u32string::npos) return std::nullopt;
    pos = c + 1;
  }
  std::u32string text;
  // Drops override blocks with their braces. A stray closing brace is dropped too, and a block
  // left open swallows the rest of the text.
  bool in_block = false;
  for (std::size_t i = pos; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (in_block) {
      if (c == U'}') in_block = false;
    } else if (c == U'{') {
      in_block = true;
    } else if (c != U'}') {
      text.push_back(c);
    }
  }
  // Escapes are replaced after the blocks are gone and before trimming. The order matters for the
  // trim: a text of nothing but "\\h" becomes a no-break space, which counts as white space, and
  // the cue is dropped as empty.
  replace_all(text, U"\\N", U"\n");
  replace_all(text, U"\\h", U"\u00A0");
  replace_all(text, U"\\n", U" ");
  trim_end(text);
  trim_start(text);
  if (text.empty()) return std::nullopt;
  return detail::encode_utf8(text);
}

// Collects the children in whatever order they come; of a repeated child the last one counts.
// Without a number or a type the entry is dropped, while a missing default flag leaves the track a
// default one.
std::optional<MkvTrack> parse_track_entry(Bytes content) {
  std::optional<std::uint64_t> number;
  std::optional<std::uint8_t> type;
  MkvTrack track;
  std::optional<std::string> language, bcp47;
  detail::walk_children(content, [&](std::uint64_t id, Bytes c) {
    switch (id) {
      case kTrackNumber: number = detail::read_uint(c); break;
      // The content is big-endian, so the last byte is the low one and enough for a type; an empty
      // element reads as 0.
      case kTrackType: type = c.empty() ? std::uint8_t{0} : c.back(); break;
      case kCodecId: track.codec = latin1_string(c); break;
      case kFlagDefault: track.is_default = detail::read_uint(c) != 0; break;
      case kName: track.name = latin1_string(c); break;
      case kLanguage: language = latin1_string(c); break;
      case kLanguageBcp47: bcp47 = latin1_string(c); break;
      default: break;
    }
  });
  if (!number || !type) return std::nullopt;
  track.number = *number;
  track.type = *type;
  // The BCP 47 tag wins whenever its element is present, wherever it stands in the entry. With
  // neither element the language stays unset.
  track.language = bcp47 ? std::move(bcp47) : std::move(language);
  return track;
}

}  // namespace

std::optional<SubtitleCodec> subtitle_codec_for(std::string_view codec) {
  if (codec == "S_TEXT/UTF8") return SubtitleCodec::PlainText;
  if (codec == "S_TEXT/ASS" || codec == "S_TEXT/SSA") return SubtitleCodec::Ass;
  return std::nullopt;
}

// Bytes that end too early and bytes that cannot be a size give the same answer here; callers who
// must tell them apart use detail::read_vint.
std::optional<VintSize> read_vint_size(Bytes bytes) {
  VintSize v;
  if (detail::read_vint(bytes, v) != Read::Ok) return std::nullopt;
  return v;
}

std::string sanitize_track_text(std::string_view utf8) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  return detail::encode_utf8(filter_track_text(detail::decode_utf8_lossy(Bytes(p, utf8.size()))));
}

std::string latin1_string(Bytes bytes) {
  return detail::encode_utf8(filter_track_text(detail::decode_utf8_lossy(bytes)));
}

std::optional<std::string> decode_subtitle(SubtitleCodec codec, Bytes payload) {
  return codec == SubtitleCodec::PlainText ? decode_plain(payload) : decode_ass(payload);
}

// Stricter than walk_children: one broken, zero-led or cut child discards a scale already found.
// Contents without the element also give none, and parse_head then keeps the default scale.
std::optional<std::uint64_t> parse_info(Bytes content) {
  std::optional<std::uint64_t> scale;
  std::size_t pos = 0;
  while (pos < content.size()) {
    detail::Header h;
    if (detail::read_header(content.subspan(pos), h) != Read::Ok) return std::nullopt;
    const std::size_t start = pos + h.length;
    const std::size_t avail = content.size() - start;
    // A child cut off by the end of the content is no clean read either.
    if (h.size.known && h.size.value > avail) return std::nullopt;
    const std::size_t len = h.size.known ? static_cast<std::size_t>(h.size.value) : avail;
    if (h.id == kTimestampScale) scale = detail::read_uint(content.subspan(start, len));
    pos = start + len;
  }
  return scale;
}

std::vector<MkvTrack> parse_tracks(Bytes content) {
  std::vector<MkvTrack> tracks;
  detail::walk_children(content, [&](std::uint64_t id, Bytes c) {
    // An empty entry could hold neither number nor type, so it is passed over without parsing.
    if (id != kTrackEntry || c.empty()) return;
    if (auto t = parse_track_entry(c)) tracks.push_back(std::move(*t));
  });
  return tracks;
}

std::optional<HeadInfo> parse_head(Bytes b) {
  if (b.empty()) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t id_len = 0;
  if (detail::read_id(b, id, id_len) != Read::Ok || id_len < 2 || id != kEbml) return std::nullopt;
  std::size_t pos = id_len;
  VintSize size;
  if (detail::read_vint(b.subspan(pos), size) != Read::Ok) return std::nullopt;
  pos += size.length;
  // An unknown header size counts as zero, so the Segment ID must then follow at once.
  const std::uint64_t header_content = size.known ? size.value : 0;
  // Needs at least one byte behind the header. The subtraction cannot wrap, because pos counts
  // bytes already read from b; comparing before adding also avoids an overflow from a huge size.
  if (header_content >= b.size() - pos) return std::nullopt;
  pos += static_cast<std::size_t>(header_content);
  if (detail::read_id(b.subspan(pos), id, id_len) != Read::Ok || id_len < 2 || id != kSegment)
    return std::nullopt;
  pos += id_len;
  // The Segment's size has to be readable but is not used: the walk below is bounded by the bytes
  // at hand.
  if (detail::read_vint(b.subspan(pos), size) != Read::Ok) return std::nullopt;
  pos += size.length;

  HeadInfo head;
  bool found_tracks = false;
  while (pos < b.size()) {
    detail::Header h;
    // A broken or incomplete header ends the walk without failing it; what was found so far
    // decides the result. Nothing from the first Cluster on is looked at.
    if (detail::read_header(b.subspan(pos), h) != Read::Ok || h.id == kCluster) break;
    const std::size_t start = pos + h.length;
    const std::size_t avail = b.size() - start;
    const bool cut = h.size.known && h.size.value > avail;
    const std::size_t len =
        h.size.known && !cut ? static_cast<std::size_t>(h.size.value) : avail;
    const Bytes content = b.subspan(start, len);
    if (h.id == kInfo) {
      // An Info cut off by the end of the bytes may hold a partial scale: it is not used.
      if (!cut) {
        if (auto scale = parse_info(content)) head.timestamp_scale = *scale;
      }
    } else if (h.id == kTracks) {
      // Tracks is used even when cut off, since walk_children clamps the last child. Info may
      // stand on either side of it, so the walk goes on afterwards.
      head.tracks = parse_tracks(content);
      found_tracks = true;
      // With an unknown size the content already took all remaining bytes, so nothing is left to
      // walk.
      if (!h.size.known) return head;
    }
    // An element that reaches or passes the end leaves no sibling to read. With 100 bytes
    // available, a size of 100 stops here and 99 goes on.
    if (!h.size.known || h.size.value >= avail) break;
    pos = start + len;
  }
  if (!found_tracks) return std::nullopt;
  return head;
}

}  // namespace matroska
