// The head reader and the cluster scanner against what mkvtoolnix and ffmpeg read from files
// that ffmpeg made and mkvmerge remuxed.
#include "vod/cluster_scanner.hpp"
#include "vod/matroska.hpp"

#include "vod/media_tools.hpp"
#include "vod/scan_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <sstream>

#include <stdlib.h>

namespace {

using media_tools::Cue;
using media_tools::run;

constexpr const char* kSrt =
    "1\n00:00:01,000 --> 00:00:02,500\nHallo <i>Welt</i>\nzweite Zeile\n\n"
    "2\n00:00:03,200 --> 00:00:04,000\nZwei\n\n"
    "3\n00:00:07,000 --> 00:00:08,250\nGr\xc3\xbc\xc3\x9f" "e aus \xc3\x96sterreich\n\n"
    "4\n00:00:10,500 --> 00:00:11,000\nVier\n\n";

constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello\\Nworld{\\i0}\n"
    "Dialogue: 0,0:00:04.00,0:00:05.25,Default,Bob,0,0,0,,Comma, inside {\\pos(10,10)}text\n"
    "Dialogue: 0,0:00:08.00,0:00:09.00,Default,,0,0,0,,{\\b1}Bold{\\b0} words\n"
    "Dialogue: 0,0:00:11.00,0:00:11.90,Default,,0,0,0,,Last\\Nline\n";

struct OracleTrack {
  std::uint64_t number = 0;
  std::uint8_t type = 0;
  std::string codec;
  std::optional<std::string> language, bcp47, name;
  bool is_default = true;
};

std::vector<OracleTrack> mkvinfo_tracks(const std::string& path) {
  std::istringstream in(run("mkvinfo '" + path + "'"));
  std::vector<OracleTrack> tracks;
  std::string line;
  auto value = [&](const char* key) -> std::optional<std::string> {
    const std::string prefix = std::string("|  + ") + key + ": ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return line.substr(prefix.size());
  };
  while (std::getline(in, line)) {
    if (line == "| + Track") {
      tracks.emplace_back();
      continue;
    }
    if (tracks.empty()) continue;
    auto& t = tracks.back();
    if (auto v = value("Track number")) t.number = std::stoull(*v);
    else if (auto v = value("Track type")) t.type = *v == "video" ? 1 : *v == "audio" ? 2 : *v == "subtitles" ? 17 : 0;
    else if (auto v = value("Codec ID")) t.codec = *v;
    else if (auto v = value("Language")) t.language = *v;
    else if (auto v = value("Language (IETF BCP 47)")) t.bcp47 = *v;
    else if (auto v = value("Name")) t.name = *v;
    else if (auto v = value("\"Default track\" flag")) t.is_default = *v != "0";
  }
  return tracks;
}

// Subtitle blocks as mkvinfo places them: (cluster position, track, start ms).
struct PlacedBlock {
  std::uint64_t cluster_at, track, start_ms;
};

std::vector<PlacedBlock> mkvinfo_subtitle_blocks(const std::string& path, const matroska::TextTrackMap& tracks) {
  std::istringstream in(run("mkvinfo -v -P '" + path + "'"));
  std::vector<PlacedBlock> out;
  std::string line;
  std::uint64_t cluster = 0;
  while (std::getline(in, line)) {
    if (line.rfind("|+ Cluster at ", 0) == 0) cluster = std::stoull(line.substr(14));
    const auto tn = line.find("track number ");
    const auto ts = line.find("timestamp ");
    if (tn == std::string::npos || ts == std::string::npos) continue;
    const std::uint64_t track = std::stoull(line.substr(tn + 13));
    if (!tracks.contains(track)) continue;
    const std::string clock = line.substr(ts + 10, 18);  // HH:MM:SS.nnnnnnnnn
    out.push_back({cluster, track, media_tools::clock_ms(clock.substr(0, 12), '.')});
  }
  return out;
}

class MatroskaOracle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"ffmpeg", "ffprobe", "mkvmerge", "mkvinfo", "mkvextract"}) {
      ASSERT_TRUE(media_tools::have(tool)) << tool << " is needed (scripts/install-deps installs it)";
    }
    char tmpl[] = "/tmp/tamo-mkv-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    media_tools::write_file(dir_ + "/a.srt", kSrt);
    media_tools::write_file(dir_ + "/b.ass", kAss);
    run("ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=160x120:rate=25:duration=12"
        " -f lavfi -i sine=frequency=440:duration=12 -f lavfi -i sine=frequency=660:duration=12"
        " -i '" + dir_ + "/a.srt' -i '" + dir_ + "/b.ass'"
        " -map 0 -map 1 -map 2 -map 3 -map 4 -c:v libx264 -preset ultrafast -g 50"
        " -c:a:0 aac -c:a:1 libopus -c:s:0 srt -c:s:1 ass"
        " -metadata:s:a:0 language=ger -metadata:s:a:0 title=Deutsch -metadata:s:s:1 title=Styled"
        " -disposition:a:1 0 '" + dir_ + "/made.mkv'");
    run("mkvmerge -q -o '" + dir_ + "/remuxed.mkv' --language 1:de-AT --track-name 2:'Opus Zwei'"
        " --default-track-flag 2:0 --language 3:de-AT --track-name 3:Untertitel --default-track-flag 3:0"
        " --language 4:en-GB '" + dir_ + "/made.mkv'");
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static std::vector<std::string> files() { return {dir_ + "/made.mkv", dir_ + "/remuxed.mkv"}; }
  static inline std::string dir_;
};

TEST_F(MatroskaOracle, HeadGivesTheTracksMkvinfoAndFfprobeReport) {
  for (const auto& path : files()) {
    const auto bytes = media_tools::read_file(path);
    const auto head = matroska::parse_head(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 2 << 20)));
    ASSERT_TRUE(head) << path;
    EXPECT_EQ(head->timestamp_scale, 1'000'000u);
    const auto oracle = mkvinfo_tracks(path);
    ASSERT_EQ(head->tracks.size(), oracle.size()) << path;
    for (std::size_t i = 0; i < oracle.size(); ++i) {
      const auto& got = head->tracks[i];
      const auto& want = oracle[i];
      EXPECT_EQ(got.number, want.number) << path << " #" << i;
      EXPECT_EQ(got.type, want.type) << path << " #" << i;
      EXPECT_EQ(got.codec, want.codec) << path << " #" << i;
      EXPECT_EQ(got.language, want.bcp47 ? want.bcp47 : want.language) << path << " #" << i;
      EXPECT_EQ(got.name, want.name) << path << " #" << i;
      EXPECT_EQ(got.is_default, want.is_default) << path << " #" << i;
    }
    const auto probe = nlohmann::json::parse(run("ffprobe -v error -show_streams -of json '" + path + "'"));
    const auto& streams = probe.at("streams");
    ASSERT_EQ(streams.size(), head->tracks.size()) << path;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const auto& s = streams[i];
      const auto& t = head->tracks[i];
      EXPECT_EQ(s.at("disposition").at("default").get<int>() != 0, t.is_default) << path << " #" << i;
      const std::string type = s.at("codec_type");
      EXPECT_EQ(type == "audio", t.type == 2) << path << " #" << i;
      EXPECT_EQ(type == "subtitle", t.type == 17) << path << " #" << i;
      const auto tags = s.value("tags", nlohmann::json::object());
      EXPECT_EQ(tags.contains("title") ? std::optional<std::string>(tags["title"]) : std::nullopt, t.name)
          << path << " #" << i;
    }
    EXPECT_EQ(matroska::text_tracks_of(*head).size(), 2u);
  }
  // The remux's BCP 47 tag wins over its legacy language, and its flags were rewritten.
  const auto bytes = media_tools::read_file(files()[1]);
  const auto head = matroska::parse_head(bytes);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->tracks[1].language, "de-AT");
  EXPECT_EQ(head->tracks[3].language, "de-AT");
  EXPECT_EQ(head->tracks[4].language, "en-GB");
  EXPECT_FALSE(head->tracks[2].is_default);
}

// The cues of one text track as the scanner reports them.
std::vector<Cue> cues_of(const std::vector<matroska::ScannedCue>& cues, std::uint64_t track) {
  std::vector<Cue> out;
  for (const auto& c : cues) {
    if (c.track == track) out.push_back({c.start_ms, c.end_ms, c.text});
  }
  return out;
}

TEST_F(MatroskaOracle, ScannerYieldsTheCuesMkvextractAndFfmpegExtract) {
  for (const auto& path : files()) {
    const auto bytes = media_tools::read_file(path);
    const auto head = matroska::parse_head(bytes);
    ASSERT_TRUE(head) << path;
    const auto map = matroska::text_tracks_of(*head);
    ASSERT_EQ(map.size(), 2u);
    // Subtitle streams in file order: the SRT track, then the ASS track.
    const std::uint64_t srt_track = map.begin()->first, ass_track = std::next(map.begin())->first;
    const auto extracted_srt = media_tools::parse_srt(
        run("mkvextract -q '" + path + "' tracks " + std::to_string(srt_track - 1) + ":/dev/stdout"));
    const auto ffmpeg_srt = media_tools::parse_srt(
        run("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:s:0 -f srt -"));
    const auto ffmpeg_ass = media_tools::parse_srt(
        run("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:s:1 -f srt -"), true);
    const auto ass_times = media_tools::parse_ass_times(
        run("mkvextract -q '" + path + "' tracks " + std::to_string(ass_track - 1) + ":/dev/stdout"));
    ASSERT_EQ(extracted_srt.size(), 4u);
    EXPECT_EQ(extracted_srt, ffmpeg_srt);
    ASSERT_EQ(ass_times.size(), 4u);

    std::vector<scan_test::Chunker> chunkers = {scan_test::fixed(1), scan_test::fixed(7), scan_test::fixed(4096),
                                                scan_test::fixed(65536), scan_test::random_chunks(11),
                                                scan_test::random_chunks(12, 200000)};
    for (std::size_t k = 0; k < chunkers.size(); ++k) {
      const auto cues = scan_test::scan(bytes, map, head->timestamp_scale, chunkers[k]);
      EXPECT_EQ(cues_of(cues, srt_track), extracted_srt) << path << " chunker " << k;
      const auto ass = cues_of(cues, ass_track);
      EXPECT_EQ(ass, ffmpeg_ass) << path << " chunker " << k;
      ASSERT_EQ(ass.size(), ass_times.size());
      for (std::size_t i = 0; i < ass.size(); ++i) {
        EXPECT_EQ(ass[i].start_ms / 10, ass_times[i].first / 10) << path;
        EXPECT_EQ(ass[i].end_ms / 10, ass_times[i].second / 10) << path;
      }
      EXPECT_EQ(cues.size(), 8u) << path << " chunker " << k;
    }
  }
}

TEST_F(MatroskaOracle, ScanStartedInsideAClusterYieldsTheCuesOfTheClustersAfterIt) {
  for (const auto& path : files()) {
    const auto bytes = media_tools::read_file(path);
    const auto head = matroska::parse_head(bytes);
    ASSERT_TRUE(head);
    const auto map = matroska::text_tracks_of(*head);
    const auto placed = mkvinfo_subtitle_blocks(path, map);
    ASSERT_EQ(placed.size(), 8u) << path;
    const auto all = scan_test::scan(bytes, map, head->timestamp_scale, scan_test::fixed(65536));
    // Start halfway between the clusters of the first and the last subtitle block.
    std::vector<std::uint64_t> clusters;
    for (const auto& b : placed) {
      if (clusters.empty() || clusters.back() != b.cluster_at) clusters.push_back(b.cluster_at);
    }
    ASSERT_GE(clusters.size(), 2u) << path;
    for (std::size_t c = 0; c + 1 < clusters.size(); ++c) {
      const std::uint64_t start = clusters[c] + (clusters[c + 1] - clusters[c]) / 2;
      std::vector<matroska::ScannedCue> expected;
      for (const auto& cue : all) {
        for (const auto& b : placed) {
          if (b.track == cue.track && b.start_ms == cue.start_ms && b.cluster_at > start) expected.push_back(cue);
        }
      }
      ASSERT_FALSE(expected.empty());
      for (std::size_t n : {1, 7, 4096, 65536}) {
        const auto cues = scan_test::scan(std::span(bytes).subspan(start), map, head->timestamp_scale,
                                          scan_test::fixed(n));
        EXPECT_EQ(cues, expected) << path << " from " << start << " in chunks of " << n;
      }
    }
  }
}

}  // namespace
