// The shared-memory body: every byte in order across the ring's wrap while both sides run, a
// writer that waits for room and gives up on a reader that went, stalled or lied, and memory
// the reader cannot shrink under the writer.
#include "app/modules/body_ring.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <string>
#include <thread>
#include <vector>

namespace {

using app::modules::BodyRing;
using app::modules::BodyRingReader;
using namespace std::chrono_literals;

std::unique_ptr<BodyRingReader> reader_of(const BodyRing& ring) {
  return std::make_unique<BodyRingReader>(dup(ring.memory_fd()), dup(ring.data_fd()), dup(ring.space_fd()));
}

// Reads to the end the way the page does: take what is ready, else wait on the wake descriptor.
std::string read_all(BodyRingReader& r, size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    int64_t n = r.available();
    if (n < 0) return out;
    if (n == 0) {
      pollfd pf{r.wake_fd(), POLLIN, 0};
      poll(&pf, 1, 1000);
      r.drain();
      continue;
    }
    out.append(buf.data(), r.take(buf.data(), buf.size()));
  }
}

TEST(BodyRing, CarriesEveryByteInOrderAcrossTheWrap) {
  // Odd sizes on both sides so writes and reads straddle the ring's end in every way.
  for (size_t piece : {1u, 4093u, 65536u}) {
    BodyRing ring(4096);
    auto reader = reader_of(ring);
    std::string body;
    for (int i = 0; body.size() < 300'000; ++i) body += std::to_string(i * 7919) + ",";
    std::string got;
    std::thread t([&] { got = read_all(*reader, piece); });
    std::string why;
    for (size_t at = 0; at < body.size(); at += 3001)
      ASSERT_TRUE(ring.write(body.data() + at, std::min<size_t>(3001, body.size() - at), 5s, why)) << why;
    ring.finish(true);
    t.join();
    EXPECT_EQ(got, body) << "piece " << piece;
    EXPECT_FALSE(reader->failed());
  }
}

TEST(BodyRing, AFailedEndReachesTheReaderAfterTheBytes) {
  BodyRing ring(4096);
  auto reader = reader_of(ring);
  std::string why;
  ASSERT_TRUE(ring.write("abc", 3, 1s, why));
  ring.finish(false);
  EXPECT_EQ(read_all(*reader, 16), "abc");
  EXPECT_TRUE(reader->failed());
}

TEST(BodyRing, AFullRingWaitsForTheReaderThenGoesOn) {
  BodyRing ring(4096);
  auto reader = reader_of(ring);
  std::string block(ring.capacity(), 'x'), why;
  ASSERT_TRUE(ring.write(block.data(), block.size(), 1s, why));
  std::atomic<bool> wrote{false};
  std::thread t([&] { wrote = ring.write("y", 1, 30s, why); });
  std::vector<char> buf(10);
  while (reader->take(buf.data(), buf.size()) == 0) std::this_thread::yield();
  t.join();
  EXPECT_TRUE(wrote) << why;
}

TEST(BodyRing, AWriteEndsForAReaderThatWentStalledOrLied) {
  struct Case {
    const char* name;
    void (*act)(BodyRing&, BodyRingReader&);
    const char* why;
    std::chrono::milliseconds patience = 60s;
  };
  const Case cases[] = {
      {"closed", [](BodyRing&, BodyRingReader& r) { r.close(); }, "the response body was closed by the page"},
      {"stopped", [](BodyRing& w, BodyRingReader&) { w.stop(); }, "request cancelled"},
      {"stalled", [](BodyRing&, BodyRingReader&) {}, "the response body was not read in time", 100ms},
      {"lied",
       [](BodyRing& w, BodyRingReader&) {
         // A read position beyond what was ever written, as a broken web process might leave.
         auto* h = static_cast<app::modules::RingHeader*>(
             mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, w.memory_fd(), 0));
         h->read.store(1'000'000);
         munmap(h, 4096);
       },
       "the page's reader broke the body's stream"},
  };
  for (const auto& c : cases) {
    BodyRing ring(4096);
    auto reader = reader_of(ring);
    std::string block(ring.capacity(), 'x'), why;
    ASSERT_TRUE(ring.write(block.data(), block.size(), 1s, why));
    // A write that must wait: the case decides how its wait ends.
    std::string late_why;
    std::thread t([&] { EXPECT_FALSE(ring.write("y", 1, c.patience, late_why)); });
    c.act(ring, *reader);
    t.join();
    EXPECT_EQ(late_why, c.why) << c.name;
  }
}

TEST(BodyRing, TheReaderCannotResizeTheMemory) {
  BodyRing ring(4096);
  int fd = dup(ring.memory_fd());
  EXPECT_NE(ftruncate(fd, 0), 0);
  EXPECT_NE(ftruncate(fd, 1 << 30), 0);
  EXPECT_NE(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);  // and cannot change the seals
  close(fd);
}

TEST(BodyRing, AReaderRefusesWhatIsNotARing) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_THROW(BodyRingReader(pipefd[0], pipefd[1], dup(pipefd[1])), std::runtime_error);
}

}  // namespace
