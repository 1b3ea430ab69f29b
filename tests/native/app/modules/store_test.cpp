// The key-value store files: private, atomic, shared per path, never clobbered.
#include "app/modules/http_module.hpp"
#include "app/modules/kit.hpp"
#include "app/modules/store_module.hpp"

#include "small_disk.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using app::modules::KvStores;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tamo-store-XXXXXX";
    dir_ = fs::path(mkdtemp(tmpl)) / "data";
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  static std::string read(const fs::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p).rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(Store, RoundTripPrivateAndAtomic) {
  {
    KvStores stores(dir_);
    auto [rid, s] = stores.open(".xtream.creds.json");
    EXPECT_EQ(s->get("xt_prefs"), std::make_pair(nlohmann::json(nullptr), false));
    s->set("xt_prefs", {{"theme", "dark"}});
    s->set("n", 3);
    EXPECT_TRUE(s->erase("n"));
    EXPECT_FALSE(s->erase("n"));
    s->save();
  }
  const fs::path file = dir_ / ".xtream.creds.json";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path(), file) << "left behind: " << e.path();
  KvStores again(dir_);
  auto [rid, s] = again.open(".xtream.creds.json");
  EXPECT_EQ(s->get("xt_prefs").first, nlohmann::json({{"theme", "dark"}}));
  EXPECT_FALSE(s->get("n").second);
}

TEST_F(Store, OnePathOneInstance) {
  KvStores stores(dir_);
  auto a = stores.open("a.json");
  auto b = stores.open("a.json");
  auto c = stores.open("b.json");
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second.get(), b.second.get());
  EXPECT_NE(a.first, c.first);
  a.second->set("k", 1);
  EXPECT_EQ(stores.get(b.first)->get("k").first, 1);
}

TEST_F(Store, NamesStayInsideTheDataDirectory) {
  KvStores stores(dir_);
  for (const char* name : {"", "/etc/passwd", "../x.json", "a/../../x.json", "./x.json"})
    EXPECT_THROW(stores.open(name), app::modules::ModuleError) << name;
}

// A store name is one of the store's own files; what else lives in the data folder (the
// single-instance lock and socket, the logs, staging) is never opened, never renamed aside.
TEST_F(Store, NamesAreTheStoresOwnFilesOnly) {
  fs::create_directories(dir_ / "logs");
  fs::create_directories(dir_ / "folder.json");
  std::ofstream(dir_ / "instance.lock") << "";
  std::ofstream(dir_ / "logs" / "app.log") << "not json";
  std::ofstream(dir_ / "elsewhere.txt") << "not json";
  fs::create_symlink(dir_ / "elsewhere.txt", dir_ / "link.json");
  ASSERT_EQ(mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
  const std::pair<const char*, bool> names[] = {
      {".xtream.creds.json", true},
      {"settings.json", true},
      {"a b.json", true},
      {"\xc3\xbc" "ber.json", true},
      {"instance.lock", false},
      {"instance.sock", false},
      {"logs", false},
      {"logs/app.log", false},
      {"warmup", false},
      {"webview", false},
      {".json", false},
      {"x.JSON", false},
      {"x.json/", false},
      {"sub/x.json", false},
      {"a\\b.json", false},
      {"a\nb.json", false},
      {"s.json.0123abcd.tmp", false},
      {"s.json.corrupt-1700000000", false},
      {"folder.json", false},  // a folder, whatever its name
      {"link.json", false},    // a link leads to another file
      {"pipe.json", false},    // would block the load forever
  };
  KvStores stores(dir_);
  for (auto [name, ok] : names) {
    if (ok) {
      EXPECT_NO_THROW(stores.open(name)) << name;
    } else {
      try {
        stores.open(name);
        ADD_FAILURE() << "opened " << name;
      } catch (const app::modules::ModuleError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string("invalid store path ") + name + ":", 0), 0u) << e.what();
      }
    }
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "instance.lock"));
  EXPECT_EQ(read(dir_ / "logs" / "app.log"), "not json");
  EXPECT_EQ(read(dir_ / "elsewhere.txt"), "not json");
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".corrupt-"), std::string::npos) << e.path();
}

TEST_F(Store, AFileThatDoesNotParseIsKeptAside) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "s.json") << "{\"truncated\": ";
  KvStores stores(dir_);
  auto [rid, s] = stores.open("s.json");
  EXPECT_FALSE(s->get("truncated").second);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind("s.json.corrupt-", 0) == 0) kept = read(e.path()) == "{\"truncated\": ";
  EXPECT_TRUE(kept);
}

// A save on a full disk: the file keeps its old value, memory keeps the new one (other pages
// holding the store have built on it), the error says so, and the next save writes it all.
TEST_F(Store, AFailedSaveKeepsMemoryAndTheNextSaveWritesIt) {
  fs::create_directories(dir_);
  auto run = tamo_test::run_on_small_disk(dir_, "64k", [&] {
    app::KnownSecrets secrets;
    KvStores stores(dir_, secrets);
    auto page_a = stores.open("s.json").second;
    auto page_b = stores.open("s.json").second;
    page_a->set("a", 1);
    page_a->save();
    const std::string before = read(dir_ / "s.json");
    page_a->set("big", std::string(256 * 1024, 'x'));
    std::ostringstream out;
    try {
      page_a->save();
      out << "saved\n";
    } catch (const app::modules::ModuleError& e) {
      out << "error: " << e.what() << "\n";
    }
    out << "file unchanged: " << (read(dir_ / "s.json") == before) << "\n";
    out << "memory kept: " << page_b->get("big").second << "\n";
    out << "dirty: " << page_b->dirty() << "\n";
    page_b->set("b", 2);
    if (!tamo_test::remount_small_disk(dir_, "4m")) return std::string("remount failed");
    page_b->save();
    auto disk = nlohmann::json::parse(read(dir_ / "s.json"));
    out << "written: " << disk.contains("a") << disk.contains("big") << disk.contains("b") << "\n";
    out << "dirty after: " << page_a->dirty() << "\n";
    std::string names;
    for (const auto& e : fs::directory_iterator(dir_)) names += e.path().filename().string() + " ";
    out << "files: " << names << "\n";

    // A store that does not parse on a disk where it cannot be set aside is left alone.
    std::ofstream(dir_ / "c.json") << "{broken";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m") != 0) return std::string("ro failed");
    try {
      stores.open("c.json");
      out << "corrupt opened\n";
    } catch (const app::modules::ModuleError& e) {
      out << "corrupt: " << e.what() << "\n";
    }
    out << "corrupt kept: " << (read(dir_ / "c.json") == "{broken") << "\n";
    return out.str();
  });
  if (!run.ran) GTEST_SKIP() << "no user and mount namespaces here: " << run.output;
  ASSERT_FALSE(run.body_threw) << run.output;
  const std::string& o = run.output;
  EXPECT_NE(o.find("error: failed to write " + (dir_ / "s.json").string() +
                   ": No space left on device; the changes are kept in memory but not on disk, and the next save "
                   "writes them"),
            std::string::npos)
      << o;
  for (const char* line : {"file unchanged: 1", "memory kept: 1", "dirty: 1", "written: 111", "dirty after: 0",
                           "files: s.json \n", "corrupt kept: 1"})
    EXPECT_NE(o.find(line), std::string::npos) << line << "\n" << o;
  EXPECT_NE(o.find("corrupt: " + (dir_ / "c.json").string() + " does not parse and cannot be kept aside"),
            std::string::npos)
      << o;
}

TEST_F(Store, StartSweepsOnlyTheStoresDeadTemporaries) {
  fs::create_directories(dir_);
  for (const char* n : {"s.json.0123abcd.tmp", ".xtream.creds.json.89abcdef.tmp", "notes.txt.0123abcd.tmp",
                        "s.json.corrupt-1.0123abcd.tmp", "s.json"})
    std::ofstream(dir_ / n) << "x";
  // A write in progress: its temporary is locked by the writer.
  int held = ::open((dir_ / "s.json.feedface.tmp").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  KvStores stores(dir_);
  auto removed = stores.sweep_stale_temporaries();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{".xtream.creds.json.89abcdef.tmp", "s.json.0123abcd.tmp"}));
  EXPECT_TRUE(fs::exists(dir_ / "s.json.feedface.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt.0123abcd.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "s.json.corrupt-1.0123abcd.tmp"));
  ::close(held);
}

// Passwords and keys that reach a store, by load or by set, are masked in every log line.
TEST_F(Store, StoredSecretsAreLearnt) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "s.json") << R"({"xt_playlists":{"entries":[{"username":"holdout","password":"p@ss:w/rd"}]}})";
  app::KnownSecrets secrets;
  KvStores stores(dir_, secrets);
  auto s = stores.open("s.json").second;
  EXPECT_EQ(secrets.mask("login failed for holdout with p@ss:w/rd"), "login failed for holdout with ***");
  s->set("xt_playlists", {{"entries", {{{"url", "http://h.example/get.php?username=u1&password=m3u-s3cret"}},
                                      {{"mirrors", {{{"password", "mirror-pw"}}}}}}}});
  EXPECT_EQ(secrets.mask("m3u-s3cret and mirror-pw"), "*** and ***");
}

TEST(HttpUrl, CredentialsMoveToBasicAuthorization) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://user:p%40ss@host.example:8080/get.php?x=1", "http://host.example:8080/get.php?x=1",
       "Basic dXNlcjpwQHNz"},
      {"https://only@host.example/", "https://host.example/", "Basic b25seTo="},
      {"https://host.example/a", "https://host.example/a", nullptr},
  };
  for (auto [in, url, auth] : cases) {
    auto p = app::modules::move_credentials(in);
    EXPECT_EQ(p.url, url) << in;
    if (auth)
      EXPECT_EQ(p.authorization.value_or(""), auth) << in;
    else
      EXPECT_FALSE(p.authorization) << in;
  }
}

}  // namespace
