/*
 * Turns a request URI into the bytes and content type of an embedded file. lookup_content reduces
 * the URI to a path, tries its candidates in the table in order and types the bytes it finds. A
 * ContentTable has its list of paths from construction but fetches a file's bytes on the first
 * read, into a cache that copies of the table share. Only a table that cannot deliver the home
 * page leads to the 500 response.
 */
#include "app/content.hpp"

#include "app/log.hpp"
#include "app/text.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace app {

ContentTable ContentTable::from_resources(const std::string& prefix) {
  ContentTable t;
  // Walk the resource tree once; directories end with "/".
  std::vector<std::string> stack{prefix + "/"};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    g_auto(GStrv) children = g_resources_enumerate_children(dir.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A name with no children in the resource tree gives null, so an unknown prefix ends as an
    // empty table, not an error.
    if (!children) continue;
    for (char** c = children; *c; ++c) {
      std::string child = dir + *c;
      if (child.back() == '/')
        stack.push_back(child);
      else
        t.paths_.insert(child.substr(prefix.size()));
    }
  }
  // The keys have the prefix cut off, so it is put back here: with "/web", the key "/index.html"
  // is read from "/web/index.html". The prefix is captured by value because the function outlives
  // this call.
  t.read_ = [prefix](const std::string& path) { return resource_bytes(prefix + path); };
  return t;
}

std::optional<std::string> resource_bytes(const std::string& path) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GLib may give a null pointer for an empty resource; that becomes an empty string, which
  // callers can tell from a missing one.
  return std::string(data ? data : "", size);
}

std::string required_resource(const std::string& path) {
  auto bytes = resource_bytes(path);
  if (!bytes) throw std::runtime_error("missing built-in resource " + path);
  return std::move(*bytes);
}

ContentTable ContentTable::from_map(std::function<std::optional<std::string>(const std::string&)> read,
                                    std::unordered_set<std::string> paths) {
  ContentTable t;
  t.paths_ = std::move(paths);
  t.read_ = std::move(read);
  return t;
}

std::shared_ptr<const std::string> ContentTable::read(const std::string& path) const {
  if (!contains(path)) return nullptr;
  // The lock is held across the load, so threads asking for the same new file load it once. A
  // failed load is not remembered, and the next call tries again.
  std::lock_guard lock(cache_->mu);
  if (auto it = cache_->files.find(path); it != cache_->files.end()) return it->second;
  auto bytes = read_(path);
  if (!bytes) return nullptr;
  auto kept = std::make_shared<const std::string>(path.ends_with(".html") ? make_valid_utf8(*bytes) : std::move(*bytes));
  cache_->files.emplace(path, kept);
  return kept;
}

std::string make_valid_utf8(std::string_view s) {
  // A string_view need not end in a NUL, so the length is passed. GLib then also counts embedded
  // NULs as invalid and replaces them, so the copy below is not cut short.
  g_autofree gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  return std::string(valid);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing "%4" or a
    // "%zz" is copied through unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::optional<std::string> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (has_prefix(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  // The sv suffix takes the length from the literal, so the zero bytes are compared too; a plain C
  // string would end at the first one.
  if (has_prefix(b, "\x00\x00\x01\x00"sv) && b.size() > 4) return "image/vnd.microsoft.icon";
  if (has_prefix(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (has_prefix(b, "GIF87a"sv) || has_prefix(b, "GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 hold the chunk size, so the kind is read at offset 8. An unknown kind falls
  // through to the later tests.
  if (b.size() >= 12 && has_prefix(b, "RIFF"sv)) {
    auto kind = b.substr(8, 4);
    if (kind == "WAVE") return "audio/x-wav";
    if (kind == "WEBP") return "image/webp";
    if (kind == "AVI ") return "video/x-msvideo";
  }
  if (has_prefix(b, "wOFF"sv) || has_prefix(b, "wOF2"sv)) return "application/font-woff";
  if (has_prefix(b, "OggS"sv)) return "audio/ogg";
  if (has_prefix(b, "ID3"sv)) return "audio/mpeg";
  if (has_prefix(b, "fLaC"sv)) return "audio/x-flac";
  // The file opens with a four-byte box size, which puts the signature at offset 4.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (has_prefix(b, "\x1a\x45\xdf\xa3"sv)) return "video/x-matroska";
  if (has_prefix(b, "%PDF-"sv)) return "application/pdf";
  if (has_prefix(b, "PK\x03\x04"sv)) return "application/zip";
  if (has_prefix(b, "\x1f\x8b"sv)) return "application/gzip";
  // Markup at the start of the text, after a byte-order mark and white space.
  std::string_view t = b;
  if (has_prefix(t, "\xef\xbb\xbf"sv)) t.remove_prefix(3);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
  for (auto tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv})
    if (starts_with_lower(t, tag)) return "text/html";
  if (starts_with_lower(t, "<?xml"sv)) return "text/xml";
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view bytes, std::string_view requested) {
  // An SVG that opens with "<?xml" would otherwise be typed as text/xml.
  if (!ends_with(requested, ".svg")) {
    if (auto t = sniff(bytes); t && *t != "text/plain") return *t;
  }
  auto dot = requested.rfind('.');
  // With no dot the whole path is taken as the extension. A dot in a directory counts too:
  // "v1.2/app" gives "2/app", which matches no entry and ends as text/html.
  std::string_view ext = dot == std::string_view::npos ? requested : requested.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 17> table{{
      {"css", "text/css"},       {"less", "text/css"},
      {"sass", "text/css"},      {"styl", "text/css"},
      {"csv", "text/csv"},       {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},  {"txt", "text/plain"},
      {"", ""},
  }};
  // The match is case-sensitive. Skipping the empty row matters for a path such as "name.", whose
  // empty extension would otherwise match it and return an empty type.
  for (const auto& e : table)
    if (!e.ext.empty() && e.ext == ext) return std::string(e.type);
  return "text/html";
}

std::string requested_path(std::string_view uri, std::string_view origin) {
  // Cutting comes before decoding, so an escaped "%3F" stays part of the path instead of starting
  // a query.
  auto cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  std::string_view path;
  // A URI that does not begin with the origin leaves the path empty and so ends as "index.html".
  if (uri.substr(0, origin.size()) == origin) path = uri.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = make_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

ContentResponse lookup_content(const ContentTable& table, std::string_view uri, std::string_view origin) {
  const std::string requested = requested_path(uri, origin);
  // Table keys begin with "/", which requested_path took off. The empty test guards front(): a URI
  // path of "//" arrives here as an empty string.
  auto rooted = [](std::string p) { return p.empty() || p.front() != '/' ? "/" + p : p; };
  const std::array<std::string, 4> candidates{rooted(requested), rooted(requested + ".html"),
                                              rooted(requested + "/index.html"), "/index.html"};
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (auto bytes = table.read(candidates[i])) {
      ContentResponse r;
      r.served_path = candidates[i];
      r.body = std::move(bytes);
      // The type follows the path asked for, not the candidate served. When "list.json" falls back
      // to the home page, it is the page's leading markup that makes it text/html.
      r.content_type = content_type_for(*r.body, requested);
      return r;
    }
    // The last candidate has no successor, and naming one would read past the array.
    if (i + 1 < candidates.size())
      log::debug("app::content", fmt::format("asset {} not found; fallback to {}", requested, candidates[i + 1]));
  }
  log::error("app::content", "embedded index.html is missing");
  return ContentResponse{500, "text/plain", std::make_shared<const std::string>("embedded index.html is missing"), ""};
}

}  // namespace app
