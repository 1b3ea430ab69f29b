#include "app/redact.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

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

}  // namespace
