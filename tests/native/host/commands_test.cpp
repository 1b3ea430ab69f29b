#include "host/commands.hpp"

#include "reply_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using host::CommandTable;
using host::json;
using tamo_test::ReplyProbe;

TEST(CommandIndex, EveryNameIsFoundAtItsOwnIndex) {
  for (size_t i = 0; i < host::kCommandNames.size(); ++i)
    EXPECT_EQ(host::command_index(host::kCommandNames[i]), static_cast<int>(i)) << host::kCommandNames[i];
}

TEST(CommandIndex, NamesAreDistinctAndTheirLengthsAreKnown) {
  std::set<std::string_view> names(host::kCommandNames.begin(), host::kCommandNames.end());
  EXPECT_EQ(names.size(), host::kCommandNames.size());

  std::set<size_t> lengths;
  for (auto n : host::kCommandNames) lengths.insert(n.size());
  const std::set<size_t> expected{10, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26};
  EXPECT_EQ(lengths, expected);
}

TEST(CommandIndex, NearMissesAreNotFound) {
  using namespace std::string_view_literals;
  const std::string_view misses[] = {
      "Warmup_ack"sv,  // case variants
      "WARMUP_ACK"sv,
      ""sv,
      "warmup_acks"sv,                  // 11
      "receiver_startx1234"sv,          // 19
      "unregister_audio_transcodes"sv,  // 27, one past the longest name
      "warmup_"sv,                      // prefixes and extensions, some at lengths that exist
      "discord_clea"sv,
      "sniff_report_dr"sv,
      "sniff_reports"sv,
      "receiver_stops"sv,
      "warmup\0ack"sv,  // embedded NUL, at a real name's length and past it
      "warmup_ack\0"sv,
      "cancel_sniff "sv,
  };
  std::set<size_t> lengths;
  for (auto m : misses) {
    EXPECT_EQ(host::command_index(m), -1) << '"' << m << "\" size " << m.size();
    lengths.insert(m.size());
  }
  for (size_t len : {0, 11, 19, 27}) EXPECT_TRUE(lengths.count(len)) << len;
}

// A sync body fed to the table under a real name.
TEST(Dispatch, SyncResultSettlesOnceWithTheJson) {
  CommandTable t;
  int runs = 0;
  t.add_sync("warmup_ack", [&](const app::Args& a, host::CommandContext& ctx) -> json {
    ++runs;
    return json{{"job", a.required<std::string>("jobId")}, {"window", ctx.window_label}, {"n", 3}};
  });
  ReplyProbe probe;
  {
    auto reply = probe.make();
    EXPECT_TRUE(t.dispatch("warmup_ack", json{{"jobId", "j1"}}, reply, {nullptr, "main"}, {}));
    EXPECT_TRUE(reply->settled());
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(probe.seen->calls, 1);
  EXPECT_TRUE(probe.seen->ok);
  EXPECT_EQ(json::parse(probe.seen->payload), (json{{"job", "j1"}, {"window", "main"}, {"n", 3}}));
}

TEST(Dispatch, SyncFailuresBecomeRejectionTexts) {
  struct Case {
    std::function<json()> body;
    std::string expected;
  } cases[] = {
      {[]() -> json { throw host::CommandError("NOT_FOUND:x"); }, "NOT_FOUND:x"},
      // Anything that is not a command error is classed as OTHER.
      {[]() -> json { throw std::runtime_error("boom"); }, "OTHER:boom"},
      {[]() -> json { throw 42; }, "OTHER:non-string panic payload"},
  };
  for (const auto& c : cases) {
    CommandTable t;
    t.add_sync("cancel_sniff", [&](const app::Args&, host::CommandContext&) { return c.body(); });
    ReplyProbe probe;
    EXPECT_TRUE(t.dispatch("cancel_sniff", json::object(), probe.make(), {}, {}));
    EXPECT_EQ(probe.seen->calls, 1);
    EXPECT_FALSE(probe.seen->ok);
    EXPECT_EQ(probe.seen->payload, c.expected);
  }
}

TEST(Dispatch, UnknownOrBodylessNameLeavesTheReplyAlone) {
  CommandTable t;
  t.add_sync("warmup_ack", [](const app::Args&, host::CommandContext&) { return json(1); });
  bool spawned = false;
  host::Spawner spawn = [&](auto) { spawned = true; };
  for (std::string_view name : {"no_such_command", "warmup_status", "", "Warmup_ack"}) {
    ReplyProbe probe;
    auto reply = probe.make();
    EXPECT_FALSE(t.dispatch(name, json::object(), reply, {}, spawn)) << name;
    EXPECT_FALSE(reply->settled()) << name;
    EXPECT_EQ(probe.seen->calls, 0) << name;
  }
  EXPECT_FALSE(spawned);
  EXPECT_FALSE(t.has_body("warmup_status"));
  EXPECT_FALSE(t.mode("warmup_status").has_value());
  EXPECT_EQ(t.mode("warmup_ack"), host::Mode::Sync);
}

TEST(Dispatch, AddingAnUnknownNameIsRejected) {
  CommandTable t;
  EXPECT_THROW(t.add_sync("no_such_command", {}), std::logic_error);
  EXPECT_THROW(t.add_async("Warmup_ack", {}), std::logic_error);
}

// Async bodies run on whatever the spawner drives; an io_context stands in for the runtime.
class AsyncDispatch : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  host::Spawner spawn = [this](std::function<boost::asio::awaitable<void>()> task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  };

  tamo_test::Settlement run(const CommandTable& t, std::string_view name, json args) {
    ReplyProbe probe;
    EXPECT_TRUE(t.dispatch(name, std::move(args), probe.make(), {nullptr, "main"}, spawn));
    // Nothing settles until the task runs.
    EXPECT_EQ(probe.seen->calls, 0);
    io.run();
    io.restart();
    return *probe.seen;
  }
};

TEST_F(AsyncDispatch, ArgumentErrorsMatchTheSyncText) {
  auto body = [](const app::Args& a) { return json(a.required<uint32_t>("kind")); };
  CommandTable sync_table, async_table;
  sync_table.add_sync("warmup_ack", [&](const app::Args& a, host::CommandContext&) { return body(a); });
  async_table.add_async("warmup_ack",
                        [&](app::Args a, host::CommandContext) -> boost::asio::awaitable<json> { co_return body(a); });
  EXPECT_EQ(async_table.mode("warmup_ack"), host::Mode::Async);

  for (const json& args : {json::object(), json{{"kind", -1}}, json{{"kind", "7"}}, json::array({1}), json("kind")}) {
    ReplyProbe sync_probe;
    sync_table.dispatch("warmup_ack", args, sync_probe.make(), {}, spawn);
    auto async_seen = run(async_table, "warmup_ack", args);
    EXPECT_EQ(async_seen.calls, 1);
    EXPECT_FALSE(async_seen.ok);
    EXPECT_FALSE(sync_probe.seen->ok);
    EXPECT_EQ(async_seen.payload, sync_probe.seen->payload) << args;
  }
}

TEST_F(AsyncDispatch, BodyErrorTextPassesUnchanged) {
  CommandTable t;
  t.add_async("probe_manifest", [](app::Args, host::CommandContext) -> boost::asio::awaitable<json> {
    throw host::CommandError("NETWORK:connection refused");
    co_return json();
  });
  auto seen = run(t, "probe_manifest", json::object());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.payload, "NETWORK:connection refused");
}

TEST_F(AsyncDispatch, BodyGetsItsArgsAndContext) {
  CommandTable t;
  t.add_async("warmup_status", [](app::Args a, host::CommandContext ctx) -> boost::asio::awaitable<json> {
    co_return json{{"id", a.required<std::string>("jobId")}, {"window", ctx.window_label}};
  });
  auto seen = run(t, "warmup_status", json{{"jobId", "abc"}});
  EXPECT_EQ(seen.calls, 1);
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(json::parse(seen.payload), (json{{"id", "abc"}, {"window", "main"}}));
}

TEST_F(AsyncDispatch, ResolveExplorerPathReturnsThePathUnchanged) {
  const CommandTable t = host::build_command_table();
  ASSERT_EQ(t.mode("resolve_explorer_path"), host::Mode::Async);
  for (std::string path : {std::string("/home/user/Videos"), std::string(""),
                           std::string("/home/\xc3\xbc/\xe6\x96\x87\xe4\xbb\xb6 \"x\""), std::string("C:\\a\\b")}) {
    auto seen = run(t, "resolve_explorer_path", json{{"path", path}});
    EXPECT_EQ(seen.calls, 1);
    ASSERT_TRUE(seen.ok) << seen.payload;
    EXPECT_EQ(json::parse(seen.payload), json(path));
  }
}

TEST_F(AsyncDispatch, ResolveExplorerPathWithoutPathIsRejected) {
  const CommandTable t = host::build_command_table();
  const std::string expected =
      "invalid args `path` for command `resolve_explorer_path`: "
      "command resolve_explorer_path missing required key path";
  for (const json& args : {json::object(), json{{"path", nullptr}}, json{{"Path", "/x"}}}) {
    auto seen = run(t, "resolve_explorer_path", args);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.payload, expected) << args;
  }
}

}  // namespace
