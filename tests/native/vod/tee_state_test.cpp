// The subtitle side channel of one response (TeeState) and the once-per-session cue events.
#include "vod/vod_proxy.hpp"

#include "vod/ebml_builder.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ebml_test;
using matroska::ScannedCue;
using nlohmann::json;

std::shared_ptr<vod_proxy::VodSession> session() {
  auto s = std::make_shared<vod_proxy::VodSession>();
  s->id = "s1";
  return s;
}

const vod_proxy::HeadContext kHead{{{2, matroska::SubtitleCodec::PlainText}}, 1'000'000};

std::vector<std::string> texts(const std::vector<ScannedCue>& cues) {
  std::vector<std::string> out;
  for (const auto& c : cues) out.push_back(c.text);
  return out;
}

TEST(TeeState, BytesServedBeforeTheHeadAreScannedOnceItIsKnown) {
  auto s = session();
  vod_proxy::TeeState tee(s);
  EXPECT_TRUE(tee.process(file({cluster(0, {simple_block(2, 0, "early")})})).empty());
  s->head.set(kHead);
  EXPECT_EQ(texts(tee.process(cluster(1000, {simple_block(2, 0, "later")}))), (std::vector<std::string>{"early", "later"}));
  // A new response after the head is known scans from its first chunk.
  vod_proxy::TeeState next(s);
  EXPECT_EQ(texts(next.process(cluster(5, {simple_block(2, 0, "seek")}))), (std::vector<std::string>{"seek"}));
}

TEST(TeeState, MoreThanSixteenMebibytesBeforeTheHeadAreDropped) {
  auto s = session();
  vod_proxy::TeeState tee(s);
  EXPECT_TRUE(tee.process(cluster(0, {simple_block(2, 0, "lost")})).empty());
  const Buf filler(1 << 20, 0x42);
  for (int i = 0; i < 16; ++i) tee.process(filler);
  s->head.set(kHead);
  EXPECT_EQ(texts(tee.process(cluster(9, {simple_block(2, 0, "after the head")}))),
            (std::vector<std::string>{"after the head"}));
}

TEST(TeeState, NoHeadOrNoTextTrackDisablesTheTee) {
  for (const auto& head : {std::optional<vod_proxy::HeadContext>{}, std::optional(vod_proxy::HeadContext{{}, 0})}) {
    auto s = session();
    vod_proxy::TeeState buffering(s);
    buffering.process(cluster(0, {simple_block(2, 0, "x")}));
    s->head.set(head);
    EXPECT_TRUE(buffering.process(cluster(0, {simple_block(2, 0, "y")})).empty());
    EXPECT_TRUE(buffering.disabled());
    EXPECT_TRUE(vod_proxy::TeeState(s).disabled());
  }
  auto s = session();
  s->head.set(kHead);
  s->head.set(std::nullopt);  // written once: the first value stays
  EXPECT_FALSE(vod_proxy::TeeState(s).disabled());
}

class Recorder : public vod_proxy::VodProxyEvents {
 public:
  void tracks(const json&) override {}
  void cues(const json& p) override { events.push_back(p); }
  std::vector<json> events;
};

TEST(EmitCues, EachCueOncePerSessionGroupedByTrack) {
  auto s = session();
  Recorder r;
  vod_proxy::emit_cues(*s, r, {});
  EXPECT_TRUE(r.events.empty());
  vod_proxy::emit_cues(*s, r,
                       {{"a", 2, 100, 200}, {"b", 3, 100, 200}, {"a", 2, 100, 900}, {"other", 2, 100, 200}, {"c", 2, 300, 400}});
  ASSERT_EQ(r.events.size(), 2u);
  json by_track;
  for (const auto& e : r.events) by_track[std::to_string(e.at("trackNumber").get<int>())] = e.at("cues");
  EXPECT_EQ(by_track["2"], json::parse(R"([{"startMs":100,"endMs":200,"text":"a"},{"startMs":100,"endMs":200,"text":"other"},
                                            {"startMs":300,"endMs":400,"text":"c"}])"));
  EXPECT_EQ(by_track["3"], json::parse(R"([{"startMs":100,"endMs":200,"text":"b"}])"));
  EXPECT_EQ(r.events[0].at("sessionId"), "s1");
  r.events.clear();
  vod_proxy::emit_cues(*s, r, {{"a", 2, 100, 250}, {"c", 2, 300, 400}});
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
