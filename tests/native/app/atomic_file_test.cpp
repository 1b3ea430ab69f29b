// Atomic whole-file writes and the sweep of what killed writers leave behind.
#include "app/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

bool json_target(std::string_view target) {
  return target.size() > 5 && target.substr(target.size() - 5) == ".json";
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tamo-atomic-XXXXXX";
    dir_ = fs::path(mkdtemp(tmpl));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST(AtomicTempName, OnlyTheWritersOwnPattern) {
  const std::pair<const char*, const char*> cases[] = {
      {"s.json.0123abcd.tmp", "s.json"},
      {".xtream.creds.json.deadbeef.tmp", ".xtream.creds.json"},
      {"s.json.0123ABCD.tmp", ""},  // the writer spells its tag in lower case
      {"s.json.0123abc.tmp", ""},
      {"s.json.0123abcde.tmp", ""},
      {"s.json0123abcd.tmp", ""},
      {".0123abcd.tmp", ""},
      {"s.json.tmp", ""},
      {"s.json.0123abcd.tmp.bak", ""},
  };
  for (auto [name, target] : cases) EXPECT_EQ(app::atomic_temp_target(name), target) << name;
}

TEST_F(AtomicFile, SweepTakesOnlyDeadWritersTemporaries) {
  for (const char* n : {"s.json.0123abcd.tmp", "notes.txt.0123abcd.tmp", "s.json.tmp", "s.json", "instance.lock"})
    std::ofstream(dir_ / n) << "x";
  fs::create_directory(dir_ / "d.json.0123abce.tmp");  // a folder is never a writer's temporary

  // A live writer: another process holds the lock of its temporary until it is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = ::open((dir_ / "s.json.feedface.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    (void)!::write(ready[1], "1", 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(app::sweep_atomic_temps(dir_, json_target), std::vector<std::string>{"s.json.0123abcd.tmp"});
  EXPECT_TRUE(fs::exists(dir_ / "s.json.feedface.tmp"));

  // kill -9 ends the writer without a chance to clean up; its lock goes with it.
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_EQ(app::sweep_atomic_temps(dir_, json_target), std::vector<std::string>{"s.json.feedface.tmp"});
  EXPECT_EQ(names(), (std::vector<std::string>{"d.json.0123abce.tmp", "instance.lock", "notes.txt.0123abcd.tmp",
                                               "s.json", "s.json.tmp"}));
}

// A sweep running all the time never costs a write: the writer holds its temporary locked
// from creation to rename and starts again when a sweep took it in between.
TEST_F(AtomicFile, WritesSurviveAConcurrentSweep) {
  const fs::path file = dir_ / "s.json";
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done) app::sweep_atomic_temps(dir_, json_target);
  });
  std::string last;
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    last = "{\"n\":" + std::to_string(i) + "}";
    try {
      app::write_file_atomic(file, last);
      if (read(file) != last) ++failures;
    } catch (const std::exception&) {
      ++failures;
    }
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read(file), last);
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
}

}  // namespace
