/*
 * Moves a byte stream between two processes through a shared ring, with one writer and one reader.
 * Both positions only count up, and their remainder by the capacity gives the place in the ring.
 * Each side copies its bytes first, then publishes its position with a release store and signals
 * the other's event descriptor. The writer waits when the ring is full, while the reader never
 * blocks here and is expected to wait on its wake descriptor.
 */
#include "app/modules/body_ring.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace app::modules {

namespace {

void signal_fd(int fd) {
  uint64_t one = 1;
  // A full counter still wakes the other side; nothing to do about a failure here.
  [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
}

// One read sets the counter back to zero, however many signals came in. On a zero counter it fails
// at once, since the descriptor does not block.
void drain_fd(int fd) {
  uint64_t n;
  [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
}

int make_eventfd() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  return fd;
}

// With 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192.
size_t page_rounded(size_t n) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// Copies between a linear buffer and the ring's bytes at `pos`, in at most two parts.
void ring_copy_in(char* ring, size_t capacity, uint64_t pos, const char* src, size_t n) {
  // With a capacity of 4096, ten bytes at position 4090 go in as six at the end and four at the
  // start. n must not exceed the capacity, or the second part would run over the first.
  size_t at = static_cast<size_t>(pos % capacity);
  size_t first = std::min(n, capacity - at);
  std::memcpy(ring + at, src, first);
  std::memcpy(ring, src + first, n - first);
}
void ring_copy_out(const char* ring, size_t capacity, uint64_t pos, char* dst, size_t n) {
  size_t at = static_cast<size_t>(pos % capacity);
  size_t first = std::min(n, capacity - at);
  std::memcpy(dst, ring + at, first);
  std::memcpy(dst + first, ring, n - first);
}

}  // namespace

BodyRing::BodyRing(size_t capacity) : capacity_(page_rounded(std::max<size_t>(capacity, 1))) {
  memory_.reset(memfd_create("tamo-body", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory_) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  mapped_ = kRingDataOffset + capacity_;
  if (ftruncate(memory_.get(), static_cast<off_t>(mapped_)) != 0)
    throw std::runtime_error(std::string("ftruncate: ") + std::strerror(errno));
  // The reader must not shrink the file under this side's mapping (that would be a SIGBUS here).
  if (fcntl(memory_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    throw std::runtime_error(std::string("sealing the body memory: ") + std::strerror(errno));
  void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, memory_.get(), 0);
  if (m == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
  header_ = new (m) RingHeader{};
  data_area_ = static_cast<char*>(m) + kRingDataOffset;
  data_.reset(make_eventfd());
  space_.reset(make_eventfd());
}

BodyRing::~BodyRing() {
  if (header_) munmap(header_, mapped_);
}

// Keeps `read` between the last accepted position and written_, so written_ - read stays within
// the capacity and the room worked out in write cannot wrap below zero.
bool BodyRing::reader_ok(uint64_t read, std::string& why) {
  if (read < last_read_ || read > written_) {
    why = "the page's reader broke the body's stream";
    return false;
  }
  if (header_->reader_gone.load(std::memory_order_acquire)) {
    why = "the response body was closed by the page";
    return false;
  }
  return true;
}

bool BodyRing::write(const char* p, size_t n, std::chrono::milliseconds patience, std::string& why) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (n > 0) {
    if (stopped_.load(std::memory_order_acquire)) {
      why = "request cancelled";
      return false;
    }
    uint64_t read = header_->read.load(std::memory_order_acquire);
    if (!reader_ok(read, why)) return false;
    // Progress by the reader starts the patience anew, so it limits a standstill and not the whole
    // write.
    if (read != last_read_) {
      last_read_ = read;
      deadline = std::chrono::steady_clock::now() + patience;
    }
    // With a capacity of 8192, 10000 bytes written and 4000 read, 6000 are waiting and 2192 fit.
    size_t room = capacity_ - static_cast<size_t>(written_ - read);
    if (room == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        why = "the response body was not read in time";
        return false;
      }
      pollfd pf{space_.get(), POLLIN, 0};
      // Waits at most 200 ms at a time, so stop and the reader's state are looked at again even
      // without a wake-up.
      poll(&pf, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
      drain_fd(space_.get());
      continue;
    }
    size_t k = std::min(n, room);
    ring_copy_in(data_area_, capacity_, written_, p, k);
    written_ += k;
    // After the copy: a reader that sees the new position is then sure to see the bytes before it.
    header_->written.store(written_, std::memory_order_release);
    signal_fd(data_.get());
    p += k;
    n -= k;
  }
  return true;
}

// Call it after the last write, because the reader takes the position as final once the state is
// no longer open.
void BodyRing::finish(bool ok) {
  header_->state.store(ok ? kRingEnded : kRingFailed, std::memory_order_release);
  signal_fd(data_.get());
}

void BodyRing::stop() {
  stopped_.store(true, std::memory_order_release);
  signal_fd(space_.get());
}

// The descriptors belong to this object from the start, so they are closed even when the checks
// below throw.
BodyRingReader::BodyRingReader(int memory_fd, int data_fd, int space_fd)
    : memory_(memory_fd), data_(data_fd), space_(space_fd) {
  struct stat st {};
  if (fstat(memory_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(kRingDataOffset))
    throw std::runtime_error("not a body ring");
  mapped_ = static_cast<size_t>(st.st_size);
  capacity_ = mapped_ - kRingDataOffset;
  void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, memory_.get(), 0);
  if (m == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
  header_ = static_cast<RingHeader*>(m);
  data_area_ = static_cast<const char*>(m) + kRingDataOffset;
  read_ = header_->read.load(std::memory_order_acquire);
}

BodyRingReader::~BodyRingReader() {
  // Before the unmapping, as close writes its flag into the header.
  close();
  if (header_) munmap(header_, mapped_);
}

int64_t BodyRingReader::available() const {
  // The state first: once it says over, `written` is final.
  uint32_t state = header_->state.load(std::memory_order_acquire);
  uint64_t written = header_->written.load(std::memory_order_acquire);
  // Bytes still waiting are reported before the end, and never more than the ring can hold.
  if (written > read_) return static_cast<int64_t>(std::min<uint64_t>(written - read_, capacity_));
  return state == kRingOpen ? 0 : -1;
}

bool BodyRingReader::failed() const { return header_->state.load(std::memory_order_acquire) == kRingFailed; }

size_t BodyRingReader::take(char* dst, size_t n) {
  int64_t ready = available();
  if (ready <= 0 || closed_) return 0;
  size_t k = std::min(n, static_cast<size_t>(ready));
  ring_copy_out(data_area_, capacity_, read_, dst, k);
  read_ += k;
  // Only after the copy, since this lets the writer overwrite the bytes just taken.
  header_->read.store(read_, std::memory_order_release);
  signal_fd(space_.get());
  return k;
}

void BodyRingReader::drain() { drain_fd(data_.get()); }

void BodyRingReader::close() {
  // A second call does nothing, so the destructor may follow an explicit close.
  if (closed_ || !header_) return;
  closed_ = true;
  header_->reader_gone.store(1, std::memory_order_release);
  signal_fd(space_.get());
}

}  // namespace app::modules
