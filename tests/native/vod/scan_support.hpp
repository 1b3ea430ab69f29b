#pragma once
// Feeds a whole byte string to a cluster scanner in chunks and checks, after every feed, that
// the scanner holds no more than one header and peek window or one block.
#include "vod/cluster_scanner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace scan_test {

using Chunker = std::function<std::size_t()>;

inline Chunker fixed(std::size_t n) {
  return [n] { return n; };
}

inline Chunker random_chunks(unsigned seed, std::size_t max = 9000) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, max] { return std::uniform_int_distribution<std::size_t>(1, max)(*rng); };
}

inline std::vector<matroska::ScannedCue> scan(std::span<const std::uint8_t> bytes, const matroska::TextTrackMap& tracks,
                                              std::uint64_t scale, const Chunker& chunk) {
  matroska::ClusterScanner scanner(tracks, scale);
  std::vector<matroska::ScannedCue> cues;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t n = std::min(chunk(), bytes.size() - pos);
    auto got = vod_proxy::feed_guarded(scanner, bytes.subspan(pos, n));
    EXPECT_TRUE(got) << "feed failed at " << pos;
    if (!got) break;
    cues.insert(cues.end(), got->begin(), got->end());
    pos += n;
    EXPECT_LE(scanner.buffered_bytes(), matroska::ClusterScanner::kMaxHeader + matroska::ClusterScanner::kMaxPeek)
        << "at " << pos;
    EXPECT_LE(scanner.collected_bytes(), matroska::ClusterScanner::kMaxBlock) << "at " << pos;
  }
  return cues;
}

}  // namespace scan_test
