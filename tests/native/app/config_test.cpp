// The built-in configuration as the program reads it.
#include "host/context.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Config, BuiltInSettings) {
  const app::Context ctx = host::build_context();
  const app::AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Tamo VURU");
  EXPECT_EQ(c.version, "1.0.8");
  EXPECT_EQ(c.identifier, "roz.erirerar.ode");
  // The size check is fatal because front() on an empty vector is undefined behaviour, so the
  // lines on w must not run without a window.
  ASSERT_EQ(c.windows.size(), 1u);
  const app::WindowConfig& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.width, 1300);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.background, (std::array<unsigned, 4>{0x0b, 0x0f, 0x14, 0xff}));
  EXPECT_TRUE(c.asset_enabled);
  EXPECT_EQ(c.asset_scope, (std::vector<std::string>{"$DOWNLOAD/**", "$VIDEO/**", "$HOME/**", "$APPDATA/**", "$APPLOCALDATA/**"}));
  EXPECT_EQ(c.icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.ffmpeg_companion, "tamo-iptv-ffmpeg");
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  EXPECT_EQ(c.update_endpoints.front().rfind("https://", 0), 0u);
  EXPECT_NE(c.update_endpoints.front().find("/releases/latest.json"), std::string::npos);
}

TEST(Config, PlaceholderUpdateKeyCountsAsNoKey) {
  app::AppConfig c;
  for (const char* key : {"", "REPLACE_WITH_TAMO_UPDATER_PUBKEY"}) {
    c.update_pubkey = key;
    EXPECT_FALSE(c.update_key_configured()) << key;
  }
  c.update_pubkey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
  EXPECT_TRUE(c.update_key_configured());
  // The built-in context must answer false as well, so a program running with these settings
  // reports no update key until the configuration carries another one.
  EXPECT_FALSE(host::build_context().config.update_key_configured());
}

}  // namespace
