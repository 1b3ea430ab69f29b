/*
 * Checks both directions of the bridge between page and program. Incoming text goes through
 * parse_bridge_message, which must reject whatever lacks the exact token or a usable command, and
 * must turn odd arguments into an empty object. Outgoing events go through event_script;
 * call_arguments reads the generated call back as JSON, so the tests compare values instead of
 * quoting details.
 */
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::parse_bridge_message;
using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, SignedMessageIsValid) {
  const auto m =
      parse_bridge_message(json{{"token", kToken}, {"cmd", "warmup_ack"}, {"args", {{"jobId", "j"}}}}.dump(), kToken);
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.cmd, "warmup_ack");
  EXPECT_EQ(m.args, (json{{"jobId", "j"}}));
}

TEST(BridgeMessage, UnsignedOrMalformedIsInvalid) {
  // Differs from the real token in its last character alone, so neither the length nor a common
  // beginning can decide. The rows with 33 and 31 characters cover a token that merely contains
  // the other or is cut short.
  std::string same_length = kToken;
  same_length.back() = 'e';
  const std::string messages[] = {
      json{{"token", "nope"}, {"cmd", "warmup_ack"}}.dump(),
      json{{"token", same_length}, {"cmd", "warmup_ack"}}.dump(),
      json{{"token", kToken + "0"}, {"cmd", "warmup_ack"}}.dump(),
      json{{"token", kToken.substr(0, 31)}, {"cmd", "warmup_ack"}}.dump(),
      json{{"token", ""}, {"cmd", "warmup_ack"}}.dump(),
      json{{"token", 12345}, {"cmd", "warmup_ack"}}.dump(),
      json{{"cmd", "warmup_ack"}}.dump(),
      json{{"token", kToken}}.dump(),
      json{{"token", kToken}, {"cmd", ""}}.dump(),
      json{{"token", kToken}, {"cmd", 7}}.dump(),
      json::array({kToken, "warmup_ack"}).dump(),
      json(kToken).dump(),
      "null",
      "",
      "{\"token\":\"" + kToken + "\",\"cmd\":\"warmup_ack\"",  // truncated
      "not json",
  };
  for (const auto& text : messages) EXPECT_FALSE(parse_bridge_message(text, kToken).valid) << text;
}

// With no token set, an empty or absent one in the message would compare equal. Such a message
// must still be refused.
TEST(BridgeMessage, EmptyExpectedTokenAcceptsNothing) {
  EXPECT_FALSE(parse_bridge_message(json{{"token", ""}, {"cmd", "warmup_ack"}}.dump(), "").valid);
  EXPECT_FALSE(parse_bridge_message(json{{"cmd", "warmup_ack"}}.dump(), "").valid);
}

TEST(BridgeMessage, ArgsThatAreNotAnObjectBecomeEmpty) {
  for (const json& args : {json(), json::array({1}), json("x"), json(3)}) {
    json msg{{"token", kToken}, {"cmd", "warmup_ack"}};
    // The null entry stands for a message without args; the others send a value of the wrong type.
    if (!args.is_null()) msg["args"] = args;
    const auto m = parse_bridge_message(msg.dump(), kToken);
    EXPECT_TRUE(m.valid) << msg;
    EXPECT_EQ(m.args, json::object()) << msg;
  }
}

// The argument list of the generated call, read back as JSON.
json call_arguments(const std::string& script) {
  // The outermost parentheses are taken, so those inside the payload's strings do no harm.
  // Brackets around the rest make it a JSON array.
  auto open = script.find('(');
  auto close = script.rfind(')');
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  return json::parse("[" + script.substr(open + 1, close - open - 1) + "]");
}

TEST(EventScript, EventAndPayloadAreJsonLiterals) {
  // Holds what could end a string literal or a script element early: quotes, a closing tag, a
  // final backslash, and U+2028 and U+2029, which older JavaScript treats as line breaks.
  const std::string hostile = "</script><script>alert(1)</script>\"); evil(\"\xe2\x80\xa8\xe2\x80\xa9\\";
  const json payload{{"text", hostile}, {"n", 1}, {"list", json::array({true, nullptr})}};
  const std::string event = "xt:\"event\"\xe2\x80\xa8";
  const std::string script = app::event_script(kToken, event, payload);

  // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
  // pass.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << "non-ASCII byte in the script";
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\u2029"), std::string::npos);
  EXPECT_EQ(script.find("alert(1)</script>\");"), std::string::npos) << "a raw quote ends the literal";
  EXPECT_EQ(script.substr(script.size() - 2), ");");

  const json args = call_arguments(script);
  ASSERT_EQ(args.size(), 3u) << script;
  EXPECT_EQ(args[0], kToken);
  EXPECT_EQ(args[1], event);
  EXPECT_EQ(args[2], payload);
}

TEST(EventScript, InvalidUtf8InThePayloadIsReplaced) {
  // The literal is split because \xff followed directly by b would be read as one longer hex
  // escape. The bad byte comes back as U+FFFD, the three bytes ef bf bd.
  const std::string script = app::event_script(kToken, "xt:e",
                                               json{{"s",
                                                     "a\xff"
                                                     "b"}});
  const json args = call_arguments(script);
  EXPECT_EQ(args[2], (json{{"s",
                            "a\xef\xbf\xbd"
                            "b"}}));
}

}  // namespace
