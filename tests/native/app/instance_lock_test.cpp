#include "app/instance_lock.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tamo-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // flock is per open file description: a second process is what a second start looks like.
  // Exit code 0: acquired, 1: refused.
  int acquire_in_child() {
    pid_t pid = fork();
    if (pid == 0) _exit(app::InstanceLock::acquire(dir) ? 0 : 1);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  }

  fs::path dir;
};

TEST_F(InstanceLockTest, OneHolderAtATime) {
  auto first = app::InstanceLock::acquire(dir);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(dir / "instance.lock"));
  EXPECT_EQ(acquire_in_child(), 1);
  // A second open in the same process is a second description too.
  EXPECT_EQ(app::InstanceLock::acquire(dir), nullptr);

  first.reset();
  EXPECT_EQ(acquire_in_child(), 0);
  auto again = app::InstanceLock::acquire(dir);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(acquire_in_child(), 1);
}

TEST_F(InstanceLockTest, LockFileIsNotInheritedByChildPrograms) {
  auto lock = app::InstanceLock::acquire(dir);
  ASSERT_NE(lock, nullptr);
  // The shell lists its own descriptors after exec; the lock must not be among them.
  // (The glob's own directory descriptor is gone by the time readlink runs, hence "true".)
  FILE* p = popen("readlink /proc/$$/fd/* 2>/dev/null; true", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  // The listing is real: it shows the pipe popen reads from.
  EXPECT_NE(out.find("pipe:["), std::string::npos) << out;
  EXPECT_EQ(out.find("instance.lock"), std::string::npos) << out;
}

TEST_F(InstanceLockTest, NoRunningInstanceToSignal) { EXPECT_FALSE(app::InstanceLock::signal_running(dir)); }

TEST_F(InstanceLockTest, ASecondStartReachesTheListeningHolder) {
  auto lock = app::InstanceLock::acquire(dir);
  ASSERT_NE(lock, nullptr);
  int shows = 0;
  lock->listen([&] { ++shows; });
  EXPECT_TRUE(app::InstanceLock::signal_running(dir));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shows == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(shows, 1);
  lock.reset();
  EXPECT_FALSE(fs::exists(dir / "instance.sock") && app::InstanceLock::signal_running(dir));
}

}  // namespace
