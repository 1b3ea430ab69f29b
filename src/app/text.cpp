/*
 * Converts text byte by byte under ASCII case rules and passes base64 to GLib. The helpers share
 * no state and hand back new strings, so callers may use them in any order and from any thread.
 * The UTF-8 repair is the one with real logic: it walks its input once, copying valid characters
 * and replacing broken ones.
 */
#include "app/text.hpp"

#include <glib.h>

#include <algorithm>

namespace app {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_lower(std::string_view s, std::string_view lower_prefix) {
  return s.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), s.begin(),
                    [](char p, char c) { return p == ascii_lower(c); });
}

std::string base64_encode(std::string_view bytes) {
  g_autofree gchar* s = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return s;
}

std::string base64_decode(std::string_view text) {
  std::string in(text);  // GLib reads up to a NUL
  gsize len = 0;
  g_autofree guchar* d = g_base64_decode(in.c_str(), &len);
  // Empty input and input without a single decodable character both end here, so a caller cannot
  // tell them apart.
  if (!d || len == 0) return {};
  return std::string(reinterpret_cast<const char*>(d), len);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += s[i++];
      continue;
    }
    // The second byte's range depends on the first (no overlong forms, surrogates or code
    // points past U+10FFFF); later ones are plain continuation bytes.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    // k counts the bytes accepted so far. For E2 82 41 the lead asks for three bytes, 82 fits and
    // 41 does not, so k stops at 2: one U+FFFD is written and 41 is read afresh as "A". A byte
    // that cannot lead leaves len at 0 and k at 1, so the walk still advances.
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) break;
      // The narrowed range holds for the second byte alone.
      lo = 0x80;
      hi = 0xbf;
    }
    if (len && k == len)
      out.append(s.substr(i, len));
    else
      out += "\xef\xbf\xbd";
    i += k;
  }
  return out;
}

}  // namespace app
