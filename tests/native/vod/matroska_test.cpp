#include "vod/matroska.hpp"

#include "vod/ebml_builder.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ebml_test;
using matroska::MkvTrack;
using matroska::SubtitleCodec;

std::optional<matroska::HeadInfo> head(const Buf& b) { return matroska::parse_head(b); }

Buf two_tracks() {
  return el(0x1654AE6B, cat({track_entry(1, 1, "V_MPEG4/ISO/AVC"),
                             track_entry(2, 17, "S_TEXT/UTF8", {str_el(0x22B59C, "ger")})}));
}

TEST(ReadVintSize, LengthValueAndUnknown) {
  struct Case {
    Buf bytes;
    std::optional<matroska::VintSize> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{0x00, 0x81}, std::nullopt},
      {{0x81}, matroska::VintSize{1, true, 1}},
      {{0x40, 0x02}, matroska::VintSize{2, true, 2}},
      {{0x40}, std::nullopt},
      {{0xFF}, matroska::VintSize{0x7F, false, 1}},
      {{0x7F, 0xFF}, matroska::VintSize{0x3FFF, false, 2}},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, matroska::VintSize{0xFFFFFFFFFFFFFEull, true, 8}},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, matroska::VintSize{0xFFFFFFFFFFFFFFull, false, 8}},
      {{0x01, 0xFF, 0xFF}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = matroska::read_vint_size(c.bytes);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->value, c.expected->value);
      EXPECT_EQ(got->known, c.expected->known);
      EXPECT_EQ(got->length, c.expected->length);
    }
  }
}

TEST(ParseHead, FileStructureDecidesWhetherThereIsAHead) {
  struct Case {
    const char* what;
    Buf bytes;
    bool has_head;
    std::uint64_t scale = 1'000'000;
    std::size_t tracks = 0;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"plain", file({info(1'000'000), two_tracks()}), true, 1'000'000, 2},
      {"not EBML first", cat({el(0x4282, str("matroska")), id(0x18538067), unknown_size(), two_tracks()}), false},
      {"EBML then no Segment", cat({ebml_header(), two_tracks()}), false},
      {"EBML header only", ebml_header(), false},
      {"one-byte ID where EBML should be", cat({el(0xEC, {}), id(0x18538067), unknown_size(), two_tracks()}), false},
      {"Cluster before Tracks", file({info(1'000'000), cluster(0, {}), two_tracks()}), false},
      {"Info after Tracks sets the scale", file({two_tracks(), info(100'000)}), true, 100'000, 2},
      {"last Info wins", file({info(5), two_tracks(), info(7)}), true, 7, 2},
      {"no Info", file({two_tracks()}), true, 1'000'000, 2},
      {"empty Tracks", file({el(0x1654AE6B, {})}), true, 1'000'000, 0},
      {"Tracks of unknown size runs to the end",
       file({info(100'000), el_unknown(0x1654AE6B, cat({track_entry(3, 2, "A_OPUS"), track_entry(4, 2, "A_AAC")}))}),
       true, 100'000, 2},
      {"Tracks of unknown size ends the parse at once",
       file({el_unknown(0x1654AE6B, track_entry(3, 2, "A_OPUS")), info(42)}), true, 1'000'000, 1},
      {"Info of unknown size ends the scan", file({el_unknown(0x1549A966, uint_el(0x2AD7B1, 9)), two_tracks()}), false},
      {"0x00 byte ends the scan", cat({file({two_tracks()}), {0x00}, info(9)}), true, 1'000'000, 2},
      {"Void and unknown children are stepped over", file({el(0xEC, Buf(300, 0)), el(0x114D9B74, Buf(5, 1)), two_tracks()}),
       true, 1'000'000, 2},
  };
  for (const auto& c : cases) {
    const auto h = head(c.bytes);
    ASSERT_EQ(h.has_value(), c.has_head) << c.what;
    if (h) {
      EXPECT_EQ(h->timestamp_scale, c.scale) << c.what;
      EXPECT_EQ(h->tracks.size(), c.tracks) << c.what;
    }
  }
}

TEST(ParseHead, TruncatedInfoIsIgnoredAndTruncatedTracksKeepsWhatItHad) {
  const Buf info_cut = file({two_tracks(), info(100'000)});
  // Cut inside the TimestampScale value of the trailing Info.
  const Buf scale_el = uint_el(0x2AD7B1, 100'000);
  const std::size_t info_at = file({two_tracks()}).size();
  const Buf cut(info_cut.begin(), info_cut.begin() + static_cast<std::ptrdiff_t>(info_at + 5 + scale_el.size() - 1));
  auto h = head(cut);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->timestamp_scale, 1'000'000u);
  // Cut after the TimestampScale, inside MuxingApp: the Info is still cut off and not used.
  const Buf cut2(info_cut.begin(), info_cut.end() - 2);
  h = head(cut2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->timestamp_scale, 1'000'000u);

  // Input ending inside the second entry, after its TrackNumber and TrackType.
  const Buf entry2_start = cat({uint_el(0xD7, 2), uint_el(0x83, 17)});
  const Buf tracks = el(0x1654AE6B, cat({track_entry(1, 1, "V_VP9"),
                                         el(0xAE, cat({entry2_start, str_el(0x86, "S_TEXT/UTF8"), str_el(0x536E, "Forced")}))}));
  const Buf whole = file({tracks});
  const std::size_t entry2_fields_end = whole.size() - tracks.size() + 5 + track_entry(1, 1, "V_VP9").size() + 2 +
                                        entry2_start.size() + 4;  // and 2 bytes of CodecID
  const Buf tcut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(entry2_fields_end));
  h = head(tcut);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->tracks.size(), 2u);
  EXPECT_EQ(h->tracks[1].number, 2u);
  EXPECT_EQ(h->tracks[1].type, 17);
  EXPECT_EQ(h->tracks[1].codec, "S_");
  EXPECT_FALSE(h->tracks[1].name);
}

TEST(ParseTracks, EntriesAndTheirFields) {
  const std::string long_name(300, 'n');
  const Buf content = cat({
      track_entry(1, 2, "A_AAC", {str_el(0x22B59C, "ger"), str_el(0x22B59D, "de-AT"), str_el(0x536E, "Deutsch")}),
      track_entry(2, 2, "A_AC3", {uint_el(0x88, 0), str_el(0x22B59D, "en"), str_el(0x22B59C, "eng")}),
      el(0xAE, cat({uint_el(0xD7, 3), str_el(0x86, "S_TEXT/UTF8")})),  // no TrackType: left out
      el(0xAE, {}),                                                      // empty entry
      track_entry(4, 17, "S_TEXT/ASS", {str_el(0x536E, long_name), el(0x88, {})}),
      track_entry(5, 17, "S_TEXT/UTF8", {str_el(0x536E, "Ein\x01" "Zwei\x7f" "Drei\xc2\x85!\n")}),
      el(0xAE, cat({uint_el(0xD7, 6), el(0x83, {}), uint_el(0xD7, 7)})),  // last one wins, empty type 0
      el(0xAE, cat({uint_el(0xD7, 8), el(0x83, {0x00, 0x11}), str_el(0x86, "S_\xff" "BAD")})),
  });
  const auto tracks = matroska::parse_tracks(content);
  ASSERT_EQ(tracks.size(), 6u);
  EXPECT_EQ(tracks[0], (MkvTrack{1, 2, "A_AAC", "de-AT", "Deutsch", true}));
  EXPECT_EQ(tracks[1], (MkvTrack{2, 2, "A_AC3", "en", std::nullopt, false}));
  EXPECT_EQ(tracks[2].number, 4u);
  EXPECT_EQ(tracks[2].name, std::string(200, 'n'));
  EXPECT_FALSE(tracks[2].is_default);  // FlagDefault with an empty content
  EXPECT_EQ(tracks[3].name, "EinZweiDrei!");
  EXPECT_EQ(tracks[4].number, 7u);
  EXPECT_EQ(tracks[4].type, 0);
  EXPECT_EQ(tracks[4].codec, "");
  EXPECT_EQ(tracks[5].type, 17);
  EXPECT_EQ(tracks[5].codec, "S_\xef\xbf\xbd" "BAD");
}

TEST(TrackText, InvalidUtf8BecomesReplacementAndCountsAsCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xe2\x82", "a\xef\xbf\xbd"},               // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80x"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"tab\there", "tabhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matroska::sanitize_track_text(c.in), c.out) << c.in;
    EXPECT_EQ(matroska::latin1_string(str(c.in)), c.out) << c.in;
  }
  std::string emoji;
  for (int i = 0; i < 250; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_EQ(matroska::sanitize_track_text(emoji).size(), 200u * 4);
}

TEST(DecodeSubtitle, PlainTextAndAssEvents) {
  struct Case {
    SubtitleCodec codec;
    std::string payload;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {SubtitleCodec::PlainText, "one\r\ntwo\r\n", "one\ntwo"},
      {SubtitleCodec::PlainText, "a\rb\n\n", "a\nb"},
      {SubtitleCodec::PlainText, "   ", std::nullopt},
      {SubtitleCodec::PlainText, "", std::nullopt},
      {SubtitleCodec::PlainText, "  lead\xc2\xa0\xe3\x80\x80", "  lead"},
      {SubtitleCodec::PlainText, "<i>kept</i>", "<i>kept</i>"},
      {SubtitleCodec::PlainText, "x\xff", "x\xef\xbf\xbd"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,{\\i1}Hello\\Nworld", "Hello\nworld"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,{\\i1}Hello", std::nullopt},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,Text, with, commas", "Text, with, commas"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,Kept {\\b1 never closed", "Kept"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,a}b{c}d", "abd"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,a\\hb\\nc", "a\xc2\xa0" "b c"},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,, {\\pos(1,2)} ", std::nullopt},
      {SubtitleCodec::Ass, "0,0,Default,,0,0,0,,\\N", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matroska::decode_subtitle(c.codec, str(c.payload)), c.text) << c.payload;
  }
}

}  // namespace
