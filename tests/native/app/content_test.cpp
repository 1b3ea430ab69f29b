#include "app/content.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace std::string_literals;
using app::ContentTable;
using app::lookup_content;

constexpr const char* kOrigin = "tamo://localhost";

const std::map<std::string, std::string>& fixture_files() {
  // The entries with zero bytes need the s suffix. As plain literals they would be cut at the
  // first zero, which would leave the favicon entry empty because its first byte is zero.
  static const std::map<std::string, std::string> files{
      {"/index.html", "<!doctype html><title>home</title>"},
      // No leading markup and an invalid byte: the type comes from the route, the byte is replaced.
      {"/movies/index.html", "movies \xff page"},
      {"/movies/detail/index.html", "<!DOCTYPE html><title>detail</title>"},
      {"/_astro/app.js", "export const a = 1;\n"},
      {"/favicon.ico", "\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00"s},
      {"/brand/logo.png", "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s},
      {"/fonts/a.woff2", "wOF2\x00\x01\x00\x00"s},
      {"/sounds/a.wav", "RIFF\x24\x00\x00\x00WAVEfmt "s},
      {"/manifest.webmanifest", "{\"name\":\"Tamo\",\"icons\":[]}"},
      {"/icon.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
  return files;
}

ContentTable table_of(const std::map<std::string, std::string>& files) {
  std::unordered_set<std::string> paths;
  for (const auto& [p, _] : files) paths.insert(p);
  // The reader captures its own copy of the map, so the table stays usable after the caller's map
  // is gone. The path set is built from the same keys, so every listed path can be read.
  return ContentTable::from_map(
      [files](const std::string& p) -> std::optional<std::string> {
        auto it = files.find(p);
        if (it == files.end()) return std::nullopt;
        return it->second;
      },
      std::move(paths));
}

struct Route {
  std::string uri;
  std::string served;
  std::string type;
};

TEST(Content, RoutesResolveToTheirFiles) {
  const ContentTable t = table_of(fixture_files());
  // The rows also fix how an address is cut: with "?x#y" and with "#y?x" everything from the first
  // of the two marks is dropped, and %2F counts as a slash. The localhost.evil row begins with the
  // origin's text, so a bare prefix match would not be enough to turn it away.
  const Route routes[] = {
      {"tamo://localhost", "/index.html", "text/html"},
      {"tamo://localhost/", "/index.html", "text/html"},
      {"tamo://localhost/index.html", "/index.html", "text/html"},
      {"tamo://localhost/movies", "/movies/index.html", "text/html"},
      {"tamo://localhost/movies/", "/movies/index.html", "text/html"},
      {"tamo://localhost/movies?x#y", "/movies/index.html", "text/html"},
      {"tamo://localhost/movies#y?x", "/movies/index.html", "text/html"},
      {"tamo://localhost/movies/detail?id=3", "/movies/detail/index.html", "text/html"},
      {"tamo://localhost/movies%2Fdetail", "/movies/detail/index.html", "text/html"},
      {"tamo://localhost//movies", "/movies/index.html", "text/html"},
      // Unknown routes and assets fall back to the home page, never an error.
      {"tamo://localhost/series/42", "/index.html", "text/html"},
      {"tamo://localhost/_astro/x.js", "/index.html", "text/html"},
      {"https://example.com/movies", "/index.html", "text/html"},
      {"tamo://localhost.evil/movies", "/index.html", "text/html"},
      // Types from signatures, else from the extension.
      {"tamo://localhost/_astro/app.js", "/_astro/app.js", "text/javascript"},
      {"tamo://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"tamo://localhost/brand/logo.png", "/brand/logo.png", "image/png"},
      {"tamo://localhost/fonts/a.woff2", "/fonts/a.woff2", "application/font-woff"},
      {"tamo://localhost/sounds/a.wav", "/sounds/a.wav", "audio/x-wav"},
      {"tamo://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {"tamo://localhost/icon.svg", "/icon.svg", "image/svg+xml"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.uri);
    const auto res = lookup_content(t, r.uri, kOrigin);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.served_path, r.served);
    EXPECT_EQ(res.content_type, r.type);
    // The movies page holds the byte 0xff and is served changed, so it cannot equal its fixture;
    // InvalidUtf8InHtmlIsReplaced checks its body.
    if (r.served != "/movies/index.html") {
      EXPECT_EQ(*res.body, fixture_files().at(r.served));
    }
  }
}

TEST(Content, BinaryBodiesAreServedByteForByte) {
  const ContentTable t = table_of(fixture_files());
  for (const char* p : {"/favicon.ico", "/brand/logo.png", "/fonts/a.woff2", "/sounds/a.wav"}) {
    const auto res = lookup_content(t, std::string(kOrigin) + p, kOrigin);
    EXPECT_EQ(*res.body, fixture_files().at(p)) << p;
  }
}

TEST(Content, InvalidUtf8InHtmlIsReplaced) {
  const ContentTable t = table_of(fixture_files());
  const auto res = lookup_content(t, "tamo://localhost/movies", kOrigin);
  // 0xff never occurs in UTF-8. It becomes U+FFFD, which is the three bytes ef bf bd, so the
  // 13-byte fixture is served as 15 bytes.
  EXPECT_EQ(*res.body, "movies \xef\xbf\xbd page");
}

TEST(Content, NoHomePageIsAServerError) {
  // auto makes a copy here, so the erase leaves the static map shared by the other tests whole.
  auto files = fixture_files();
  files.erase("/index.html");
  const ContentTable t = table_of(files);
  for (const char* uri : {"tamo://localhost/", "tamo://localhost/nothing-here"}) {
    SCOPED_TRACE(uri);
    const auto res = lookup_content(t, uri, kOrigin);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.content_type, "text/plain");
    EXPECT_TRUE(res.served_path.empty());
  }
  // Files that exist are still served.
  EXPECT_EQ(lookup_content(t, "tamo://localhost/movies", kOrigin).status, 200);
}

TEST(Content, EmbeddedTableHasTheHomePage) {
  const ContentTable t = ContentTable::from_resources("/web");
  ASSERT_TRUE(t.contains("/index.html"));
  const auto home = t.read("/index.html");
  ASSERT_TRUE(home);
  EXPECT_NE(home->find("Tamo VURU App"), std::string::npos);

  const auto res = lookup_content(t, "tamo://localhost/", kOrigin);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html");
  // Equality with the raw read also shows that the UTF-8 replacement found nothing to change in
  // the real home page.
  EXPECT_EQ(*res.body, *home);
}

}  // namespace

namespace {

// The static artwork of the real page set comes out with the types the pages link it by.
TEST(Content, EmbeddedArtworkTypes) {
  const ContentTable t = ContentTable::from_resources("/web");
  const std::pair<const char*, const char*> files[] = {
      {"tamo://localhost/favicon.ico", "image/vnd.microsoft.icon"},
      {"tamo://localhost/favicon-32.png", "image/png"},
      {"tamo://localhost/brand/tamo-logo.png", "image/png"},
      {"tamo://localhost/brand/tamo-emblem.png", "image/png"},
      {"tamo://localhost/icons/icon-512.png", "image/png"},
      {"tamo://localhost/manifest.webmanifest", "text/html"},
  };
  for (auto [uri, type] : files) {
    const auto r = lookup_content(t, uri, kOrigin);
    // The origin is 16 characters long, so substr(16) leaves the path, such as /favicon.ico. This
    // check matters for the manifest: its type is text/html, the same as a fallback to the home
    // page would give.
    EXPECT_EQ(r.served_path, std::string(uri).substr(16)) << uri;
    EXPECT_EQ(r.content_type, type) << uri;
  }
  const auto manifest = nlohmann::json::parse(*t.read("/manifest.webmanifest"));
  EXPECT_EQ(manifest.at("name"), "Tamo VURU App");
  EXPECT_EQ(manifest.at("icons").at(1).at("sizes"), "512x512");
}

// The first packaging icon is the window icon: 32 by 32 RGBA, 4096 bytes of pixels.
TEST(Content, WindowIconIs32By32Rgba) {
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/app/icons/32x32.png", nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // 32 rows of 32 pixels at 4 bytes each make 4096, which also means that the rows carry no
  // padding.
  EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);
  // gdk_pixbuf_new_from_resource hands its caller a reference, which is given back here.
  g_object_unref(icon);
}

}  // namespace

namespace {

// A file is inflated once: later requests get the kept bytes, not a new read.
TEST(Content, AFileIsReadOnceAndKept) {
  // The counter is shared through a pointer, so the test sees the reads even if the reader
  // function is copied; an int captured by value would count inside the copy.
  auto reads = std::make_shared<int>(0);
  const ContentTable t = ContentTable::from_map(
      [reads](const std::string& p) -> std::optional<std::string> {
        ++*reads;
        return p == "/index.html" ? std::optional<std::string>("<html>home \xff</html>") : std::nullopt;
      },
      {"/index.html"});
  const auto first = lookup_content(t, "tamo://localhost/", kOrigin);
  // /anything is not in the table and falls back to the home page, so two different addresses end
  // at the same file.
  const auto again = lookup_content(t, "tamo://localhost/anything", kOrigin);
  EXPECT_EQ(*reads, 1);
  // The same pointer means that the second reply shares the string of the first, with the invalid
  // byte already replaced, instead of converting it again.
  EXPECT_EQ(first.body.get(), again.body.get());
  EXPECT_EQ(*again.body, "<html>home \xef\xbf\xbd</html>");
}

}  // namespace
