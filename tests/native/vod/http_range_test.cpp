#include "vod/http_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct StartCase {
  std::string value;
  std::optional<std::uint64_t> start;
};

TEST(RangeRequestStart, ReadsOnlyASingleRangeWithADecimalStart) {
  const StartCase cases[] = {
      {"bytes=0-", 0},
      {"  bytes=0-\t", 0},
      {"bytes=100-200", 100},
      {"bytes=+5-", 5},
      {"bytes=5-abc", 5},
      {"bytes=18446744073709551615-", 18446744073709551615ull},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=99999999999999999999-", std::nullopt},
      {"bytes=-500", std::nullopt},
      {"bytes=0-99,200-299", std::nullopt},
      {"Bytes=0-", std::nullopt},
      {"bytes =0-", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=12", std::nullopt},
      {"bytes=+-", std::nullopt},
      {"bytes=1a-", std::nullopt},
      {"bytes= 1-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_range::range_request_start(c.value), c.start) << '"' << c.value << '"';
  }
}

struct CorruptCase {
  int status;
  std::optional<std::string> content_range;
  std::uint64_t asked;
  bool corrupted;
};

TEST(RangedResponseIsCorrupted, A206MustStartWhereItWasAsked) {
  const CorruptCase cases[] = {
      {200, std::nullopt, 0, false},
      {200, "bytes 5-9/10", 0, false},
      {416, "bytes */1000", 0, false},
      {206, std::nullopt, 0, true},
      {206, "bytes 100-199/1000", 100, false},
      {206, "bytes 100-199/1000", 0, true},
      {206, "bytes 0-999/*", 0, false},
      {206, "  bytes 0-999/1000\t", 0, false},
      {206, "bytes */1000", 0, true},
      {206, "bytes 0-999", 0, true},
      {206, "bytes=0-999/1000", 0, true},
      {206, "Bytes 0-999/1000", 0, true},
      {206, "bytes  0-999/1000", 0, true},
      {206, "bytes 0/1000-", 0, true},
      {206, "bytes +7-9/10", 7, false},
      {206, "bytes 18446744073709551616-1/2", 0, true},
      {206, "bytes 0-9/10\x01", 0, true},
      {206, "bytes 0-9/\xc3\xa9" "10", 0, true},
      {206, "", 0, true},
  };
  for (const auto& c : cases) {
    http_range::Headers headers = {{"Content-Type", "video/x-matroska"}};
    if (c.content_range) headers.emplace_back("content-RANGE", *c.content_range);
    EXPECT_EQ(http_range::ranged_response_is_corrupted(c.status, headers, c.asked), c.corrupted)
        << c.status << " " << c.content_range.value_or("(none)") << " asked " << c.asked;
  }
}

TEST(HttpRange, ResponseHeadLinesAfterRedirectsAndInterimAnswers) {
  int status = 0;
  http_range::Headers headers;
  const char* lines[] = {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n",
                         "Location: /next\r\n", "\r\n", "HTTP/2 206\r\n", "content-range:\tbytes 5-9/10\r\n",
                         "X-Odd-Line\r\n", "Accept-Ranges: bytes\n"};
  std::vector<bool> ends;
  for (const char* l : lines) ends.push_back(http_range::read_head_line(l, status, headers));
  EXPECT_EQ(ends, (std::vector<bool>{false, true, false, false, true, false, false, false, false}));
  EXPECT_EQ(status, 206);
  EXPECT_EQ(headers, (http_range::Headers{{"content-range", "bytes 5-9/10"}, {"Accept-Ranges", "bytes"}}));
  EXPECT_TRUE(http_range::read_head_line("", status, headers));
  http_range::read_head_line("HTTP/1.1 200 OK", status, headers);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(headers.empty()) << "a new head starts without the last one's headers";
}

}  // namespace
