#pragma once
// What a granted command may touch: URL patterns (remote pages, the http module), text globs
// (the opener's URLs) and path globs over canonical paths (files, the asset protocol), plus the
// paths the user picked in a dialog during this run.
#include "app/dirs.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Allow and deny values of a scope, each {"url": ...} or {"path": ...}.
struct ScopeValues {
  std::vector<nlohmann::json> allow, deny;
  static ScopeValues parse(const nlohmann::json& j);
};

// "$HOME" → its directory, for the base-directory variables of path values.
using PathVars = std::map<std::string, std::filesystem::path, std::less<>>;
PathVars path_vars(const AppDirs& dirs);

// URL Pattern match against the full URL: scheme exact, host and path by `*`/`**` (any text),
// port `*` for any or none; a pattern path of "", "/" or "/*" and an absent query match anything.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Whole-text glob where `*` and `**` match any text.
bool text_glob_matches(std::string_view pattern, std::string_view text);

// Path glob: `*` within one component, `**` any number of whole components (zero included,
// except for a trailing `**`, which needs at least one); neither matches a component that
// begins with ".".
bool path_glob_matches(std::string_view pattern, std::string_view path);

// The pattern with its leading base-directory variable replaced; nothing when the variable is
// unknown or its directory is not set.
std::optional<std::string> resolve_path_value(std::string_view value, const PathVars& vars);

// The path with symlinks and "." / ".." resolved (the missing tail lexically); nothing for a
// relative or empty path or one holding a NUL.
std::optional<std::filesystem::path> canonical_for_scope(std::string_view path);

// Files and folders picked in a dialog; kept for the rest of the run, never stored.
class PickedPaths {
 public:
  void add_file(const std::filesystem::path& canonical);
  void add_folder(const std::filesystem::path& canonical);
  bool covers(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex mu_;
  std::set<std::filesystem::path> files_, folders_;
};

// True when the canonical path matches an allow "path" value and no deny value.
bool path_in_scope(const ScopeValues& scope, const PathVars& vars, const std::filesystem::path& canonical);
// True when the URL matches an allow "url" value and no deny value; `glob` picks text globs
// (opener) instead of URL patterns (http).
bool url_in_scope(const ScopeValues& scope, std::string_view url, bool glob);

}  // namespace app
