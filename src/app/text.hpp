#pragma once
// Small text helpers shared by the layer and its modules. Case rules are ASCII only: the
// texts they compare are protocol tokens (header names, schemes, hosts, MIME sniffing), whose
// case never depends on the user's locale.
#include <string>
#include <string_view>

namespace app {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s);

// Equal ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b);

// `s` begins with `lower_prefix` ignoring ASCII case; the prefix is written in lower case.
bool starts_with_lower(std::string_view s, std::string_view lower_prefix);

// Bytes as UTF-8 text: each invalid sequence (its longest valid beginning, or one stray byte)
// becomes U+FFFD; NUL and every valid character stay as they are.
std::string utf8_lossy(std::string_view bytes);

std::string base64_encode(std::string_view bytes);

// Decodes standard base64 the way GLib does (characters outside the alphabet are skipped).
std::string base64_decode(std::string_view text);

}  // namespace app
