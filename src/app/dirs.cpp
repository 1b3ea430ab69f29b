/*
 * Works out the per-user directories from what GLib reports; resolve only builds paths, and
 * ensure_private_dir creates one on request.
 */
#include "app/dirs.hpp"

#include <glib.h>
#include <sys/stat.h>

namespace app {

namespace {
std::optional<std::filesystem::path> special(GUserDirectory which) {
  const char* p = g_get_user_special_dir(which);
  if (!p || !*p) return std::nullopt;
  return std::filesystem::path(p);
}
}  // namespace

AppDirs AppDirs::resolve(const std::string& identifier) {
  AppDirs d;
  d.home = g_get_home_dir();
  d.config = std::filesystem::path(g_get_user_config_dir()) / identifier;
  d.data = std::filesystem::path(g_get_user_data_dir()) / identifier;
  d.local_data = d.data;
  d.cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  d.log = d.local_data / "logs";
  d.download = special(G_USER_DIRECTORY_DOWNLOAD);
  // GLib may know no such directory. With the fallbacks under home, both optional fields are set
  // whenever resolve returns.
  if (!d.download) d.download = d.home / "Downloads";
  d.video = special(G_USER_DIRECTORY_VIDEOS);
  if (!d.video) d.video = d.home / "Videos";
  return d;
}

bool ensure_private_dir(const std::filesystem::path& dir) {
  // A directory that already exists also counts as success.
  return g_mkdir_with_parents(dir.c_str(), 0700) == 0;
}

}  // namespace app
