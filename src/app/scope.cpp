/*
 * Decides whether a path or URL lies within a scope: some allow pattern must match and no deny
 * pattern may. Path patterns have their leading variable replaced by a folder in canonical form,
 * and path_in_scope expects a path already put through canonical_for_scope, so both sides compare
 * alike. Paths then match component by component, while URLs match by scheme, host, port and path
 * or, on request, as plain text. PickedPaths stands apart from the patterns, keeping files and
 * folders in sets behind one mutex.
 */
#include "app/scope.hpp"

#include "app/text.hpp"

#include <glib.h>

#include <algorithm>

namespace app {

namespace fs = std::filesystem;

ScopeValues ScopeValues::parse(const nlohmann::json& j) {
  ScopeValues s;
  // A missing list stays empty, and an empty allow list grants nothing; a value that is not an
  // array makes get throw.
  if (auto a = j.find("allow"); a != j.end()) s.allow = a->get<std::vector<nlohmann::json>>();
  if (auto d = j.find("deny"); d != j.end()) s.deny = d->get<std::vector<nlohmann::json>>();
  return s;
}

PathVars path_vars(const AppDirs& dirs) {
  PathVars v{{"$HOME", dirs.home}, {"$APPDATA", dirs.data}, {"$APPLOCALDATA", dirs.local_data},
             {"$APPLOG", dirs.log},  {"$APPCONFIG", dirs.config}, {"$APPCACHE", dirs.cache}};
  // An unset folder gets no variable, so resolve_path_value yields nothing for patterns that name
  // it.
  if (dirs.download) v["$DOWNLOAD"] = *dirs.download;
  if (dirs.video) v["$VIDEO"] = *dirs.video;
  return v;
}

namespace {

// `*` and `**` both match any run of characters.
bool glob_any(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      star = pi;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // Only the last star is retried, taking one more character each time. "*ab" on "aab" fails
      // at the second "a", restarts there and matches.
      pi = star;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Empty components are dropped, so "/a//b/" and "/a/b" split alike and "/" gives none.
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool component_matches(std::string_view pat, std::string_view comp) {
  // A wildcard never reaches a hidden component; a literal dot in the pattern does.
  if (!comp.empty() && comp[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
  return glob_any(pat, comp);
}

bool components_match(const std::vector<std::string_view>& p, size_t pi, const std::vector<std::string_view>& t,
                      size_t ti) {
  if (pi == p.size()) return ti == t.size();
  if (p[pi] == "**") {
    // A trailing "**" reaches only what lies strictly below its base: "$HOME/**" is never
    // $HOME itself, so nothing granted below a folder can act on the folder.
    const bool trailing = pi + 1 == p.size();
    if (trailing && ti == t.size()) return false;
    for (size_t k = ti;; ++k) {
      if (components_match(p, pi + 1, t, k)) return true;
      if (k == t.size() || t[k].empty() || t[k][0] == '.') return false;
    }
  }
  if (ti == t.size()) return false;
  return component_matches(p[pi], t[ti]) && components_match(p, pi + 1, t, ti + 1);
}

struct UrlParts {
  std::string scheme, host, path;
  int port = -1;
  bool has_authority = false;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  std::string s(url);
  g_autoptr(GUri) u = g_uri_parse(s.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!u) return std::nullopt;
  UrlParts p;
  p.scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  p.has_authority = host != nullptr;
  p.host = host ? host : "";
  p.port = g_uri_get_port(u);
  p.path = g_uri_get_path(u);
  p.scheme = ascii_lower(p.scheme);
  p.host = ascii_lower(p.host);
  return p;
}

}  // namespace

bool text_glob_matches(std::string_view pattern, std::string_view text) { return glob_any(pattern, text); }

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = pattern.substr(0, sep);
  std::string_view rest = pattern.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  std::string_view host = authority, port;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  auto u = parse_url(url);
  // The URL's scheme and host were lowered by parse_url but the pattern is compared as written, so
  // patterns need lower case there.
  if (!u || !u->has_authority || u->host.empty() || u->scheme != scheme) return false;
  if (!glob_any(host, u->host)) return false;
  if (port != "*") {
    if (port.empty()) {
      if (u->port != -1) return false;
    } else if (std::to_string(u->port) != port) {
      return false;
    }
  }
  if (path.empty() || path == "/" || path == "/*") return true;
  return glob_any(path, u->path.empty() ? "/" : u->path);
}

bool path_glob_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty() || pattern[0] != '/' || path[0] != '/') return false;
  return components_match(components(pattern), 0, components(path), 0);
}

std::optional<std::string> resolve_path_value(std::string_view value, const PathVars& vars) {
  if (value.empty() || value[0] != '$') return std::string(value);
  auto end = value.find('/');
  auto it = vars.find(value.substr(0, end));
  if (it == vars.end() || it->second.empty()) return std::nullopt;
  // The base is compared in canonical form, as the tested path is.
  auto base = canonical_for_scope(it->second.string());
  if (!base) return std::nullopt;
  std::string out = base->string();
  if (end != std::string_view::npos) out += value.substr(end);
  return out;
}

std::optional<fs::path> canonical_for_scope(std::string_view path) {
  // An embedded NUL is refused because C path calls would stop at it and see a shorter path.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // Resolves links in the part that exists and keeps the rest, so a file about to be created can
  // be tested too.
  fs::path p = fs::weakly_canonical(fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  p = p.lexically_normal();
  std::string s = p.string();
  // Without this, "/a/new/" and "/a/new" would be different keys in the sets of PickedPaths.
  if (s.size() > 1 && s.back() == '/') p = fs::path(s.substr(0, s.size() - 1));
  return p;
}

void PickedPaths::add_file(const fs::path& canonical) {
  std::lock_guard lock(mu_);
  files_.insert(canonical);
}

void PickedPaths::add_folder(const fs::path& canonical) {
  std::lock_guard lock(mu_);
  folders_.insert(canonical);
}

bool PickedPaths::covers(const fs::path& canonical) const {
  std::lock_guard lock(mu_);
  if (files_.count(canonical) || folders_.count(canonical)) return true;
  // Climbs one parent at a time, so whole components are compared: with "/a" picked, "/a/b/c"
  // tests "/a/b", then "/a" and succeeds, while "/ab" does not. The root has no relative path,
  // which ends the loop.
  for (fs::path p = canonical; p.has_relative_path(); p = p.parent_path())
    if (folders_.count(p.parent_path())) return true;
  return false;
}

namespace {
bool any_path_value(const std::vector<nlohmann::json>& values, const PathVars& vars, const std::string& path) {
  for (const auto& v : values) {
    auto f = v.find("path");
    if (f == v.end() || !f->is_string()) continue;
    auto pattern = resolve_path_value(f->get<std::string>(), vars);
    if (pattern && path_glob_matches(*pattern, path)) return true;
  }
  return false;
}
}  // namespace

bool path_in_scope(const ScopeValues& scope, const PathVars& vars, const fs::path& canonical) {
  const std::string s = canonical.string();
  return any_path_value(scope.allow, vars, s) && !any_path_value(scope.deny, vars, s);
}

bool url_in_scope(const ScopeValues& scope, std::string_view url, bool glob) {
  auto any = [&](const std::vector<nlohmann::json>& values) {
    for (const auto& v : values) {
      auto f = v.find("url");
      if (f == v.end() || !f->is_string()) continue;
      const auto& pattern = f->get_ref<const std::string&>();
      // In glob mode the URL is not parsed, so "*" can run across host, path and query alike.
      if (glob ? text_glob_matches(pattern, url) : url_pattern_matches(pattern, url)) return true;
    }
    return false;
  };
  return any(scope.allow) && !any(scope.deny);
}

}  // namespace app
