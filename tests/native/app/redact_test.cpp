#include "app/log.hpp"
#include "app/redact.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The same table drives the page logger's tests, so both redactors agree case by case.
TEST(Redact, SharedTable) {
  std::ifstream in(TAMO_SOURCE_DIR "/tests/support/redaction-cases.json");
  ASSERT_TRUE(in);
  auto cases = nlohmann::json::parse(in);
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    std::string input = c["input"], expected = c["expected"];
    EXPECT_EQ(app::redact_secrets(input), expected) << c["name"];
    // Redacting twice changes nothing: page lines arrive already redacted.
    EXPECT_EQ(app::redact_secrets(expected), expected) << c["name"] << " (again)";
  }
}

// Lines of several megabytes (catalogue dumps) with many near-matches; a backtracking regex
// would recurse per character here.
TEST(Redact, LongAdversarialLines) {
  std::string line;
  for (int i = 0; i < 200000; ++i) line += "//a\"password\":\"/live/x/";
  std::string out = app::redact_secrets(line);
  EXPECT_EQ(app::redact_secrets(out), out);
  std::string plain(5'000'000, 'a');
  EXPECT_EQ(app::redact_secrets(plain), plain);
  std::string url = "http://h/live/u/p/1.ts ";
  std::string many;
  for (int i = 0; i < 100000; ++i) many += url;
  std::string masked = app::redact_secrets(many);
  EXPECT_EQ(masked.find("/u/p/"), std::string::npos);
}

// A learnt secret is masked wherever it stands, whatever its characters, in any spelling a
// log line may carry it in.
TEST(KnownSecrets, MaskedInAnyPosition) {
  app::KnownSecrets k;
  k.learn("p@ss:w/rd");
  k.learn("a\"b\\c1");
  k.learn("abcdef");
  k.learn("defghi");
  k.learn("abc");  // too short to learn
  const std::pair<const char*, const char*> cases[] = {
      {"login failed for holdout with p@ss:w/rd", "login failed for holdout with ***"},
      {"p@ss:w/rd", "***"},
      {"p@ss:w/rd at the start", "*** at the start"},
      {"xp@ss:w/rdy", "x***y"},
      {"p@ss:w/rd p@ss:w/rd", "*** ***"},
      {"p@ss:w/r", "p@ss:w/r"},
      {"url http://h/x?q=p%40ss%3Aw%2Frd&z", "url http://h/x?q=***&z"},
      {"lower hex p%40ss%3aw%2frd", "lower hex ***"},
      {"{\"note\":\"a\\\"b\\\\c1\"}", "{\"note\":\"***\"}"},
      {"xxabcdefghiyy", "xx***yy"},  // overlapping secrets make one run
      {"abcdef-defghi", "***-***"},
      {"abc abcde", "abc abcde"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(k.mask(in), out) << in;
}

TEST(KnownSecrets, LearntFromCredentialMembersAndUrls) {
  app::KnownSecrets k;
  k.learn_from(nlohmann::json::parse(R"({
    "entries": [
      {"username": "holdout", "password": "hunter22", "title": "Home"},
      {"url": "http://u:inf0pass@h.example/get.php?username=max&password=s3cr%21t&type=m3u"},
      {"licenseKey": "0123456789abcdef", "API_KEY": "k-123456"}
    ],
    "count": 12345678, "token": 98765432
  })"));
  EXPECT_EQ(k.mask("holdout hunter22 Home inf0pass s3cr!t s3cr%21t max 0123456789abcdef k-123456 12345678"),
            "holdout *** Home *** *** *** max *** *** 12345678");
}

TEST(KnownSecrets, ManySecretsStillOnePass) {
  app::KnownSecrets k;
  std::vector<std::string> secrets;
  for (int i = 0; i < 5000; ++i) secrets.push_back("pw" + std::to_string(i * 7919) + "!");
  for (const auto& s : secrets) k.learn(s);
  std::string line, expected;
  for (int i = 0; i < 5000; i += 97) {
    line += "user" + std::to_string(i) + " " + secrets[i] + "; ";
    expected += "user" + std::to_string(i) + " ***; ";
  }
  EXPECT_EQ(k.mask(line), expected);
}

// The program's own secrets reach every log line, whoever writes it.
TEST(KnownSecrets, EveryLogLineIsMasked) {
  std::vector<std::string> lines;
  app::log::set_sink([&](app::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); },
                     app::log::Level::Debug);
  app::known_secrets().learn("Unique-Pw-7f3k9");
  app::log::warn("test", "login failed for holdout with Unique-Pw-7f3k9 at http://h/get.php?password=Unique-Pw-7f3k9");
  app::log::set_sink(nullptr, app::log::Level::Warn);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "login failed for holdout with *** at http://h/get.php?password=***");
}

}  // namespace
