#include "vod/cluster_scanner.hpp"

#include "vod/ebml_builder.hpp"
#include "vod/scan_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace ebml_test;
using matroska::ScannedCue;
using matroska::SubtitleCodec;
using matroska::TextTrackMap;
using scan_test::fixed;
using scan_test::random_chunks;
using scan_test::scan;

const TextTrackMap kTracks = {{2, SubtitleCodec::PlainText}, {3, SubtitleCodec::Ass}};
constexpr std::uint64_t kMs = 1'000'000;

Buf video(std::size_t n, std::int16_t rel = 0) { return el(0xA3, block_body(1, rel, 0x80, Buf(n, 0x1F))); }

// Every cue of `bytes` whatever the chunking.
std::vector<ScannedCue> scan_all_ways(const Buf& bytes, const TextTrackMap& tracks = kTracks, std::uint64_t scale = kMs) {
  const auto whole = scan(bytes, tracks, scale, fixed(bytes.size() + 1));
  for (std::size_t n : {1, 7, 4096, 65536}) EXPECT_EQ(scan(bytes, tracks, scale, fixed(n)), whole) << "chunks of " << n;
  for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(scan(bytes, tracks, scale, random_chunks(seed)), whole) << "seed " << seed;
  return whole;
}

TEST(ClusterScanner, CuesOfSimpleBlocksAndBlockGroupsInAnyChunking) {
  const Buf bytes = file({
      cluster(1000, {video(70000), simple_block(2, 500, "Hi\r\n"), block_group(2, 2000, "Bye", 1500),
                     block_group(3, 100, "0,0,Default,,0,0,0,,{\\b1}Bold\\Nline", 0), block_group(2, 3000, "No duration"),
                     video(300000, 40)}),
      cluster(9000, {video(5000), block_group(1, 0, "video in a group", 40), simple_block(7, 0, "unmapped")}),
      cluster(10000, {simple_block(3, 0, "0,0,Default,,0,0,0,,Last")}),
  });
  const std::vector<ScannedCue> expected = {
      {"Hi", 2, 1500, 4500},
      {"Bye", 2, 3000, 4500},
      {"Bold\nline", 3, 1100, 1100},
      {"No duration", 2, 4000, 7000},
      {"Last", 3, 10000, 13000},
  };
  EXPECT_EQ(scan_all_ways(bytes), expected);
}

TEST(ClusterScanner, TimestampScaleAndRelativeTimestamps) {
  struct Case {
    const char* what;
    std::uint64_t scale;
    Buf cluster;
    ScannedCue cue;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"scale 100,000", 100'000, cluster(25'000, {simple_block(2, 0, "x")}), {"x", 2, 2500, 5500}},
      {"group at scale 100,000", 100'000, cluster(25'000, {block_group(2, 0, "x", 15'000)}), {"x", 2, 2500, 4000}},
      {"negative relative", kMs, cluster(1000, {simple_block(2, -300, "x")}), {"x", 2, 700, 3700}},
      {"negative below zero", kMs, cluster(100, {simple_block(2, -300, "x")}), {"x", 2, 0, 3000}},
      {"group negative below zero", kMs, cluster(100, {block_group(2, -32768, "x", 10)}), {"x", 2, 0, 10}},
      {"no cluster timestamp", kMs, el(0x1F43B675, simple_block(2, 40, "x")), {"x", 2, 40, 3040}},
      {"timestamp near the maximum saturates", kMs, cluster(max, {simple_block(2, 100, "x")}), {"x", 2, max, max}},
      {"huge scale does not wrap", max, cluster(max, {block_group(2, 0, "x", max)}), {"x", 2, max, max}},
      {"timestamp of 17 bytes is stepped over", kMs,
       el(0x1F43B675, cat({el(0xE7, Buf(17, 1)), simple_block(2, 5, "x")})), {"x", 2, 5, 3005}},
      {"timestamp of 16 bytes reads its last 8", kMs,
       el(0x1F43B675, cat({el(0xE7, cat({Buf(8, 0xAA), Buf(7, 0), {0x10}})), simple_block(2, 0, "x")})), {"x", 2, 16, 3016}},
  };
  for (const auto& c : cases) {
    const auto cues = scan_all_ways(file({c.cluster}), kTracks, c.scale);
    ASSERT_EQ(cues.size(), 1u) << c.what;
    EXPECT_EQ(cues[0], c.cue) << c.what;
  }
}

TEST(ClusterScanner, LacedOversizedAndUnmappedBlocksGiveNoCue) {
  const Buf big(matroska::ClusterScanner::kMaxBlock + 1, 'a');
  const Buf bytes = file({cluster(0, {
                              el(0xA3, block_body(2, 0, 0x82, str("laced xiph"))),
                              el(0xA3, block_body(2, 0, 0x86, str("laced ebml"))),
                              el(0xA3, block_body(2, 0, 0x84, str("laced fixed"))),
                              block_group(2, 0, "laced group", 10, 0x02),
                              el(0xA3, block_body(2, 0, 0x80, big)),
                              el(0xA0, el(0xA1, block_body(2, 0, 0, big))),
                              simple_block(9, 0, "unmapped"),
                              el(0xA3, block_body(2, 0, 0x80, Buf(0x40000, 'b'))),
                              simple_block(2, 1, "after"),
                          })});
  const auto cues = scan_all_ways(bytes);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, std::string(0x40000, 'b'));
  EXPECT_EQ(cues[1], (ScannedCue{"after", 2, 1, 3001}));
}

TEST(ClusterScanner, ResynchronisesOnUnknownSizesAndUsedUpClusters) {
  const Buf unknown_cluster = cat({id(0x1F43B675), unknown_size(), uint_el(0xE7, 100), simple_block(2, 0, "in unknown")});
  const Buf bytes = file({
      unknown_cluster,
      // An element that is no cluster child ends a cluster of unknown size.
      el(0x1C53BB6B, Buf(40, 0x1F)),
      cat({id(0x1F43B675), unknown_size(8), uint_el(0xE7, 200), simple_block(2, 0, "unknown 8-byte size"),
           el_unknown(0xEC, {}), simple_block(2, 1, "lost: after an unknown-size child")}),
      cluster(300, {simple_block(2, 0, "known")}),
      Buf{0x42, 0x42, 0x42},  // between clusters: the known cluster is used up
      cluster(400, {simple_block(2, 0, "next")}),
  });
  const auto cues = scan_all_ways(bytes);
  std::vector<std::string> texts;
  for (const auto& c : cues) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"in unknown", "unknown 8-byte size", "known", "next"}));
}

TEST(ClusterScanner, ZeroBytesInsideAClusterAreLostSync) {
  // Stray zero bytes where the next element should begin: the scan must find the following
  // cluster, not wait for a header that can never complete.
  const Buf bytes = file({
      el(0x1F43B675, cat({uint_el(0xE7, 10), simple_block(2, 0, "before"), Buf(100000, 0x00)})),
      cluster(20, {simple_block(2, 0, "after")}),
      cat({id(0x1F43B675), unknown_size(), uint_el(0xE7, 30), simple_block(2, 0, "unknown"), id(0xA3), Buf(50, 0)}),
      cluster(40, {simple_block(2, 0, "last")}),
  });
  const auto cues = scan_all_ways(bytes);
  std::vector<std::string> texts;
  for (const auto& c : cues) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"before", "after", "unknown", "last"}));
}

TEST(ClusterScanner, FindsTheNextClusterFromAnyStartAndPassesOverFalseOnes) {
  const Buf c1 = cluster(1000, {simple_block(2, 0, "first"), video(5000)});
  const Buf c2 = cluster(2000, {simple_block(2, 0, "second")});
  const Buf head = file({});
  const Buf bytes = cat({head, c1, c2});
  // Every start inside the first cluster (after its ID) gives the second cluster's cue only.
  for (std::size_t start = head.size() + 1; start < head.size() + c1.size(); start += 97) {
    const auto cues = scan(std::span(bytes).subspan(start), kTracks, kMs, fixed(7));
    ASSERT_EQ(cues.size(), 1u) << "start " << start;
    EXPECT_EQ(cues[0].text, "second");
  }
  const Buf decoys = cat({
      {0x1F, 0x43, 0xB6, 0x75}, size(0x10000001), simple_block(2, 0, "too large"),
      {0x1F, 0x43, 0xB6, 0x75}, size(10), el(0x4D80, str("unlisted child")),
      {0x1F, 0x43, 0xB6, 0x75}, {0x00, 0x81},
      {0x1F, 0x43, 0xB6, 0x75}, size(10), {0x00},
      {0x1F, 0x43, 0xB6, 0x75, 0x1F, 0x43, 0xB6, 0x75},
  });
  const auto cues = scan_all_ways(cat({decoys, cluster(5, {el(0xBF, Buf(4, 0)), simple_block(2, 0, "real")}),
                                       {0x1F, 0x43, 0xB6, 0x75}, size(0x10000000), el(0x5854, {}),
                                       simple_block(2, 0, "largest accepted")}));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0], (ScannedCue{"real", 2, 5, 3005}));
  EXPECT_EQ(cues[1], (ScannedCue{"largest accepted", 2, 0, 3000}));
}

TEST(ClusterScanner, SizesNearTheEightByteMaximumNeitherWrapNorBuffer) {
  const Buf huge = size(0x00FFFFFFFFFFFFFEull, 8);
  const Buf known = cat({id(0x1F43B675), size(0x0FFFFFFF), uint_el(0xE7, 1)});
  const Buf unknown = cat({id(0x1F43B675), unknown_size(), uint_el(0xE7, 1)});
  struct Case {
    const char* what;
    Buf tail;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"text SimpleBlock", cat({known, id(0xA3), huge, size(2), {0x00, 0x00, 0x80}, Buf(9000, 'x')}), {"one"}},
      {"BlockGroup", cat({unknown, id(0xA0), huge, Buf(40, 0x81)}), {"one"}},
      {"Void", cat({unknown, id(0xEC), huge, Buf(20000, 0x1F)}), {"one"}},
      {"8-byte track number", cat({known, el(0xA3, block_body(0x00FFFFFFFFFFFFFEull, 0, 0x80, Buf(70000, 'v')))}), {"one"}},
      {"Timestamp", cat({known, id(0xE7), huge, Buf(3000, 0)}), {"one"}},
      {"Block inside a small group", cat({known, el(0xA0, cat({id(0xA1), huge, block_body(2, 0, 0, str("inner"))}))}),
       {"one", "inner"}},
      {"BlockDuration inside a small group",
       cat({known, el(0xA0, cat({el(0xA1, block_body(2, 0, 0, str("d"))), id(0x9B), huge, {0xFF, 0xFF}}))}), {"one", "d"}},
      {"cluster size", cat({id(0x1F43B675), size(0x0FFFFFFF), huge, Buf(5000, 0)}), {"one"}},
  };
  for (const auto& c : cases) {
    const auto cues = scan_all_ways(cat({file({cluster(0, {simple_block(2, 0, "one")})}), c.tail}));
    std::vector<std::string> texts;
    for (const auto& cue : cues) texts.push_back(cue.text);
    EXPECT_EQ(texts, c.texts) << c.what;
    for (const auto& cue : cues) EXPECT_LE(cue.start_ms, cue.end_ms) << c.what;
  }
}

}  // namespace
