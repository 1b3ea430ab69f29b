#include "vod/proxy_rules.hpp"

#include <gtest/gtest.h>

namespace {

using vod_proxy::LocalRange;
using Kind = vod_proxy::LocalRange::Kind;

TEST(ParseSingleRange, LocalFileOfAThousandBytes) {
  struct Case {
    const char* value;
    LocalRange range;
  };
  const Case cases[] = {
      {"bytes=-200", {Kind::Range, 800, 999}},
      {"bytes=-5000", {Kind::Range, 0, 999}},
      {"bytes=-0", {}},
      {"bytes=1000-", {Kind::Unsatisfiable}},
      {"bytes=1000-2000", {Kind::Unsatisfiable}},
      {"bytes=0-99,200-299", {Kind::Unsatisfiable}},
      {"bytes=500-400", {}},
      {"bytes=0-5000", {Kind::Range, 0, 999}},
      {"bytes=0-", {Kind::Range, 0, 999}},
      {" bytes=+10-+19 ", {Kind::Range, 10, 19}},
      {"bytes=999-999", {Kind::Range, 999, 999}},
      {"bytes=5-x", {}},
      {"bytes=x-5", {}},
      {"bytes=5", {}},
      {"Bytes=0-1", {}},
      {"items=0-1", {}},
      {"bytes=99999999999999999999-", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vod_proxy::parse_single_range(c.value, 1000), c.range) << c.value;
}

TEST(ContentTypeForPath, ByTheExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"/m/a.mkv", "video/x-matroska"}, {"/m/a.MKV", "video/x-matroska"}, {"/m/a.webm", "video/webm"},
      {"/m/a.mp4", "video/mp4"},        {"/m/a.M4v", "video/mp4"},        {"/m/a.mov", "video/quicktime"},
      {"/m/a.avi", "video/x-msvideo"},  {"/m/a.ts", "video/mp2t"},        {"/m/a.flac", "application/octet-stream"},
      {"/m/a", "application/octet-stream"}, {"/m/a.txt", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(vod_proxy::content_type_for_path(path), type) << path;
}

TEST(ExtractExtension, LastSegmentAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"/movie/1/2/movie.MKV", ".MKV"}, {"/a.b/file", ""}, {"/dir/", ""}, {"/x.", ""},
      {"/x.tar.gz", ".gz"},            {"", ""},          {"/.hidden", ".hidden"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(vod_proxy::extract_extension(path), ext) << path;
}

TEST(IsLocalFilePathAllowed, MediaExtensionInsideARootByComponents) {
  const std::vector<std::filesystem::path> roots = {"/home/a", "/media/films/"};
  const std::pair<const char*, bool> cases[] = {
      {"/home/a/x.mkv", true},   {"/home/a/sub/x.MKV", true}, {"/home/ab/x.mkv", false},
      {"/home/a/x.txt", false},  {"/home/a", false},          {"/media/films/y.ogg", true},
      {"/media/filmsx/y.ogg", false}, {"/etc/x.mkv", false},  {"/home/a/x", false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(vod_proxy::is_local_file_path_allowed(path, roots), allowed) << path;
}

}  // namespace
