// The VOD proxy's commands through the command table, as the pages call them.
#include "host/commands.hpp"

#include "reply_probe.hpp"
#include "vod/media_tools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using nlohmann::json;

class VodCommands : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  host::Spawner spawn = [this](std::function<boost::asio::awaitable<void>()> task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  };
  const host::CommandTable table = host::build_command_table();

  tamo_test::Settlement call(std::string_view name, json args) {
    tamo_test::ReplyProbe probe;
    EXPECT_TRUE(table.dispatch(name, std::move(args), probe.make(), {nullptr, "main"}, spawn));
    io.run();
    io.restart();
    return *probe.seen;
  }
};

bool is_token(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(VodCommands, RegisterAndUnregister) {
  EXPECT_EQ(table.mode("register_vod_proxy"), host::Mode::Async);
  EXPECT_EQ(table.mode("register_vod_proxy_file"), host::Mode::Async);
  EXPECT_EQ(table.mode("unregister_vod_proxy"), host::Mode::Sync);

  auto seen = call("register_vod_proxy", {{"url", "http://127.0.0.1:9/films/a%20b.mkv?u=x&p=y"}, {"userAgent", "UA"}});
  ASSERT_TRUE(seen.ok) << seen.payload;
  const json r = json::parse(seen.payload);
  const std::string id = r.at("sessionId");
  const std::string url = r.at("proxyUrl");
  EXPECT_TRUE(is_token(id)) << id;
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_TRUE(url.ends_with("/" + id + "/stream.mkv")) << url;

  const std::pair<json, std::string> refusals[] = {
      {{{"url", "ftp://127.0.0.1/a.mkv"}}, "OTHER:url must be http or https"},
      {{{"url", "file:///etc/passwd"}}, "OTHER:url must be http or https"},
  };
  for (const auto& [args, text] : refusals) {
    seen = call("register_vod_proxy", args);
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.payload, text) << args;
  }
  seen = call("register_vod_proxy", {{"url", "not a url"}});
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.payload.rfind("OTHER:", 0), 0u) << seen.payload;

  for (const std::string& gone : {id, std::string("unknown")}) {
    seen = call("unregister_vod_proxy", {{"sessionId", gone}});
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.payload, "null");
  }
}

TEST_F(VodCommands, LocalFilesOutsideTheRootsAreRefused) {
  char tmpl[] = "/tmp/tamo-vodcmd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  media_tools::write_file(dir + "/a.mkv", "x");
  // Without an application there are no standard roots; /tmp is not one of them anyway.
  auto seen = call("register_vod_proxy_file", {{"path", dir + "/a.mkv"}});
  EXPECT_EQ(seen.payload, "OTHER:path is outside the allowed media directories");
  seen = call("register_vod_proxy_file", {{"path", dir + "/a.mkv"}, {"extraAllowedRoot", dir}});
  EXPECT_TRUE(seen.ok) << seen.payload;
  seen = call("register_vod_proxy_file", {{"path", dir + "/missing.mkv"}});
  EXPECT_EQ(seen.payload.rfind("OTHER:file not found: ", 0), 0u) << seen.payload;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
