#include "app/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, CaseRulesAreAsciiOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Authorization", "authorization", true},
           {"X-XT-KEY", "x-xt-key", true},
           {"", "", true},
           {"location", "locations", false},
           {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are not letters
           {"@", "`", false},
           {"\xc4\xb0", "i", false},           // U+0130 is not an ASCII letter
           {"\xc3\x84", "\xc3\xa4", false},    // nor are Ä and ä bytewise
       }) {
    EXPECT_EQ(app::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(app::iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(app::ascii_lower("HTTP://Example.COM/\xc3\x84[Z]"), "http://example.com/\xc3\x84[z]");
}

TEST(Text, StartsWithLower) {
  struct Case {
    std::string_view s, prefix;
    bool starts;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<!DOCTYPE html>", "<!doctype", true},
           {"<!doctype", "<!doctype", true},
           {"<!DOC", "<!doctype", false},
           {"TAMO://localhost/", "tamo://", true},
           {"x", "", true},
           {"<?XML", "<?xml", true},
           {"<?xmL", "<?xmm", false},
       })
    EXPECT_EQ(app::starts_with_lower(c.s, c.prefix), c.starts) << c.s << " / " << c.prefix;
}

TEST(Text, Base64) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(app::base64_decode(app::base64_encode(all)), all);
  EXPECT_EQ(app::base64_encode(""), "");
  EXPECT_EQ(app::base64_decode(""), "");
  EXPECT_EQ(app::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(app::base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(app::base64_decode("aGVs\nbG8="), "hello");  // line breaks are skipped
  EXPECT_EQ(app::base64_encode(std::string("\0\0", 2)), "AAA=");
  EXPECT_EQ(app::base64_decode("AAA="), std::string("\0\0", 2));
}

}  // namespace
