#include "app/redact.hpp"

#include "app/text.hpp"

#include <algorithm>
#include <array>

namespace app {

namespace {

constexpr std::string_view kMask = "***";

constexpr std::array<std::string_view, 10> kParamNames = {
    "username", "user", "password", "pass", "token", "authorization", "auth", "key", "api_key", "apikey"};
constexpr std::array<std::string_view, 6> kPathKinds = {"live", "movie", "series", "timeshift", "hls", "hlsr"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// ASCII classes only, as the page logger has them.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_word(char c) { return is_alnum(c) || c == '_'; }

template <size_t N>
bool in_list(std::string_view word, const std::array<std::string_view, N>& list) {
  for (auto n : list)
    if (iequals(word, n)) return true;
  return false;
}

bool param_name(std::string_view w) { return in_list(w, kParamNames); }
// JSON members also cover the receiver's key header written as a member.
bool member_name(std::string_view w) { return param_name(w) || iequals(w, "x-xt-key"); }

// Rule 1: "//" + run without "/", "@", white space, "?", "#" + "@"  ->  "//***@".
std::string mask_userinfo(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      size_t j = i + 2;
      while (j < s.size() && s[j] != '/' && s[j] != '@' && !is_space(s[j]) && s[j] != '?' && s[j] != '#') ++j;
      if (j > i + 2 && j < s.size() && s[j] == '@') {
        out += "//";
        out += kMask;
        out += '@';
        i = j + 1;
        continue;
      }
      if (j == i + 2) {  // "///": the next slash may start a match
        out += '/';
        ++i;
        continue;
      }
      // The run holds no "/", so no later "//" can start inside it.
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Rule 2: a credential parameter name starting at a word boundary, "=", then the value up to
// "&", "#", white space or a double quote.
std::string mask_params(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (!is_word(s[i]) || (i > 0 && is_word(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    while (j < s.size() && is_word(s[j])) ++j;
    out.append(s.substr(i, j - i));
    if (j < s.size() && s[j] == '=' && param_name(s.substr(i, j - i))) {
      size_t k = j + 1;
      while (k < s.size() && s[k] != '&' && s[k] != '#' && s[k] != '"' && !is_space(s[k])) ++k;
      if (k > j + 1) {
        out += '=';
        out += kMask;
        i = k;
        continue;
      }
    }
    i = j;
  }
  return out;
}

bool seg_char(char c) { return c != '/' && c != '?' && c != '#' && !is_space(c); }
// Where a path ends when the password is its last segment; quotes close a URL inside JSON.
bool path_end(std::string_view s, size_t k) {
  return k == s.size() || s[k] == '?' || s[k] == '#' || s[k] == '"' || s[k] == '\'' || is_space(s[k]);
}

// Rule 3: "/<kind>/<user>/<pass>/" and "/<kind>/<user>/<pass>" at the end of a path.
std::string mask_stream_paths(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '/') {
      size_t k = i + 1;
      while (k < s.size() && is_alpha(s[k])) ++k;
      if (k < s.size() && s[k] == '/' && in_list(s.substr(i + 1, k - i - 1), kPathKinds)) {
        size_t a = k + 1, a_end = a;
        while (a_end < s.size() && seg_char(s[a_end])) ++a_end;
        if (a_end > a && a_end < s.size() && s[a_end] == '/') {
          size_t b = a_end + 1, c = b;
          while (c < s.size() && seg_char(s[c])) ++c;
          bool slash = c > b && c < s.size() && s[c] == '/';
          if (!slash) {
            // The password ends the path: quotes close a URL written inside JSON.
            c = b;
            while (c < s.size() && seg_char(s[c]) && s[c] != '"' && s[c] != '\'') ++c;
          }
          if (c > b && (slash || path_end(s, c))) {
            out.append(s.substr(i, k + 1 - i));
            out += kMask;
            out += '/';
            out += kMask;
            i = c;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Providers also serve live streams as "scheme://host/USER/PASS/ID" with a numeric id and an
// optional extension, right after the host.
std::string mask_short_stream_paths(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ':' && s.substr(i, 3) == "://") {
      size_t h = i + 3;
      while (h < s.size() && seg_char(s[h])) ++h;  // authority
      size_t a = h + 1, a_end = a;
      if (h < s.size() && s[h] == '/') {
        while (a_end < s.size() && seg_char(s[a_end])) ++a_end;
        size_t b = a_end + 1, b_end = b;
        if (a_end > a && a_end < s.size() && s[a_end] == '/') {
          while (b_end < s.size() && seg_char(s[b_end])) ++b_end;
          size_t d = b_end + 1, d_end = d;
          if (b_end > b && b_end < s.size() && s[b_end] == '/') {
            while (d_end < s.size() && is_digit(s[d_end])) ++d_end;
            size_t e = d_end;
            if (d_end > d && e < s.size() && s[e] == '.') {
              ++e;
              while (e < s.size() && is_alnum(s[e])) ++e;
            }
            if (d_end > d && path_end(s, e)) {
              out.append(s.substr(i, a - i));
              out += kMask;
              out += '/';
              out += kMask;
              out += '/';
              out.append(s.substr(d, e - d));
              i = e;
              continue;
            }
          }
        }
      }
      // Nothing here; the authority holds no "://" of its own.
      out.append(s.substr(i, h - i));
      i = h;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Authorization ("Basic x", "Bearer x" or a bare value) and X-XT-Key header values.
std::string mask_headers(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto header_word = [](char c) { return is_word(c) || c == '-'; };
  auto value_char = [](char c) { return !is_space(c) && c != '"' && c != '\'' && c != ',' && c != ';'; };
  while (i < s.size()) {
    if (!is_word(s[i]) || (i > 0 && is_word(s[i - 1]))) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    while (j < s.size() && header_word(s[j])) ++j;
    std::string_view name = s.substr(i, j - i);
    bool auth = iequals(name, "authorization") || iequals(name, "proxy-authorization");
    bool key = iequals(name, "x-xt-key");
    if (!auth && !key) {
      // Only the first word; a header name may start after a hyphen inside this run.
      size_t w = i;
      while (w < j && is_word(s[w])) ++w;
      out.append(s.substr(i, w - i));
      i = w;
      continue;
    }
    size_t k = j;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    if (k >= s.size() || s[k] != ':') {
      out.append(name);
      i = j;
      continue;
    }
    ++k;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    size_t v = k;
    if (auth) {
      // A scheme word followed by one space and the credentials keeps the scheme.
      size_t w = k;
      while (w < s.size() && is_alpha(s[w])) ++w;
      if (w > k && w + 1 < s.size() && s[w] == ' ' && value_char(s[w + 1])) v = w + 1;
    }
    size_t e = v;
    while (e < s.size() && value_char(s[e])) ++e;
    out.append(s.substr(i, v - i));
    if (e > v) out += kMask;
    i = e;
  }
  return out;
}

// Rule 4: "<name>" : "<value>" for credential member names; escapes inside the value are
// skipped so an escaped quote cannot end it early.
std::string mask_json_members(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    size_t n = i + 1;
    while (n < s.size() && s[n] != '"' && n - i <= 14) ++n;
    if (n < s.size() && s[n] == '"' && member_name(s.substr(i + 1, n - i - 1))) {
      size_t k = n + 1;
      while (k < s.size() && is_space(s[k])) ++k;
      if (k < s.size() && s[k] == ':') {
        ++k;
        while (k < s.size() && is_space(s[k])) ++k;
        if (k < s.size() && s[k] == '"') {
          size_t e = k + 1;
          while (e < s.size() && s[e] != '"') e += (s[e] == '\\' && e + 1 < s.size()) ? 2 : 1;
          if (e < s.size()) {
            out.append(s.substr(i, k + 1 - i));
            out += kMask;
            out += '"';
            i = e + 1;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) { return redact_patterns(known_secrets().mask(text)); }

std::string redact_patterns(std::string_view text) {
  std::string s = mask_userinfo(text);
  s = mask_params(s);
  s = mask_stream_paths(s);
  s = mask_short_stream_paths(s);
  s = mask_headers(s);
  return mask_json_members(s);
}

}  // namespace app
