// The grants of the layer's modules and the scopes they read, over the real built-in data.
#include "app/gate.hpp"
#include "app/scope.hpp"
#include "host/context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocal = "tamo://localhost/receiver/index.html";

class ModuleGrants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ctx_ = new app::Context(host::build_context()); }
  static void TearDownTestSuite() {
    delete ctx_;
    ctx_ = nullptr;
  }
  static app::Gate& gate() { return *ctx_->gate; }
  static app::Context* ctx_;
};
app::Context* ModuleGrants::ctx_ = nullptr;

struct Call {
  const char* window;
  const char* url;
  const char* cmd;
  bool allowed;
};

TEST_F(ModuleGrants, MainWindowLocalPagesOnly) {
  const Call calls[] = {
      {"main", kLocal, "window:unminimize", true},
      {"main", kLocal, "window:show", true},
      {"main", kLocal, "window:set_focus", true},
      {"main", kLocal, "window:start_resize_dragging", true},
      {"main", kLocal, "window:hide", false},
      {"main", kLocal, "window:set_title", false},
      {"main", kLocal, "window:set_size", false},
      {"main", kLocal, "clipboard-manager:write_text", true},
      {"main", kLocal, "clipboard-manager:read_text", false},
      {"main", kLocal, "clipboard-manager:read_image", false},
      {"main", kLocal, "http:fetch", true},
      {"main", kLocal, "fs:read_text_file", true},
      {"main", kLocal, "fs:rename", false},
      {"main", kLocal, "fs:copy_file", false},
      {"main", kLocal, "store:load", true},
      {"main", kLocal, "opener:open_url", true},
      {"main", kLocal, "app:name", true},
      {"main", kLocal, "app:set_app_theme", false},
      {"main", kLocal, "process:exit", true},
      {"main", kLocal, "shell:execute", false},
      {"main", kLocal, "sniff_page", true},
      {"main", kLocal, "sniff_report", false},
      // Any page away from the internal origin, in any window, reaches no module.
      {"main", "https://example.com/", "window:show", false},
      {"main", "file:///home/u/x.html", "fs:read_file", false},
      {"main", "data:text/html,x", "http:fetch", false},
      {"sniffer", "http://10.0.0.2:8080/p?q#f", "http:fetch", false},
      {"sniffer", "http://10.0.0.2:8080/p?q#f", "sniff_report", true},
      {"sniffer", "https://example.com/", "sniff_report_drm", true},
      {"sniffer", "file:///tmp/x.html", "sniff_report", false},
      {"sniffer", "data:text/html,x", "sniff_report_drm", false},
      {"sniffer", kLocal, "sniff_report", false},
      {"sniffer", kLocal, "window:show", false},
      {"sniffer", "https://example.com/", "cancel_sniff", false},
      {"sniffer", "https://example.com/", "store:get", false},
  };
  for (const auto& c : calls)
    EXPECT_EQ(gate().check(c.cmd, c.window, c.url).has_value(), c.allowed) << c.window << " @ " << c.url << " -> " << c.cmd;
}

TEST_F(ModuleGrants, HttpScopeTakesEveryHttpUrlAndNothingElse) {
  auto grants = gate().check("http:fetch", "main", kLocal);
  ASSERT_TRUE(grants);
  const app::ScopeValues scope = gate().scope(*grants, "http");
  const std::pair<const char*, bool> urls[] = {
      {"http://127.0.0.1:8080/a.ts", true},
      {"https://provider.example:8443/player_api.php?username=u&password=p", true},
      {"http://[::1]/x", true},
      {"http://user:pass@host.example/get.php#frag", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"data:text/plain,x", false},
      {"tamo://localhost/index.html", false},
      {"http:relative", false},
      {"not a url", false},
  };
  for (auto [url, ok] : urls) EXPECT_EQ(app::url_in_scope(scope, url, false), ok) << url;
}

TEST_F(ModuleGrants, OpenerUrlScope) {
  auto grants = gate().check("opener:open_url", "main", kLocal);
  ASSERT_TRUE(grants);
  const app::ScopeValues scope = gate().scope(*grants, "opener");
  const std::pair<const char*, bool> urls[] = {
      {"https://docs.example/help/", true},
      {"http://example.com/a?b", true},
      {"ms-windows-store://pdp/?productid=x", true},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (auto [url, ok] : urls) EXPECT_EQ(app::url_in_scope(scope, url, true), ok) << url;
}

// A HOME with the folders the scopes name, and a few that they must not reach.
class PathScopes : public ModuleGrants {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tamo-scope-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    app::AppDirs d;
    d.home = root_ / "home";
    d.config = d.home / ".config/roz.erirerar.ode";
    d.data = d.home / ".local/share/roz.erirerar.ode";
    d.local_data = d.data;
    d.cache = d.home / ".cache/roz.erirerar.ode";
    d.log = d.data / "logs";
    d.download = d.home / "Downloads";
    d.video = d.home / "Videos";
    for (const auto& p : {d.log, *d.download / ".xtream-meta", *d.video, d.home / ".ssh", root_ / "elsewhere",
                          *d.download / "shows" / ".hidden"})
      fs::create_directories(p);
    dirs_ = d;
    vars_ = app::path_vars(d);
  }
  void TearDown() override { fs::remove_all(root_); }

  bool fs_allows(const fs::path& p) {
    auto grants = gate().check("fs:read_file", "main", kLocal);
    auto c = app::canonical_for_scope(p.string());
    return grants && c && app::path_in_scope(gate().scope(*grants, "fs"), vars_, *c);
  }
  bool opener_allows(const char* cmd, const fs::path& p) {
    auto grants = gate().check(cmd, "main", kLocal);
    auto c = app::canonical_for_scope(p.string());
    return grants && c && app::path_in_scope(gate().scope(*grants, "opener"), vars_, *c);
  }

  fs::path root_;
  app::AppDirs dirs_;
  app::PathVars vars_;
};

TEST_F(PathScopes, FileModuleScope) {
  const fs::path& home = dirs_.home;
  const std::pair<fs::path, bool> paths[] = {
      {*dirs_.download / "movie.mp4", true},
      {*dirs_.download / "shows" / "s01e01.mkv", true},
      {*dirs_.video, true},
      {home / "notes.txt", true},
      {home, false},        // "$HOME/**" is what lies below the home folder, never the folder itself
      {dirs_.data, false},  // nor is "$APPDATA/**" the data folder
      {*dirs_.download, true},  // below the home folder
      {dirs_.data / ".xtream.creds.json", false},  // hidden file below the data directory
      {dirs_.log, true},
      {dirs_.log / "app-2026-01-01.log", true},
      {*dirs_.download / ".xtream-meta" / "movie.json", true},
      {*dirs_.download / ".xtream-meta", true},  // downloads make their side folder
      {*dirs_.download / ".xtream-meta2", false},
      {home / ".xtream-meta" / "x.json", true},
      {dirs_.data / ".xtream-meta" / "x.json", true},
      {*dirs_.download / "shows" / ".hidden" / "x", false},
      {*dirs_.download / "shows" / ".xtream-meta" / "x", false},  // only directly below a base
      {home / ".ssh" / "id_ed25519", false},
      {home / ".bashrc", false},
      {root_ / "elsewhere" / "x", false},
      {*dirs_.download / ".." / ".." / "elsewhere" / "x", false},
      {"/etc/passwd", false},
  };
  for (const auto& [p, ok] : paths) EXPECT_EQ(fs_allows(p), ok) << p;
}

TEST_F(PathScopes, SymlinkOutOfScopeIsRefused) {
  fs::create_directory_symlink(root_ / "elsewhere", *dirs_.download / "link");
  std::ofstream(root_ / "elsewhere" / "secret") << "x";
  EXPECT_FALSE(fs_allows(*dirs_.download / "link" / "secret"));
  // A link into a hidden folder is judged by where it leads, too.
  fs::create_directory_symlink(dirs_.home / ".ssh", *dirs_.download / "ssh");
  EXPECT_FALSE(fs_allows(*dirs_.download / "ssh" / "id_ed25519"));
}

TEST_F(PathScopes, OpenerPathScopes) {
  EXPECT_TRUE(opener_allows("opener:open_path", dirs_.data));
  EXPECT_TRUE(opener_allows("opener:open_path", dirs_.log));
  EXPECT_TRUE(opener_allows("opener:open_path", *dirs_.download));
  EXPECT_TRUE(opener_allows("opener:open_path", *dirs_.video / "a.mp4"));
  EXPECT_TRUE(opener_allows("opener:open_path", dirs_.home));
  EXPECT_FALSE(opener_allows("opener:open_path", root_ / "elsewhere"));  // a download folder chosen elsewhere
  EXPECT_FALSE(opener_allows("opener:open_path", "/etc"));
  EXPECT_TRUE(opener_allows("opener:reveal_item_in_dir", dirs_.log / "app-2026-01-01.log"));
  EXPECT_TRUE(opener_allows("opener:reveal_item_in_dir", dirs_.local_data / "staging"));
  EXPECT_FALSE(opener_allows("opener:reveal_item_in_dir", *dirs_.download / "movie.mp4"));
  EXPECT_FALSE(opener_allows("opener:reveal_item_in_dir", dirs_.home));
}

TEST_F(PathScopes, DialogPicksLastForTheRun) {
  const fs::path outside = root_ / "elsewhere" / "list.m3u";
  std::ofstream(outside) << "#EXTM3U\n";
  app::PickedPaths picked;
  auto c = app::canonical_for_scope(outside.string());
  ASSERT_TRUE(c);
  EXPECT_FALSE(fs_allows(outside));
  EXPECT_FALSE(picked.covers(*c));
  picked.add_file(*c);
  EXPECT_TRUE(picked.covers(*c));
  EXPECT_FALSE(picked.covers(*app::canonical_for_scope((root_ / "elsewhere" / "other").string())));
  picked.add_folder(*app::canonical_for_scope((root_ / "elsewhere").string()));
  EXPECT_TRUE(picked.covers(*app::canonical_for_scope((root_ / "elsewhere" / "sub" / "x").string())));
  EXPECT_FALSE(picked.covers(*app::canonical_for_scope((root_ / "elsewhere2").string())));
}

TEST(PathGlob, WildcardsNeverEnterHiddenComponents) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/h/**", "/h", false},  // a trailing "**" never takes its base itself
      {"/h/**", "/h/", false},
      {"/h/**", "/h/a", true},
      {"/h/**/x", "/h/x", true},
      {"/h/**/x", "/h/a/b/x", true},
      {"/h/**/x", "/h/.a/x", false},
      {"/h/**", "/h/a/b/c", true},
      {"/h/**", "/h/.a", false},
      {"/h/**", "/h/a/.b/c", false},
      {"/h/.m/**", "/h/.m/x", true},
      {"/h/.m/**", "/h/a/.m/x", false},
      {"/h/*", "/h/a", true},
      {"/h/*", "/h/a/b", false},
      {"/h/*.mp4", "/h/a.mp4", true},
      {"/h/*.mp4", "/h/.a.mp4", false},
      {"/h", "/h", true},
      {"/h", "/hx", false},
      {"/h/**", "/hx/a", false},
  };
  for (auto [pattern, path, ok] : cases) EXPECT_EQ(app::path_glob_matches(pattern, path), ok) << pattern << " ~ " << path;
}

TEST(Canonical, RefusesWhatIsNotAnAbsolutePath) {
  EXPECT_FALSE(app::canonical_for_scope(""));
  EXPECT_FALSE(app::canonical_for_scope("relative/x"));
  EXPECT_FALSE(app::canonical_for_scope(std::string("/tmp/a\0b", 8)));
  EXPECT_EQ(app::canonical_for_scope("/no-such-root/a/../b/./c")->string(), "/no-such-root/b/c");
}

}  // namespace
