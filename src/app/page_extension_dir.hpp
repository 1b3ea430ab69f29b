#pragma once
// Where the web process finds the program's page extension: the "web-extension" folder beside
// the program, holding "libtamo-page.so". Code the web process loads must not be replaceable
// by anybody else, so the folder and the file count only when owned by this user or root and
// writable by nobody else.
#include <filesystem>
#include <optional>
#include <string>

namespace app {

inline constexpr const char* kPageExtensionFile = "libtamo-page.so";

// The folder, or why it is not used.
struct PageExtensionDir {
  std::optional<std::filesystem::path> dir;
  std::string why;
};
PageExtensionDir page_extension_dir(const std::filesystem::path& program_dir);

}  // namespace app
