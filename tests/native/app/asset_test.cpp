// The asset protocol's answers: scope, ranges and their cut, failures.
#include "app/asset.hpp"
#include "app/scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary tree with files inside the allowed folder, in a hidden folder
// below it and outside it. The scope allows only what lies under Downloads.
class Asset : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/tamo-asset-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    fs::create_directories(root_ / "Downloads" / ".hidden");
    fs::create_directories(root_ / "outside");
    write(root_ / "Downloads" / "a.bin", 1000);
    write(root_ / "Downloads" / "big.mp4", 5000000);
    write(root_ / "Downloads" / ".hidden" / "b.bin", 10);
    write(root_ / "outside" / "c.bin", 10);
    scope_.allow.push_back({{"path", "$DOWNLOAD/**"}});
    vars_["$DOWNLOAD"] = root_ / "Downloads";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Byte i holds i % 251, so content reveals its offset. The period is not 256, so a read that is
  // off by a multiple of 256 is still noticed, unless it is also a multiple of 251.
  static void write(const fs::path& p, size_t n) {
    std::ofstream out(p, std::ios::binary);
    for (size_t i = 0; i < n; ++i) out.put(static_cast<char>(i % 251));
  }

  // Origin and boundary are fixed, so headers and multipart bodies can be compared literally. The
  // scope decision is passed in as a callback over this fixture's rules.
  app::AssetResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt) {
    return app::serve_asset(
        p.string(), range, [this](const fs::path& c) { return app::path_in_scope(scope_, vars_, c); },
        "tamo://localhost", "BOUNDARY");
  }
  // A map keeps the first of two headers with the same name, and lookups are case-sensitive.
  static std::map<std::string, std::string> headers(const app::AssetResponse& r) {
    return {r.headers.begin(), r.headers.end()};
  }

  fs::path root_;
  app::ScopeValues scope_;
  app::PathVars vars_;
};

TEST_F(Asset, WholeFileStreams) {
  auto r = get(root_ / "Downloads" / "a.bin");
  EXPECT_EQ(r.status, 200);
  // Without a range the answer is marked for streaming, so the size is checked through length and
  // not through the body.
  ASSERT_TRUE(r.stream_file);
  EXPECT_EQ(r.length, 1000u);
  EXPECT_EQ(headers(r).at("Access-Control-Allow-Origin"), "tamo://localhost");
}

TEST_F(Asset, SingleRanges) {
  struct Case {
    const char* file;
    const char* range;
    int status;
    const char* content_range;
    size_t body;
  };
  // Ends are inclusive. On 1000 bytes, "-10" means the last ten, 990-999, and an end of 5000 is
  // clipped to 999. An open range on the big file is cut to 1024000 bytes, so it ends at 1023999,
  // while the explicit 1000000 bytes stay below the cut. Offset 1000 is one past the last byte,
  // hence 416.
  const Case cases[] = {
      {"a.bin", "bytes=0-99", 206, "bytes 0-99/1000", 100},
      {"a.bin", "bytes=900-", 206, "bytes 900-999/1000", 100},
      {"a.bin", "bytes=-10", 206, "bytes 990-999/1000", 10},
      {"a.bin", "bytes=990-5000", 206, "bytes 990-999/1000", 10},
      {"big.mp4", "bytes=0-", 206, "bytes 0-1023999/5000000", 1024000},
      {"big.mp4", "bytes=4000000-4999999", 206, "bytes 4000000-4999999/5000000", 1000000},
      {"a.bin", "bytes=1000-", 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    auto r = get(root_ / "Downloads" / c.file, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    // Indexing yields an empty string for a missing header, so the comparison fails with its
    // message where at() would throw.
    EXPECT_EQ(headers(r)["Content-Range"], c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.body.size(), c.body) << c.range;
    }
  }
}

TEST_F(Asset, RangeBytesAreTheFilesBytes) {
  auto r = get(root_ / "Downloads" / "a.bin", "bytes=500-503");
  ASSERT_EQ(r.body.size(), 4u);
  // The four bytes cross the pattern's wrap: 249, 250, 0, 1.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(r.body[i]), (500 + i) % 251);
}

TEST_F(Asset, MultipleRangesComeAsMultipart) {
  auto r = get(root_ / "Downloads" / "a.bin", "bytes=0-1, 10-12");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(headers(r).at("Content-Type"), "multipart/byteranges; boundary=BOUNDARY");
  EXPECT_NE(r.body.find("--BOUNDARY\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/1000\r\n\r\n"),
            std::string::npos);
  // Offsets 10 to 12 hold their own values, 0a 0b 0c. The final delimiter carries the two trailing
  // dashes that end a multipart body.
  EXPECT_NE(r.body.find("Content-Range: bytes 10-12/1000\r\n\r\n\x0a\x0b\x0c\r\n--BOUNDARY--\r\n"), std::string::npos);
}

// A header listing more ranges than the cap is answered with its first satisfiable range
// alone; up to the cap the parts come as one multipart body. The body stays bounded either way.
TEST_F(Asset, ManyRangesAreAnsweredBounded) {
  // ranges(3, "0-") gives "bytes=0-,0-,0-".
  auto ranges = [](size_t n, const std::string& spec) {
    std::string h = "bytes=";
    for (size_t i = 0; i < n; ++i) h += (i ? "," : "") + spec;
    return h;
  };
  struct Case {
    const char* file;
    std::string range;
    size_t parts;               // 1: a single-part answer
    const char* content_range;  // of a single-part answer
    size_t max_body;
  };
  const size_t cap = app::kAssetMaxRanges;
  // For a single part max_body is the exact size; for multipart it is a bound that leaves 200
  // bytes per part for its headers and 100 for the end. In the mixed case substr(6) drops the
  // second "bytes=", which makes one header of cap + 1 ranges whose first starts beyond the file.
  const Case cases[] = {
      {"big.mp4", ranges(400, "0-"), 1, "bytes 0-1023999/5000000", 1024000},
      {"big.mp4", ranges(cap + 1, "0-"), 1, "bytes 0-1023999/5000000", 1024000},
      {"big.mp4", ranges(cap, "0-"), cap, nullptr, cap * (1024000 + 200) + 100},
      {"a.bin", ranges(1, "5000-") + "," + ranges(cap, "5-9").substr(6), 1, "bytes 5-9/1000", 5},  // the first that fits
      {"a.bin", ranges(1000, "1000-"), 0, nullptr, 0},                         // none fits: 416
  };
  for (const auto& c : cases) {
    auto r = get(root_ / "Downloads" / c.file, c.range);
    const std::string what = std::string(c.file) + " " + c.range.substr(0, 40);
    if (c.parts == 0) {
      EXPECT_EQ(r.status, 416) << what;
      continue;
    }
    EXPECT_EQ(r.status, 206) << what;
    EXPECT_LE(r.body.size(), c.max_body) << what;
    EXPECT_EQ(r.length, r.body.size()) << what;
    // Only single-part cases have a content_range; it is null in the others and must not be
    // compared there.
    if (c.parts == 1) {
      EXPECT_EQ(headers(r)["Content-Range"], c.content_range) << what;
      EXPECT_EQ(r.body.size(), c.max_body) << what;
    } else {
      size_t n = 0;
      // Every requested range is the same, so counting this one header counts the parts. Moving on
      // by one keeps find from returning the same match.
      for (size_t at = 0; (at = r.body.find("Content-Range: bytes 0-1023999/5000000", at)) != std::string::npos; ++at) ++n;
      EXPECT_EQ(n, c.parts) << what;
    }
  }
}

TEST_F(Asset, RefusalsAndFailures) {
  // The link's own path lies inside Downloads but its target does not, so a check on the path text
  // alone would let it through.
  fs::create_directory_symlink(root_ / "outside", root_ / "Downloads" / "link");
  EXPECT_EQ(get(root_ / "Downloads" / ".hidden" / "b.bin").status, 403);
  EXPECT_EQ(get(root_ / "outside" / "c.bin").status, 403);
  EXPECT_EQ(get(root_ / "Downloads" / ".." / "outside" / "c.bin").status, 403);
  EXPECT_EQ(get(root_ / "Downloads" / "link" / "c.bin").status, 403);
  EXPECT_EQ(get("relative.bin").status, 403);
  EXPECT_EQ(get(root_ / "Downloads" / "missing.bin").status, 404);
  EXPECT_EQ(get(root_ / "Downloads").status, 403);  // "$DOWNLOAD/**" lies below the folder, not on it
  fs::create_directory(root_ / "Downloads" / "sub");
  EXPECT_EQ(get(root_ / "Downloads" / "sub").status, 404);  // a folder is no file
}

TEST(AssetUri, PathComesPercentDecoded) {
  // The slash after the host is a separator, not part of the path; query and fragment are dropped.
  // A different host or scheme yields an empty path.
  EXPECT_EQ(app::asset_path_from_uri("tamo-asset://localhost/%2Fhome%2Fu%2Fa%20b.mp4?x#y", "tamo-asset"), "/home/u/a b.mp4");
  EXPECT_EQ(app::asset_path_from_uri("tamo-asset://localhost//home/u/a.mp4", "tamo-asset"), "/home/u/a.mp4");
  EXPECT_EQ(app::asset_path_from_uri("tamo-asset://evil/%2Fetc%2Fpasswd", "tamo-asset"), "");
  EXPECT_EQ(app::asset_path_from_uri("tamo://localhost/%2Fetc", "tamo-asset"), "");
}

TEST(AssetRange, MalformedHeadersAreIgnored) {
  for (const char* h : {"", "items=0-1", "bytes=a-b", "bytes=5-1", "bytes=", "bytes=1"})
    EXPECT_EQ(app::parse_range(h, 100).kind, app::RangeRequest::Whole) << h;
  // Well formed, but an empty file has no byte 0, so this is unsatisfiable and not ignored like
  // the headers above.
  EXPECT_EQ(app::parse_range("bytes=0-0", 0).kind, app::RangeRequest::Unsatisfiable);
}

}  // namespace
