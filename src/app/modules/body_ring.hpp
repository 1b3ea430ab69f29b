#pragma once
// A response body handed to the web process through shared memory: the program writes into a
// ring of one sealed memory file, the page's web process copies out of it straight into the
// page's buffers. Two event descriptors wake the side that waits: "data" the reader, "space"
// the writer. The writer trusts nothing the reader writes into the memory: a read position
// that runs backwards or ahead of what was written ends the body.
#include "app/unique_fd.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace app::modules {

// The memory file begins with this; the ring's bytes follow at kRingDataOffset.
struct RingHeader {
  std::atomic<uint64_t> written;  // bytes the writer has put in, ever
  std::atomic<uint64_t> read;     // bytes the reader has taken out, ever
  std::atomic<uint32_t> state;    // RingState
  std::atomic<uint32_t> reader_gone;
};
enum RingState : uint32_t { kRingOpen = 0, kRingEnded = 1, kRingFailed = 2 };
inline constexpr size_t kRingDataOffset = 4096;
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// The program's side.
class BodyRing {
 public:
  // A ring of `capacity` bytes (rounded up to whole pages); throws std::runtime_error.
  explicit BodyRing(size_t capacity);
  ~BodyRing();
  BodyRing(const BodyRing&) = delete;
  BodyRing& operator=(const BodyRing&) = delete;

  // What the reader needs: the memory file and the two event descriptors.
  int memory_fd() const { return memory_.get(); }
  int data_fd() const { return data_.get(); }
  int space_fd() const { return space_.get(); }
  size_t capacity() const { return capacity_; }

  // Puts all of [p, p + n) in, waiting for room as long as the reader keeps taking bytes
  // within `patience`. False, with `why`, when the reader went, misbehaved or was too slow,
  // or stop() was called.
  bool write(const char* p, size_t n, std::chrono::milliseconds patience, std::string& why);
  // Tells the reader that nothing more comes, and whether the body ended well.
  void finish(bool ok);
  // Wakes a waiting write, which then fails (any thread).
  void stop();

 private:
  bool reader_ok(uint64_t read, std::string& why);

  UniqueFd memory_, data_, space_;
  size_t capacity_ = 0;
  RingHeader* header_ = nullptr;
  char* data_area_ = nullptr;
  size_t mapped_ = 0;
  uint64_t written_ = 0, last_read_ = 0;
  std::atomic<bool> stopped_{false};
};

// The web process's side: maps what the program handed over and copies bytes out.
class BodyRingReader {
 public:
  // Takes the three descriptors; throws std::runtime_error for anything but a ring.
  BodyRingReader(int memory_fd, int data_fd, int space_fd);
  ~BodyRingReader();
  BodyRingReader(const BodyRingReader&) = delete;
  BodyRingReader& operator=(const BodyRingReader&) = delete;

  // Bytes ready now; -1 when the body is over and all of it taken.
  int64_t available() const;
  bool failed() const;  // how it ended
  // Copies up to n ready bytes to dst and frees their room; returns how many.
  size_t take(char* dst, size_t n);
  // The descriptor that turns readable when bytes or the end arrive; drain() after waking.
  int wake_fd() const { return data_.get(); }
  void drain();
  // Tells the writer that nobody reads any more.
  void close();

 private:
  UniqueFd memory_, data_, space_;
  size_t capacity_ = 0;
  RingHeader* header_ = nullptr;
  const char* data_area_ = nullptr;
  size_t mapped_ = 0;
  uint64_t read_ = 0;
  bool closed_ = false;
};

}  // namespace app::modules
