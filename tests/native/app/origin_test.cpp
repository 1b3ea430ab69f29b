// Whose page an address or a request is: the decisions behind the navigation policy, the
// bridge and the asset protocol.
#include "app/origin.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* kOrigin = "tamo://localhost";

TEST(Origin, InternalUrlsAreExactlyTheOriginAndAPath) {
  for (const char* url : {"tamo://localhost", "tamo://localhost/", "tamo://localhost/settings?x=1#y"})
    EXPECT_TRUE(app::is_internal_url(url, kOrigin)) << url;
  for (const char* url : {"tamo://localhost.evil/x", "tamo://localhostx/", "tamox://localhost/", "tamo://localhost:1/",
                          "tamo://localhost@evil/", "tamo://localhost?x", "tamo://localhos", "https://localhost/",
                          "tamo-asset://localhost/%2Fetc", "about:blank", "blob:tamo://localhost/1", "", "xtamo://localhost/"})
    EXPECT_FALSE(app::is_internal_url(url, kOrigin)) << url;
  EXPECT_FALSE(app::is_internal_url("", ""));
  EXPECT_FALSE(app::is_internal_url("tamo://localhost/", ""));
}

TEST(Origin, ARequestIsAnInternalPagesOnlyWhenTheEngineSaysSo) {
  struct Case {
    const char* origin;
    const char* referer;
    bool internal;
  };
  const Case cases[] = {
      {"tamo://localhost", nullptr, true},                                // fetch, crossorigin media
      {"tamo://localhost", "tamo://localhost/downloads", true},
      {nullptr, "tamo://localhost/downloads", true},
      {nullptr, nullptr, false},                                          // <script src>, <img src>: any frame
      {"http://127.0.0.1:8000", nullptr, false},                          // a remote frame's fetch
      {"http://127.0.0.1:8000", "tamo://localhost/docs", false},          // Origin wins over Referer
      {"null", nullptr, false},                                           // sandboxed, opaque
      {"tamo://localhost.evil", nullptr, false},
      {"tamo://localhost/", nullptr, false},                              // an origin has no path
      {"", nullptr, false},
      {nullptr, "http://127.0.0.1:8000/frame", false},
      {nullptr, "tamo://localhost.evil/", false},
      {nullptr, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::requested_by_internal_page(c.origin, c.referer, kOrigin), c.internal)
        << (c.origin ? c.origin : "(none)") << " / " << (c.referer ? c.referer : "(none)");
  EXPECT_FALSE(app::requested_by_internal_page("", nullptr, ""));
}

TEST(Origin, MainFrameVerdicts) {
  using V = app::MainFrameVerdict;
  const std::pair<const char*, V> cases[] = {
      {"tamo://localhost/", V::Load},
      {"tamo://localhost/movies/detail?id=1", V::Load},
      {"http://127.0.0.1:8080/evil", V::OpenInBrowser},
      {"HTTPS://example.com/", V::OpenInBrowser},
      {"https://docs.tamo-vuru.app/?embed=1", V::OpenInBrowser},
      {"tamo-asset://localhost/%2Fhome%2Fu%2Fa.mp4", V::Refuse},
      {"tamo://localhost.evil/", V::Refuse},
      {"about:blank", V::Refuse},
      {"data:text/html,<script>1</script>", V::Refuse},
      {"file:///etc/passwd", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"", V::Refuse},
  };
  for (const auto& [url, verdict] : cases) EXPECT_EQ(app::main_frame_verdict(url, kOrigin), verdict) << url;
}

}  // namespace
