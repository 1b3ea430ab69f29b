// The page extension is loaded only from a folder and file nobody else can change.
#include "app/page_extension_dir.hpp"

#include "../temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(PageExtensionDir, OnlyAFolderAndFileNobodyElseCanWrite) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& dir);
    const char* why_has;  // empty: the folder is used
  };
  const Case cases[] = {
      {"sound", [](const fs::path&) {}, ""},
      {"no folder", [](const fs::path& d) { fs::remove_all(d); }, "is missing"},
      {"no file", [](const fs::path& d) { fs::remove(d / app::kPageExtensionFile); }, "is missing"},
      {"folder writable by all", [](const fs::path& d) { chmod(d.c_str(), 0777); }, "writable by others"},
      {"file writable by the group", [](const fs::path& d) { chmod((d / app::kPageExtensionFile).c_str(), 0664); },
       "writable by others"},
      {"file is a link",
       [](const fs::path& d) {
         fs::rename(d / app::kPageExtensionFile, d / "elsewhere.so");
         fs::create_symlink(d / "elsewhere.so", d / app::kPageExtensionFile);
       },
       "not a plain file"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir program;
    auto dir = program.path / "web-extension";
    fs::create_directory(dir);
    chmod(dir.c_str(), 0755);
    std::ofstream(dir / app::kPageExtensionFile) << "x";
    chmod((dir / app::kPageExtensionFile).c_str(), 0644);
    c.arrange(dir);
    auto found = app::page_extension_dir(program.path);
    if (*c.why_has == '\0') {
      EXPECT_EQ(found.dir, dir) << c.name << ": " << found.why;
    } else {
      EXPECT_FALSE(found.dir) << c.name;
      EXPECT_NE(found.why.find(c.why_has), std::string::npos) << c.name << ": " << found.why;
    }
  }
}

}  // namespace
