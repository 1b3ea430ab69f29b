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
  if (!d || len == 0) return {};
  return std::string(reinterpret_cast<const char*>(d), len);
}

}  // namespace app
