/*
 * Feeds JSON reports of found stream URLs to SnifferState and checks which candidates come out,
 * which favicon is kept and which reports are refused. A session begins with advance(), whose
 * number must accompany each report; a report with another number has no effect. Within a session
 * the state remembers the URLs already sent and how many there were, so the order of calls
 * matters, and most table rows start from a fresh state. The last tests cover the timeout limits
 * and the script text that carries the generation number.
 */
#include "sniffer/sniffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using sniffer::ReportError;
using sniffer::SniffedCandidate;
using sniffer::SnifferState;

// The double braces build an object with one key, not an array.
json element(std::string url) { return {{"url", std::move(url)}}; }

// The index makes the URLs differ, so removal of repeats does not shrink the count. Another prefix
// gives a set that shares none with the first.
std::string many(size_t n, const std::string& prefix = "http://127.0.0.1/s") {
  json a = json::array();
  for (size_t i = 0; i < n; ++i) a.push_back(element(prefix + std::to_string(i) + ".m3u8"));
  return a.dump();
}

// A report whose text is exactly `bytes` long: one candidate padded with an ignored key.
std::string report_of_size(size_t bytes) {
  // The fixed parts take 44 bytes, so 262,144 needs 262,100 of padding. `bytes` must be at least
  // 44, as the unsigned subtraction below would wrap.
  const std::string head = R"([{"url":"http://127.0.0.1/a.m3u8","pad":")";
  const std::string tail = R"("}])";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// Returns the message of a refused report, or an empty string when it was accepted, so a
// comparison with a message also fails if nothing was thrown. Exceptions of other types pass
// through and fail the test.
std::string error_of(SnifferState& s, uint64_t g, const std::string& text) {
  try {
    s.report(g, text, std::nullopt);
  } catch (const ReportError& e) {
    return e.what();
  }
  return "";
}

TEST(SnifferReport, OnlyTheCurrentGenerationCounts) {
  SnifferState s;
  // The first advance() gives 1, so the loop tries 0, the number before any session, and 2, one
  // not yet handed out.
  const uint64_t g = s.advance();
  // An old (or future) generation is ignored whole, even its valid favicon and an oversized text.
  for (uint64_t other : {g - 1, g + 1}) {
    EXPECT_TRUE(s.report(other, many(3), std::string("http://127.0.0.1/icon.png")).empty());
    // This text is both over the size limit and broken JSON. An empty result instead of an error
    // shows that the generation is checked before either.
    EXPECT_TRUE(s.report(other, std::string(300000, '['), std::nullopt).empty());
  }
  EXPECT_EQ(s.take_favicon(), std::nullopt);
  EXPECT_EQ(s.report(g, many(3), std::nullopt).size(), 3u);
  s.advance();
  // The URLs are new, so it is the old generation that empties the result and not the removal of
  // repeats.
  EXPECT_TRUE(s.report(g, many(3, "http://127.0.0.1/late"), std::nullopt).empty());
}

TEST(SnifferReport, PayloadSizeBoundary) {
  SnifferState s;
  const uint64_t g = s.advance();
  ASSERT_EQ(report_of_size(262144).size(), 262144u);
  // The limit is inclusive: 262,144 bytes pass and one more is refused.
  EXPECT_EQ(s.report(g, report_of_size(262144), std::nullopt).size(), 1u);
  EXPECT_EQ(error_of(s, g, report_of_size(262145)), "OTHER:candidates payload too large");
  // Nothing of a refused report is used, not even its favicon.
  EXPECT_THROW(s.report(g, report_of_size(262145), std::string("http://127.0.0.1/f.ico")), ReportError);
  EXPECT_EQ(s.take_favicon(), std::nullopt);
}

TEST(SnifferReport, Favicon) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;
  };
  // The part before the padding is 17 bytes, which makes the whole exactly 8,192.
  const std::string long_icon = "http://127.0.0.1/" + std::string(8192 - 17, 'i');
  ASSERT_EQ(long_icon.size(), 8192u);
  // The length limit applies after trimming: the padded icon has 8,196 bytes and is stored as
  // 8,192, while 8,193 without spaces is not stored.
  const Case cases[] = {
      {"  http://127.0.0.1/favicon.ico \n", "http://127.0.0.1/favicon.ico"},
      {" \t\r\n ", std::nullopt},
      {"", std::nullopt},
      {"  " + long_icon + "  ", long_icon},
      {long_icon + "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SnifferState s;
    const uint64_t g = s.advance();
    // An empty array is a valid report, so the favicon is the only thing at work here.
    s.report(g, "[]", c.given);
    EXPECT_EQ(s.take_favicon(), c.stored) << c.given.size();
    // take_favicon leaves it stored; an unusable one leaves the earlier one.
    s.report(g, "[]", std::string(" "));
    EXPECT_EQ(s.take_favicon(), c.stored);
  }
  // A malformed report still keeps its favicon.
  SnifferState s;
  const uint64_t g = s.advance();
  // Together with the size test this fixes the order inside report(): generation, size, favicon,
  // then parsing. Moving the favicon after the parse would lose it here; moving it before the size
  // check would keep one from a refused report.
  EXPECT_THROW(s.report(g, "[{", std::string("http://127.0.0.1/i.png")), ReportError);
  EXPECT_EQ(s.take_favicon(), "http://127.0.0.1/i.png");
}

TEST(SnifferReport, MalformedReportsFailWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Elements are counted from 0, so the second one lacking its URL is reported as element 1. A
  // plain JSON parse keeps just one of two equal keys, so repeats have to be caught while reading.
  // The `referer` row shows that a null counts as the first occurrence.
  const Case cases[] = {
      {"[{", "OTHER:[json.exception.parse_error"},
      {"", "OTHER:[json.exception.parse_error"},
      {R"({"url":"http://a/x.m3u8"})", "expected an array"},
      {R"(["http://a/x.m3u8"])", "expected a candidate object at element 0"},
      {R"([{"url":"http://a/1.m3u8"},{"referer":"r"}])", "missing field `url` at element 1"},
      {R"([{"url":5}])", "expected a string for `url`"},
      {R"([{"url":"http://a/x.m3u8","userAgent":7}])", "for `userAgent` at element 0"},
      {R"([{"url":"http://a/x.m3u8","url":"http://b/y.m3u8"}])", "OTHER:duplicate field `url`"},
      {R"([{"url":"http://a/x.m3u8","referer":null,"referer":"r"}])", "OTHER:duplicate field `referer`"},
      {R"([{"url":"http://a/x.m3u8","userAgent":"a","userAgent":"b"}])", "OTHER:duplicate field `userAgent`"},
  };
  for (const auto& c : cases) {
    SnifferState s;
    const uint64_t g = s.advance();
    const std::string err = error_of(s, g, c.text);
    // Only a part is compared, because the JSON library words the rest of its parse errors.
    EXPECT_NE(err.find(c.error_part), std::string::npos) << c.text << " -> " << err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("OTHER:", 0), 0u) << err;
  }
  // Repeats of other keys, and the same key in two elements, are no error.
  SnifferState s;
  const uint64_t g = s.advance();
  // The repeated `url` inside `o` is harmless too: only the candidate's own keys are checked, not
  // those of objects nested in it.
  EXPECT_EQ(s.report(g, R"([{"url":"http://a/x.m3u8","n":1,"n":2,"o":{"url":1,"url":2}},{"url":"http://a/y.mpd"}])",
                     std::nullopt)
                .size(),
            2u);
}

TEST(SnifferReport, ElementRules) {
  const std::string k8 = std::string(8192 - 16, 'u');
  const std::string url8192 = "http://a/" + k8 + ".m3u8" + "xx";  // 8,192 bytes
  ASSERT_EQ(url8192.size(), 8192u);
  const std::string ua8192(8192, 'a');
  // An empty `sent` means that the candidate is dropped without an error; the report as a whole
  // still succeeds.
  struct Case {
    json element;
    std::optional<SniffedCandidate> sent;
  };
  // Two kinds of bad header value are treated differently. One over 8,192 bytes drops the whole
  // candidate, so 8,193 bytes of `userAgent` send nothing. One holding a carriage return, line
  // feed or NUL is only cleared, and the URL and the other header are still sent. The explicit
  // length of 3 keeps the NUL inside the string.
  const Case cases[] = {
      {{{"url", "http://a/x.m3u8"}}, SniffedCandidate{"http://a/x.m3u8", std::nullopt, std::nullopt}},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", "UA"}, {"referer", "http://a/"}},
       SniffedCandidate{"http://a/x.m3u8", "UA", "http://a/"}},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", nullptr}, {"other", 1}},
       SniffedCandidate{"http://a/x.m3u8", std::nullopt, std::nullopt}},
      // The URL is sent untrimmed when it is not blank.
      {{{"url", " http://a/x.m3u8 "}}, SniffedCandidate{" http://a/x.m3u8 ", std::nullopt, std::nullopt}},
      {{{"url", "   "}}, std::nullopt},
      {{{"url", ""}}, std::nullopt},
      {{{"url", url8192}}, SniffedCandidate{url8192, std::nullopt, std::nullopt}},
      {{{"url", url8192 + "y"}}, std::nullopt},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", ua8192}}, SniffedCandidate{"http://a/x.m3u8", ua8192, std::nullopt}},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", ua8192 + "a"}}, std::nullopt},
      {{{"url", "http://a/x.m3u8"}, {"referer", std::string(9000, 'r')}}, std::nullopt},
      // Header values that could never be sent as headers lose the value, not the candidate.
      {{{"url", "http://a/x.m3u8"}, {"userAgent", "UA\r\nX-Evil: 1"}, {"referer", "http://a/"}},
       SniffedCandidate{"http://a/x.m3u8", std::nullopt, "http://a/"}},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", "UA"}, {"referer", "http://a/\nx"}},
       SniffedCandidate{"http://a/x.m3u8", "UA", std::nullopt}},
      {{{"url", "http://a/x.m3u8"}, {"userAgent", std::string("U\0A", 3)}, {"referer", "http://a/\rx"}},
       SniffedCandidate{"http://a/x.m3u8", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Many rows use the same URL, so a shared state would suppress it as a repeat after the first
    // row.
    SnifferState s;
    const uint64_t g = s.advance();
    // dump() escapes the control characters, so the text is valid JSON and report() meets them
    // only after parsing.
    const auto sent = s.report(g, json::array({c.element}).dump(), std::nullopt);
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1u) << c.element.dump().substr(0, 80);
      EXPECT_EQ(sent[0], *c.sent) << c.element.dump().substr(0, 80);
    } else {
      EXPECT_TRUE(sent.empty()) << c.element.dump().substr(0, 80);
    }
  }
}

TEST(SnifferReport, EventPayloadNamesEveryField) {
  // A missing value becomes an explicit null, so the receiver finds the key either way.
  EXPECT_EQ(sniffer::to_json({"http://a/x.m3u8", std::nullopt, "http://a/"}),
            json({{"url", "http://a/x.m3u8"}, {"userAgent", nullptr}, {"referer", "http://a/"}}));
}

TEST(SnifferReport, FirstHundredOfAReportOnly) {
  SnifferState s;
  const uint64_t g = s.advance();
  const auto sent = s.report(g, many(150), std::nullopt);
  ASSERT_EQ(sent.size(), 100u);
  EXPECT_EQ(sent.front().url, "http://127.0.0.1/s0.m3u8");
  EXPECT_EQ(sent.back().url, "http://127.0.0.1/s99.m3u8");
  // The cut counts elements, dropped ones included: a blank first element leaves 99.
  json a = json::parse(many(150));
  // Elements 0 to 99 are looked at and element 0 is dropped, which leaves 1 to 99. Element 100
  // does not move up to fill the gap.
  a[0]["url"] = " ";
  SnifferState t;
  EXPECT_EQ(t.report(t.advance(), a.dump(), std::nullopt).size(), 99u);
}

TEST(SnifferReport, EachUrlOncePerSessionAndAtMostTwoHundred) {
  SnifferState s;
  uint64_t g = s.advance();
  // The same URL twice in one report and again in a later one is sent once.
  json twice = json::array({element("http://a/x.m3u8?t=1"), element("http://a/x.m3u8?t=1"), element("http://a/y.mpd")});
  // Three elements give two candidates, since the first two are equal.
  EXPECT_EQ(s.report(g, twice.dump(), std::nullopt).size(), 2u);
  EXPECT_TRUE(s.report(g, twice.dump(), std::nullopt).empty());
  // 198 more fill the session; a report past that sends only up to 200, later ones nothing.
  EXPECT_EQ(s.report(g, many(100, "http://a/p"), std::nullopt).size(), 100u);
  // The session has sent 2 and then 100, so 98 of these 100 bring it to 200 and the last two are
  // left out.
  EXPECT_EQ(s.report(g, many(100, "http://a/q"), std::nullopt).size(), 98u);
  EXPECT_TRUE(s.report(g, many(5, "http://a/r"), std::nullopt).empty());
  // A new session starts afresh, the old URLs included.
  g = s.advance();
  // Both the remembered URLs and the count must be cleared by advance(); if either stayed, this
  // would send nothing.
  EXPECT_EQ(s.report(g, twice.dump(), std::nullopt).size(), 2u);
}

TEST(SnifferState, GenerationsAndFavicon) {
  SnifferState s;
  // Zero means that no session has begun; advance() returns the new number, so the first session
  // is 1.
  EXPECT_EQ(s.generation(), 0u);
  EXPECT_EQ(s.advance(), 1u);
  EXPECT_EQ(s.advance(), 2u);
  EXPECT_TRUE(s.is_current(2));
  EXPECT_FALSE(s.is_current(1));
  s.set_favicon("http://a/f.ico");
  EXPECT_EQ(s.take_favicon(), "http://a/f.ico");
  // Reading does not clear the value, despite the name, so a second call gives the same icon.
  EXPECT_EQ(s.take_favicon(), "http://a/f.ico");
  // Setting nothing clears the stored icon, unlike a blank favicon in a report, which leaves the
  // earlier one.
  s.set_favicon(std::nullopt);
  EXPECT_EQ(s.take_favicon(), std::nullopt);
}

TEST(SnifferTimeout, WithinOneAndHundredTwentySeconds) {
  // Values outside the range move to the nearer end: 200 becomes 1,000 and 120,001 becomes
  // 120,000. The largest value shows why the limit must be applied while the number is still
  // unsigned: as a signed 64-bit value it would be -1 and end at the lower limit.
  const std::pair<uint64_t, long> cases[] = {{0, 1000},       {200, 1000},      {1000, 1000},
                                             {25000, 25000},  {120000, 120000}, {120001, 120000},
                                             {UINT64_MAX, 120000}};
  for (auto [asked, ms] : cases) EXPECT_EQ(sniffer::session_timeout(asked).count(), ms) << asked;
}

TEST(SnifferScript, GenerationFilledInEverywhereAndChannelNamed) {
  const std::string_view tpl = sniffer::watch_script_template();
  // Without this the later check that no placeholder is left would pass even on a template that
  // never had one.
  ASSERT_NE(tpl.find("%%GENERATION%%"), std::string_view::npos);
  // The largest 64-bit value shows that the number is written out in full and unsigned.
  const std::string s = sniffer::watch_script(18446744073709551615ull);
  EXPECT_EQ(s.find("%%GENERATION%%"), std::string::npos);
  EXPECT_NE(s.find("const generation = 18446744073709551615;"), std::string::npos);
  // The script posts to the channel the window registers.
  EXPECT_NE(s.find(std::string("handlers.") + sniffer::kReportChannel), std::string::npos);
}

}  // namespace
