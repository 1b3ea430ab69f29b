/*
 * Checks both directions of the page bridge. Incoming messages count only with the expected token
 * and a JSON object that names a command. Outgoing events become a script whose single argument is
 * a string literal, which the tests read back to prove that nothing was lost or broke out of it.
 */
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::parse_bridge_message;
using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, SignedMessageIsValid) {
  const auto m = parse_bridge_message(kToken, json{{"cmd", "warmup_ack"}, {"args", {{"jobId", "j"}}}}.dump(), kToken);
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.cmd, "warmup_ack");
  EXPECT_EQ(m.args, (json{{"jobId", "j"}}));
}

TEST(BridgeMessage, UnsignedOrMalformedIsInvalid) {
  // Differs from the real token only in its last character, so a comparison of length or of a
  // prefix would accept it.
  std::string same_length = kToken;
  same_length.back() = 'e';
  const std::string call = json{{"cmd", "warmup_ack"}}.dump();
  const std::pair<std::string, std::string> messages[] = {
      {"nope", call},
      {same_length, call},
      {kToken + "0", call},
      {kToken.substr(0, 31), call},
      {"", call},
      {kToken, json{{"args", json::object()}}.dump()},
      {kToken, json{{"cmd", ""}}.dump()},
      {kToken, json{{"cmd", 7}}.dump()},
      {kToken, json::array({"warmup_ack"}).dump()},
      {kToken, json("warmup_ack").dump()},
      {kToken, "null"},
      {kToken, ""},
      {kToken, "{\"cmd\":\"warmup_ack\""},  // truncated
      {kToken, "not json"},
  };
  for (const auto& [token, body] : messages)
    EXPECT_FALSE(parse_bridge_message(token, body, kToken).valid) << token << " " << body;
}

TEST(BridgeMessage, EmptyExpectedTokenAcceptsNothing) {
  // The two tokens are equal here, so equality alone must not be enough when no token is set.
  EXPECT_FALSE(parse_bridge_message("", json{{"cmd", "warmup_ack"}}.dump(), "").valid);
}

TEST(BridgeMessage, ArgsThatAreNotAnObjectBecomeEmpty) {
  for (const json& args : {json(), json::array({1}), json("x"), json(3)}) {
    json msg{{"cmd", "warmup_ack"}};
    // Null stands for leaving the key out, which covers a message without any args.
    if (!args.is_null()) msg["args"] = args;
    const auto m = parse_bridge_message(kToken, msg.dump(), kToken);
    EXPECT_TRUE(m.valid) << msg;
    EXPECT_EQ(m.args, json::object()) << msg;
  }
}

// The argument of the generated call, read back: one JS string holding the JSON text
// [event, payload].
json delivered(const std::string& script) {
  // The payload may contain parentheses itself, so the call is bounded by the first opening and
  // the last closing one.
  auto open = script.find('(');
  auto close = script.rfind(')');
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  // Brackets turn the argument list into a JSON array, which also shows how many arguments there
  // are. The string inside is then parsed a second time.
  const json args = json::parse("[" + script.substr(open + 1, close - open - 1) + "]");
  EXPECT_EQ(args.size(), 1u) << script;
  EXPECT_TRUE(args[0].is_string()) << script;
  return json::parse(args[0].get<std::string>());
}

TEST(EventScript, EventAndPayloadTravelAsOneStringLiteral) {
  // Mixes a closing script tag, quotes, the separators U+2028 and U+2029, and a final backslash
  // that would escape the closing quote if copied raw.
  const std::string hostile = "</script><script>alert(1)</script>\"); evil(\"\xe2\x80\xa8\xe2\x80\xa9\\";
  const json payload{{"text", hostile}, {"n", 1}, {"list", json::array({true, nullptr})}};
  const std::string event = "xt:\"event\"\xe2\x80\xa8";
  const std::string script = app::event_script(event, payload);

  for (unsigned char c : script) EXPECT_LT(c, 0x80) << "non-ASCII byte in the script";
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\u2029"), std::string::npos);
  EXPECT_EQ(script.find("alert(1)</script>\");"), std::string::npos) << "a raw quote ends the literal";
  EXPECT_EQ(script.rfind("window.__XT_BRIDGE__", 0), 0u) << "delivered in the bridge's world only";
  EXPECT_EQ(script.substr(script.size() - 2), ");");

  EXPECT_EQ(delivered(script), json::array({event, payload}));
}

TEST(EventScript, InvalidUtf8InThePayloadIsReplaced) {
  // The literal is split because "\xffb" would be read as one hex escape. The lone ff byte must
  // come back as U+FFFD, encoded ef bf bd.
  const std::string script = app::event_script("xt:e", json{{"s",
                                                             "a\xff"
                                                             "b"}});
  EXPECT_EQ(delivered(script)[1], (json{{"s",
                                         "a\xef\xbf\xbd"
                                         "b"}}));
}

}  // namespace
