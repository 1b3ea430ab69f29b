// The key-value store files: private, atomic, shared per path, never clobbered.
#include "app/modules/http_module.hpp"
#include "app/modules/kit.hpp"
#include "app/modules/store_module.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
