#include "app/reply.hpp"

#include "reply_probe.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using tamo_test::ReplyProbe;

TEST(Reply, FirstSettlementWins) {
  ReplyProbe probe;
  {
    auto r = probe.make();
    EXPECT_TRUE(r->resolve(json{{"a", 1}}));
    EXPECT_TRUE(r->settled());
    EXPECT_FALSE(r->reject("OTHER:late"));
    EXPECT_FALSE(r->resolve(2));
  }
  EXPECT_EQ(probe.seen->calls, 1);
  EXPECT_TRUE(probe.seen->ok);
  EXPECT_EQ(probe.seen->payload, "{\"a\":1}");
}

TEST(Reply, RejectThenResolveKeepsTheRejection) {
  ReplyProbe probe;
  {
    auto r = probe.make();
    EXPECT_TRUE(r->reject("NOT_FOUND:x"));
    EXPECT_FALSE(r->resolve(1));
  }
  EXPECT_EQ(probe.seen->calls, 1);
  EXPECT_FALSE(probe.seen->ok);
  EXPECT_EQ(probe.seen->payload, "NOT_FOUND:x");
}

TEST(Reply, DroppedUnsettledRejectsItself) {
  ReplyProbe probe;
  probe.make().reset();
  EXPECT_EQ(probe.seen->calls, 1);
  EXPECT_FALSE(probe.seen->ok);
  EXPECT_EQ(probe.seen->payload, app::Reply::kDropped);
}

TEST(Reply, RacingSettlersSettleOnce) {
  ReplyProbe probe;
  auto r = probe.make();
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { winners += i % 2 ? r->resolve(i) : r->reject("E:" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  r.reset();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(probe.seen->calls, 1);
}

TEST(Reply, PayloadIsAsciiJsonText) {
  const json value{{"title", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac \xe2\x80\xa8"}, {"bad", "a\xff"}};
  ReplyProbe probe;
  probe.make()->resolve(value);
  ASSERT_TRUE(probe.seen->ok);
  const std::string& text = probe.seen->payload;
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  EXPECT_NE(text.find("Caf\\u00e9 \\u20ac \\ud83c\\udfac \\u2028"), std::string::npos) << text;
  // Invalid UTF-8 does not make the answer fail; it becomes U+FFFD.
  EXPECT_EQ(json::parse(text).at("bad"), "a\xef\xbf\xbd");
  EXPECT_EQ(json::parse(text).at("title"), value.at("title"));
}

}  // namespace
