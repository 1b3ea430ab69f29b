/*
 * Accepts the folder and then the file inside it, and stops at the first one that fails with the
 * reason as text.
 */
#include "app/page_extension_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// Empty when `p` is safe to load from, else why not.
std::string unsafe(const std::filesystem::path& p, bool want_dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused as not plain, even if its
  // target would pass.
  if (lstat(p.c_str(), &st) != 0) return p.string() + " is missing";
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return p.string() + " is not a plain " + (want_dir ? "folder" : "file");
  if (st.st_uid != geteuid() && st.st_uid != 0) return p.string() + " belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return p.string() + " is writable by others";
  return {};
}

}  // namespace

PageExtensionDir page_extension_dir(const std::filesystem::path& program_dir) {
  auto dir = program_dir / "web-extension";
  for (auto [p, is_dir] : {std::pair{dir, true}, std::pair{dir / kPageExtensionFile, false}})
    if (auto why = unsafe(p, is_dir); !why.empty()) return {std::nullopt, why};
  return {dir, {}};
}

}  // namespace app
