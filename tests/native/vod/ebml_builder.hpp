#pragma once
// Builds small Matroska byte strings by hand, for what muxers never write.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace ebml_test {

using Buf = std::vector<std::uint8_t>;

inline Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An ID as written, its length marker included.
inline Buf id(std::uint64_t v) {
  Buf out;
  bool started = false;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto b = static_cast<std::uint8_t>(v >> shift);
    if (b != 0 || started) {
      out.push_back(b);
      started = true;
    }
  }
  return out;
}

// A size of `len` bytes (the shortest that fits when 0).
inline Buf size(std::uint64_t v, int len = 0) {
  if (len == 0) {
    len = 1;
    while (len < 8 && v >= (std::uint64_t{1} << (7 * len)) - 1) ++len;
  }
  Buf out(static_cast<std::size_t>(len));
  for (int i = len - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  out[0] |= static_cast<std::uint8_t>(0x80 >> (len - 1));
  return out;
}

inline Buf unknown_size(int len = 1) {
  Buf out(static_cast<std::size_t>(len), 0xFF);
  out[0] = static_cast<std::uint8_t>(0xFF >> (len - 1));
  return out;
}

inline Buf el(std::uint64_t i, const Buf& content) { return cat({id(i), size(content.size()), content}); }
inline Buf el_unknown(std::uint64_t i, const Buf& content) { return cat({id(i), unknown_size(), content}); }

inline Buf uint_el(std::uint64_t i, std::uint64_t v) {
  Buf c;
  do {
    c.insert(c.begin(), static_cast<std::uint8_t>(v));
    v >>= 8;
  } while (v != 0);
  return el(i, c);
}

inline Buf str(std::string_view s) { return Buf(s.begin(), s.end()); }
inline Buf str_el(std::uint64_t i, std::string_view s) { return el(i, str(s)); }

inline Buf block_body(std::uint64_t track, std::int16_t rel, std::uint8_t flags, const Buf& payload) {
  const auto r = static_cast<std::uint16_t>(rel);
  return cat({size(track), {static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)}, {flags}, payload});
}

inline Buf simple_block(std::uint64_t track, std::int16_t rel, std::string_view text, std::uint8_t flags = 0x80) {
  return el(0xA3, block_body(track, rel, flags, str(text)));
}

inline Buf block_group(std::uint64_t track, std::int16_t rel, std::string_view text, std::int64_t duration = -1,
                       std::uint8_t flags = 0) {
  Buf c = el(0xA1, block_body(track, rel, flags, str(text)));
  if (duration >= 0) c = cat({c, uint_el(0x9B, static_cast<std::uint64_t>(duration))});
  return el(0xA0, c);
}

inline Buf cluster(std::uint64_t timestamp, std::initializer_list<Buf> children) {
  Buf c = uint_el(0xE7, timestamp);
  for (const auto& ch : children) c.insert(c.end(), ch.begin(), ch.end());
  return el(0x1F43B675, c);
}

inline Buf ebml_header() { return el(0x1A45DFA3, cat({str_el(0x4282, "matroska"), uint_el(0x4287, 4)})); }

inline Buf track_entry(std::uint64_t number, std::uint8_t type, std::string_view codec,
                       std::initializer_list<Buf> extra = {}) {
  Buf c = cat({uint_el(0xD7, number), uint_el(0x83, type), str_el(0x86, codec)});
  for (const auto& e : extra) c.insert(c.end(), e.begin(), e.end());
  return el(0xAE, c);
}

inline Buf info(std::uint64_t scale) {
  return el(0x1549A966, cat({uint_el(0x2AD7B1, scale), str_el(0x4D80, "hand")}));
}

// EBML header and a Segment of unknown size holding `children`.
inline Buf file(std::initializer_list<Buf> children) {
  Buf out = cat({ebml_header(), id(0x18538067), unknown_size(8)});
  for (const auto& ch : children) out.insert(out.end(), ch.begin(), ch.end());
  return out;
}

}  // namespace ebml_test
