/*
 * Checks which commands a window may call, given its label and the address of the page it shows.
 * Gate::check returns an empty optional for a refusal and the matching grants otherwise; label,
 * kind of page and command must all fit the same grant. The fixture tests ask the gate of the
 * built-in context. One test compares the names in the permissions resource with
 * host::kCommandNames, and the last loads a small manifest into a fresh gate to see which grants
 * come back.
 */
#include "app/gate.hpp"
#include "host/commands.hpp"
#include "host/context.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// One context is built for the whole suite, since the tests only query its gate. gate()
// dereferences ctx_, so it may be called only between SetUpTestSuite and TearDownTestSuite.
class GateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ctx_ = new app::Context(host::build_context()); }
  static void TearDownTestSuite() {
    delete ctx_;
    ctx_ = nullptr;
  }
  static const app::Gate& gate() { return *ctx_->gate; }
  static bool allowed(std::string_view cmd, std::string_view window, std::string_view url) {
    return gate().check(cmd, window, url).has_value();
  }
  static app::Context* ctx_;
};
app::Context* GateTest::ctx_ = nullptr;

constexpr const char* kMainUrl = "tamo://localhost/index.html";

struct Call {
  const char* window;
  const char* url;
  const char* cmd;
  bool allowed;
};

TEST_F(GateTest, WindowsAndOriginsDecide) {
  // Rows change one condition at a time where they can. sniff_report passes for the sniffer window
  // at a web page, fails for the same window at kMainUrl, and fails for the main window at either.
  const Call calls[] = {
      {"main", kMainUrl, "resolve_explorer_path", true},
      {"main", kMainUrl, "sniff_page", true},
      {"main", kMainUrl, "cancel_sniff", true},
      {"main", kMainUrl, "warmup_ack", true},
      {"main", kMainUrl, "probe_manifest", true},
      {"main", kMainUrl, "receiver_start", true},
      {"main", "tamo://localhost", "warmup_ack", true},
      {"main", "tamo://localhost/movies/detail?id=3#x", "warmup_ack", true},
      {"main", kMainUrl, "sniff_report", false},
      {"main", kMainUrl, "sniff_report_drm", false},

      {"sniffer", "http://192.168.0.1:8080/a/b?q=1#f", "sniff_report", true},
      {"sniffer", "http://192.168.0.1:8080/a/b?q=1#f", "sniff_report_drm", true},
      {"sniffer", "https://example.com/watch", "sniff_report", true},
      {"sniffer", "https://example.com/watch", "sniff_report_drm", true},
      {"sniffer", "https://example.com/watch", "cancel_sniff", false},
      {"sniffer", "http://192.168.0.1:8080/a/b?q=1#f", "cancel_sniff", false},
      // Remote only over http(s), and only with an authority.
      {"sniffer", "file:///x", "sniff_report", false},
      {"sniffer", "file:///x", "sniff_report_drm", false},
      {"sniffer", "data:text/html,x", "sniff_report", false},
      {"sniffer", "data:text/html,x", "sniff_report_drm", false},
      {"sniffer", "http:example.com", "sniff_report", false},
      {"sniffer", "about:blank", "sniff_report", false},
      {"sniffer", "", "sniff_report", false},
      {"sniffer", kMainUrl, "sniff_report", false},
      {"sniffer", kMainUrl, "sniff_report_drm", false},
      {"sniffer", kMainUrl, "cancel_sniff", false},

      {"main", "https://example.com/", "resolve_explorer_path", false},
      {"main", "http://localhost/", "warmup_ack", false},
      {"main", "https://example.com/", "sniff_report", false},

      // Look-alikes of the internal origin are remote.
      {"main", "tamo://localhost.evil/x", "warmup_ack", false},
      {"main", "tamo://localhostx/", "warmup_ack", false},
      {"main", "tamox://localhost/", "warmup_ack", false},
      {"main", "tamo://localhost:8080/", "warmup_ack", false},
      {"main", "tamo://localhost@evil.com/", "warmup_ack", false},
      {"main", "TAMO://localhost/", "warmup_ack", false},

      // Labels match exactly.
      {"other", kMainUrl, "warmup_ack", false},
      {"Main", kMainUrl, "warmup_ack", false},
      {"", kMainUrl, "warmup_ack", false},
      {"other", "https://example.com/", "sniff_report", false},

      {"main", kMainUrl, "no_such_command", false},
  };
  for (const auto& c : calls)
    EXPECT_EQ(allowed(c.cmd, c.window, c.url), c.allowed) << c.window << " @ " << c.url << " -> " << c.cmd;
}

TEST_F(GateTest, LocalMeansExactlyTheInternalOrigin) {
  for (const char* url : {"tamo://localhost", "tamo://localhost/", kMainUrl}) EXPECT_TRUE(gate().is_local(url)) << url;
  for (const char* url : {"tamo://localhost.evil/x", "tamo://localhostx/", "tamox://localhost/", "tamo://localhost:1/",
                          "tamo://localhos", "https://localhost/", "", "xtamo://localhost/"})
    EXPECT_FALSE(gate().is_local(url)) << url;
}

TEST_F(GateTest, UnknownWindowCallsNothing) {
  // A local and a remote page are both tried, so neither kind of grant may apply to a label that
  // no capability lists.
  for (auto name : host::kCommandNames) {
    EXPECT_FALSE(allowed(name, "settings", kMainUrl)) << name;
    EXPECT_FALSE(allowed(name, "settings", "https://example.com/")) << name;
  }
}

TEST_F(GateTest, MainWindowAtARemotePageCallsNothing) {
  // The next test finds 44 of these names allowed for the same window at kMainUrl, so the page's
  // origin alone causes the refusal here.
  for (auto name : host::kCommandNames) EXPECT_FALSE(allowed(name, "main", "https://example.com/")) << name;
}

TEST_F(GateTest, EveryCommandBelongsToExactlyOneWindow) {
  int main_count = 0, sniffer_count = 0;
  for (auto name : host::kCommandNames) {
    const bool main = allowed(name, "main", kMainUrl);
    const bool sniffer = allowed(name, "sniffer", "https://example.com/");
    // On two bools this is an exclusive or: it fails for a command that neither window may call
    // and for one that both may call.
    EXPECT_NE(main, sniffer) << name;
    main_count += main;
    sniffer_count += sniffer;
  }
  // The two totals add up to the number of commands, 46, so a new command needs one of these
  // numbers raised as well as a grant in the manifest.
  EXPECT_EQ(main_count, 44);
  EXPECT_EQ(sniffer_count, 2);
}

TEST_F(GateTest, ManifestNamesOnlyRealCommands) {
  // A misspelt name in the manifest would silently grant nothing.
  GBytes* bytes = g_resources_lookup_data("/app/permissions.json", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(bytes, nullptr);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The bytes come with a separate length, so the parser gets an explicit end and does not look
  // for a terminating zero.
  const auto manifest = nlohmann::json::parse(data, data + size);
  // data points into bytes, so the release has to wait until the parser has built its own copy.
  g_bytes_unref(bytes);

  std::set<std::string> used;
  for (const auto& cap : manifest.at("capabilities"))
    for (const auto& perm : cap.at("permissions"))
      for (const auto& cmd : manifest.at("permissions").at(perm.get<std::string>())) {
        EXPECT_GE(host::command_index(cmd.get<std::string>()), 0) << cmd;
        used.insert(cmd.get<std::string>());
      }
  // The set drops names granted more than once. A command that no capability grants would leave it
  // short of the full list.
  EXPECT_EQ(used.size(), host::kCommandNames.size());
}

TEST(Gate, RefusalText) { EXPECT_EQ(app::Gate::refusal("sniff_report"), "Command sniff_report not allowed by ACL"); }

TEST(Gate, MatchingEntriesAreReturned) {
  app::Gate gate("tamo://localhost");
  host::load_permissions(gate, nlohmann::json::parse(R"({
    "permissions": {"a": ["warmup_ack"], "b": ["warmup_ack", "sniff_report"]},
    "capabilities": [
      {"windows": ["main"], "local": true, "permissions": ["a"]},
      {"windows": ["main", "aux"], "local": true, "permissions": ["b"]},
      {"windows": ["sniffer"], "local": false, "remoteUrls": ["https://*:*/*"], "permissions": ["b"]}
    ]})"));
  auto both = gate.check("warmup_ack", "main", "tamo://localhost/");
  ASSERT_TRUE(both.has_value());
  // Both "a" and "b" contain warmup_ack and both local capabilities list main, so two grants
  // match. The window aux is listed only in the second, which gives one.
  EXPECT_EQ(both->size(), 2u);
  auto aux = gate.check("warmup_ack", "aux", "tamo://localhost/");
  ASSERT_TRUE(aux.has_value());
  EXPECT_EQ(aux->size(), 1u);
  auto remote = gate.check("sniff_report", "sniffer", "https://x.test/");
  ASSERT_TRUE(remote.has_value());
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_FALSE(remote->front().local);
  EXPECT_FALSE(gate.check("sniff_report", "sniffer", "http://x.test/").has_value());
}

}  // namespace
