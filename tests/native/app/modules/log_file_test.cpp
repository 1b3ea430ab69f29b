#include "app/modules/log_file.hpp"
#include "host/logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using app::log::Level;

system_clock::time_point at(int y, int mo, int d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(LogLinePrefix, LayoutAndFixedOffset) {
  struct Case {
    system_clock::time_point now;
    int offset;
    std::string target;
    Level level;
    std::string expected;
  } cases[] = {
      {at(2026, 3, 14, 17, 2, 55, 431), 3600, "app_lib::tray", Level::Warn,
       "[2026-03-14][18:02:55.431+01:00][app_lib::tray][WARN] "},
      // The local date follows the offset across midnight, both ways.
      {at(2026, 3, 14, 23, 30, 0, 7), 5 * 3600 + 1800, "app_lib", Level::Info,
       "[2026-03-15][05:00:00.007+05:30][app_lib][INFO] "},
      {at(2026, 1, 1, 2, 0, 0, 999), -(9 * 3600 + 1800), "webview", Level::Error,
       "[2025-12-31][16:30:00.999-09:30][webview][ERROR] "},
      {at(2026, 6, 1, 0, 0, 0, 0), 0, "x", Level::Debug, "[2026-06-01][00:00:00.000+00:00][x][DEBUG] "},
  };
  for (const auto& c : cases) EXPECT_EQ(app::log_line_prefix(c.now, c.offset, c.target, c.level), c.expected);
}

TEST(LogLinePrefix, FileBaseIsTheLocalStartDate) {
  EXPECT_EQ(host::log_file_base(at(2026, 3, 14, 23, 59, 0, 0), 3600), "app-2026-03-15");
  EXPECT_EQ(host::log_file_base(at(2026, 3, 14, 23, 59, 0, 0), 0), "app-2026-03-14");
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tamo-log-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir;
};

TEST_F(LogFileTest, RotatesBeforeABatchThatWouldPassTheLimitAndKeepsEveryFile) {
  auto now = at(2026, 3, 14, 18, 2, 55, 0);
  app::LogFile f({dir, "app-2026-03-14", 20, [&] { return now; }});
  f.append("0123456789\n");  // 11
  f.append("abcdefgh\n");    // 20: exactly the limit, no rotation
  f.append("x\n");           // would pass it
  // Two more rotations within the same second must not overwrite the first.
  f.append(std::string(19, 'y') + "\n");
  f.append("z\n");
  now += seconds(1);
  f.append(std::string(19, 'w') + "\n");
  EXPECT_EQ(files(), (std::set<std::string>{"app-2026-03-14.log", "app-2026-03-14_2026-03-14_18-02-55.log",
                                            "app-2026-03-14_2026-03-14_18-02-55_1.log",
                                            "app-2026-03-14_2026-03-14_18-02-55_2.log",
                                            "app-2026-03-14_2026-03-14_18-02-56.log"}));
  EXPECT_EQ(read("app-2026-03-14_2026-03-14_18-02-55.log"), "0123456789\nabcdefgh\n");
  EXPECT_EQ(read("app-2026-03-14_2026-03-14_18-02-55_1.log"), "x\n");
  EXPECT_EQ(read("app-2026-03-14_2026-03-14_18-02-55_2.log"), std::string(19, 'y') + "\n");
  EXPECT_EQ(read("app-2026-03-14.log"), std::string(19, 'w') + "\n");
}

TEST_F(LogFileTest, AppendsToTheDaysFileAndRotatesAFullOneBeforeTheFirstWrite) {
  fs::create_directories(dir);
  std::ofstream(dir / "app-2026-03-14.log") << "earlier run\n";
  {
    app::LogFile f({dir, "app-2026-03-14", 1000, [] { return at(2026, 3, 14, 1, 0, 0, 0); }});
    f.append("second run\n");
  }
  EXPECT_EQ(read("app-2026-03-14.log"), "earlier run\nsecond run\n");
  {
    app::LogFile f({dir, "app-2026-03-14", 10, [] { return at(2026, 3, 14, 1, 0, 0, 0); }});
    f.append("third\n");
  }
  EXPECT_EQ(read("app-2026-03-14.log"), "third\n");
  EXPECT_EQ(read("app-2026-03-14_2026-03-14_01-00-00.log"), "earlier run\nsecond run\n");
  EXPECT_EQ(fs::status(dir / "app-2026-03-14.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PageTarget, LocationOnOneLine) {
  EXPECT_EQ(app::page_target(""), "webview");
  EXPECT_EQ(app::page_target("init@tamo://localhost/_astro/a.js:3:14"), "webview:init@tamo://localhost/_astro/a.js:3:14");
  EXPECT_EQ(app::page_target("a\nb\r"), "webview:a b ");
}

}  // namespace
