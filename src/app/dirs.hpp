#pragma once
// Per-user directories of the application (identifier appended) and of the user.
#include <filesystem>
#include <optional>
#include <string>

namespace app {

struct AppDirs {
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>
  std::filesystem::path data;        // $XDG_DATA_HOME/<id>
  std::filesystem::path local_data;  // same as data on Linux
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>
  std::filesystem::path log;         // local_data/logs
  std::filesystem::path home;
  std::optional<std::filesystem::path> download;
  std::optional<std::filesystem::path> video;

  static AppDirs resolve(const std::string& identifier);
};

// Creates dir (and parents) with mode 0700 for the ones we create; existing ones are kept.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace app
