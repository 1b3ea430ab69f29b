// The Matroska readers against references measured in the same run:
//  - parse_head on the file's first 2 MiB against `ffprobe -show_streams` of the same file;
//  - the cluster scanner over the whole file in 64 KiB chunks against a plain pass that only
//    reads the same chunks, with the process's resident memory sampled as the scan goes.
//   matroska_bench <file.mkv>      (bench/matroska.sh makes a multi-GB file and runs it)
#include "vod/cluster_scanner.hpp"
#include "vod/matroska.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The second field of statm is the resident set in pages, scaled here to KiB: with 4096-byte pages
// the factor is 4, so 1000 pages give 4000. A file that cannot be opened or parsed reports 0.
long rss_kib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What one run over the file measured. The cue count and the two scanner maxima stay zero when no
// scanner was given.
struct Pass {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t cues = 0;
  std::uint64_t checksum = 0;
  long rss_min = 0, rss_max = 0;
  std::size_t max_buffered = 0, max_collected = 0;
};

// With a null scanner this is the plain reference; with one, the same reads also feed it, so the
// gap between two passes' seconds is the scanner's cost. Failure to open the file and scanner
// failure both end the process.
Pass read_pass(const char* path, matroska::ClusterScanner* scanner) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  Pass p;
  // Seeded with a real reading, since a minimum left at 0 would never rise to the true one.
  p.rss_min = p.rss_max = rss_kib();
  const auto t = Clock::now();
  std::uint64_t next_sample = 0;
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    // n is at least 1 here, so both indexes are in range; a one-byte chunk adds its byte twice.
    p.checksum += chunk[0] + chunk[static_cast<std::size_t>(n) - 1];
    if (scanner) {
      const auto cues = vod_proxy::feed_guarded(*scanner, matroska::Bytes(chunk.data(), static_cast<std::size_t>(n)));
      if (!cues) {
        std::fprintf(stderr, "scanner failed at %llu\n", static_cast<unsigned long long>(p.bytes));
        std::exit(1);
      }
      p.cues += cues->size();
      // Read between feeds, so a peak reached and released inside one call does not show.
      p.max_buffered = std::max(p.max_buffered, scanner->buffered_bytes());
      p.max_collected = std::max(p.max_collected, scanner->collected_bytes());
    }
    p.bytes += static_cast<std::uint64_t>(n);
    // Samples on the first chunk, then about once per 64 MiB: with full chunks, the next reading
    // comes at chunk 1024. Opening statm for every chunk would weigh on the timed loop.
    if (p.bytes >= next_sample) {
      const long r = rss_kib();
      p.rss_min = std::min(p.rss_min, r);
      p.rss_max = std::max(p.rss_max, r);
      next_sample += 64 << 20;
    }
  }
  p.seconds = seconds_since(t);
  ::close(fd);
  return p;
}

// Median of five runs, so one slow start does not count: after sorting, runs[5 / 2] is the third.
// The time includes starting the shell and the process.
double ffprobe_seconds(const std::string& path) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    const std::string cmd = "ffprobe -v error -show_streams '" + path + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "ffprobe failed\n");
      std::exit(1);
    }
    runs.push_back(seconds_since(t));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.mkv>\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];

  std::vector<std::uint8_t> head_bytes(2 << 20);
  {
    const int fd = ::open(path, O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, head_bytes.data(), head_bytes.size());
    if (n <= 0) {
      std::perror(path);
      return 1;
    }
    // Cut to what was read, or a shorter file would reach the parser with a tail of zeros.
    head_bytes.resize(static_cast<std::size_t>(n));
    ::close(fd);
  }
  auto head = matroska::parse_head(head_bytes);
  if (!head) {
    std::fprintf(stderr, "no head in the first 2 MiB\n");
    return 1;
  }
  constexpr int kHeadRuns = 20000;
  std::size_t tracks = 0;
  const auto t = Clock::now();
  // The dereference relies on the check above, as the input is the same. Summing track counts uses
  // each result; dividing later restores the count, so 3 tracks sum to 60000 and print as 3.
  for (int i = 0; i < kHeadRuns; ++i) tracks += matroska::parse_head(head_bytes)->tracks.size();
  const double head_s = seconds_since(t) / kHeadRuns;
  // ffprobe on the whole file, and on a copy of the same 2 MiB (it probes further into a file).
  const double probe_s = ffprobe_seconds(path);
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
  // characters.
  char prefix[] = "/tmp/matroska-bench-head-XXXXXX";
  const int pfd = ::mkstemp(prefix);
  if (pfd < 0 || ::write(pfd, head_bytes.data(), head_bytes.size()) != static_cast<ssize_t>(head_bytes.size())) {
    std::perror("prefix copy");
    return 1;
  }
  ::close(pfd);
  const double probe_prefix_s = ffprobe_seconds(prefix);
  ::unlink(prefix);
  std::printf("parse_head (first 2 MiB, %zu tracks): %.2f us\n", tracks / kHeadRuns, head_s * 1e6);
  std::printf("ffprobe -show_streams: whole file %.1f ms (%.0fx), first 2 MiB %.1f ms (%.0fx)\n", probe_s * 1e3,
              probe_s / head_s, probe_prefix_s * 1e3, probe_prefix_s / head_s);

  const Pass warm = read_pass(path, nullptr);  // brings the file into the page cache
  const Pass plain = read_pass(path, nullptr);
  // Made after the plain pass, so that its memory is not part of the plain pass's figures, and fed
  // from the file's first byte.
  matroska::ClusterScanner scanner(matroska::text_tracks_of(*head), head->timestamp_scale);
  const Pass scan = read_pass(path, &scanner);
  const double mb = static_cast<double>(plain.bytes) / 1e6;
  std::printf("file: %.0f MB (warm-up pass %.0f MB/s)\n", mb, mb / warm.seconds);
  std::printf("plain pass, 64 KiB chunks: %.0f MB/s\n", mb / plain.seconds);
  std::printf("scanner pass, 64 KiB chunks: %.0f MB/s (%.2fx the plain pass's time), %llu cues\n",
              mb / scan.seconds, scan.seconds / plain.seconds, static_cast<unsigned long long>(scan.cues));
  std::printf("resident memory during the scan: %ld to %ld KiB (plain pass %ld to %ld KiB)\n", scan.rss_min,
              scan.rss_max, plain.rss_min, plain.rss_max);
  std::printf("scanner held at most %zu buffered bytes and a %zu-byte block\n", scan.max_buffered,
              scan.max_collected);
  return 0;
}
