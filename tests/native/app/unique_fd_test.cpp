#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::pair<int, int> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return {p[0], p[1]};
}

TEST(UniqueFd, ClosesOnEveryExitPathExactlyOnce) {
  auto [r, w] = make_pipe();
  ::close(w);
  try {
    app::UniqueFd owner(r);
    ASSERT_TRUE(is_open(r));
    throw std::runtime_error("early exit");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_open(r));

  auto [a, b] = make_pipe();
  {
    app::UniqueFd first(a);
    app::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), a);
    app::UniqueFd third(b);
    third = std::move(second);  // b is closed, a changes owner
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    EXPECT_EQ(third.get(), a);
  }
  EXPECT_FALSE(is_open(a));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOver) {
  auto [r, w] = make_pipe();
  {
    app::UniqueFd owner(r);
    EXPECT_EQ(owner.release(), r);
    EXPECT_FALSE(owner);
    app::UniqueFd other(w);
    other.reset();
    EXPECT_FALSE(is_open(w));
  }
  EXPECT_TRUE(is_open(r));
  ::close(r);
}

}  // namespace
