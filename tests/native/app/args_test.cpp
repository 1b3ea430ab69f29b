/*
 * Checks how command arguments are decoded by sending them through a real command table and
 * comparing the settled reply. A test body reads one key, as required or as optional, and its
 * result or failure comes back through the probe. The type table pairs both reads with the bare
 * reader, so the table-driven tests can demand that either read refuses a value with the reader's
 * own words behind a fixed prefix.
 */
#include "app/args.hpp"
#include "host/commands.hpp"

#include "reply_probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::Args;
using host::json;
using tamo_test::Settlement;

// Calls `warmup_ack` through a command table whose test body is `body`.
Settlement call(std::function<json(const Args&)> body, json args) {
  host::CommandTable t;
  t.add_sync("warmup_ack", [body](const Args& a, host::CommandContext&) { return body(a); });
  tamo_test::ReplyProbe probe;
  EXPECT_TRUE(t.dispatch("warmup_ack", std::move(args), probe.make(), {}, {}));
  // A call must settle exactly once. The settlement is returned by value, so tests can read it
  // after the table and the probe are gone.
  EXPECT_EQ(probe.seen->calls, 1);
  return *probe.seen;
}

// Compared as a whole for absent keys, null values and arguments that are not an object, so all
// three must give the page the same text.
const std::string kMissingJobId =
    "invalid args `jobId` for command `warmup_ack`: command warmup_ack missing required key jobId";
// Everything after this prefix is the reader's reason, which the tests cut out by length. It fits
// only bodies that read "kind".
const std::string kKindPrefix = "invalid args `kind` for command `warmup_ack`: ";

// One decodable type: how a body reads it from "kind", and the bare reader's verdict on a value.
struct Type {
  std::function<json(const Args&)> required;
  std::function<json(const Args&)> optional;             // null when absent
  std::function<std::string(const json&)> reader_error;  // empty when the reader accepts
};

// Instantiates all three functions from one T, so the expected reason comes from the same decoder
// as the reply under test.
template <typename T>
Type type_of() {
  return Type{
      [](const Args& a) { return json(a.required<T>("kind")); },
      [](const Args& a) {
        auto v = a.optional<T>("kind");
        // Absence turns into JSON null, which keeps it apart from decoded values such as 0, false
        // or an empty string.
        return v ? json(*v) : json();
      },
      [](const json& v) -> std::string {
        // Only std::invalid_argument counts as a refusal; another exception type escapes and fails
        // the test.
        try {
          app::Decode<T>::from(v);
          return {};
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
      },
  };
}

const std::map<std::string, Type>& types() {
  // Case tables name types by these keys, and a misspelt one makes at() throw instead of skipping
  // the case.
  static const std::map<std::string, Type> t{
      {"u32", type_of<uint32_t>()},
      {"u64", type_of<uint64_t>()},
      {"i64", type_of<int64_t>()},
      {"f64", type_of<double>()},
      {"bool", type_of<bool>()},
      {"string", type_of<std::string>()},
      {"strings", type_of<std::vector<std::string>>()},
  };
  return t;
}

TEST(Args, MissingRequiredKeyText) {
  auto seen = call([](const Args& a) { return json(a.required<std::string>("jobId")); }, json::object());
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.payload, kMissingJobId);
}

TEST(Args, WrongTypeTextCarriesTheReadersReason) {
  auto seen = call([](const Args& a) { return json(a.required<std::string>("kind")); }, json{{"kind", 5}});
  EXPECT_FALSE(seen.ok);
  ASSERT_THAT(seen.payload, ::testing::StartsWith(kKindPrefix));
  const std::string reason = seen.payload.substr(kKindPrefix.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason, types().at("string").reader_error(json(5)));
}

// A value as built in code and as parsed from page text: nlohmann stores a non-negative
// integer signed in the first case and unsigned in the second, and both must decode alike.
std::vector<json> both_forms(const json& v) { return {v, json::parse(v.dump())}; }

struct Rejected {
  const char* type;
  json value;
};

TEST(Args, WrongTypesAreRejectedNotCoerced) {
  // The large numbers sit one past a limit: 4294967296 is 2^32 and 9223372036854775808 is 2^63. A
  // cast would turn them into 0 and a negative number, and -1 into a huge unsigned value.
  const Rejected cases[] = {
      {"u32", -1},
      {"u32", 1.5},
      {"u32", "7"},
      {"u32", 4294967296ULL},
      {"u32", true},
      {"u64", -1},
      {"u64", 1.5},
      {"u64", "7"},
      {"i64", 1.5},
      {"i64", "7"},
      {"i64", 9223372036854775808ULL},
      {"f64", "1.5"},
      {"bool", "true"},
      {"bool", 1},
      {"bool", 0},
      {"string", 5},
      {"string", json::array({"a"})},
      {"strings", json::array({"a", 1})},
      {"strings", "a"},
      {"strings", json::object()},
  };
  for (const auto& c : cases) {
    const Type& t = types().at(c.type);
    for (const json& value : both_forms(c.value)) {
      SCOPED_TRACE(std::string(c.type) + " " + value.dump() + " " + value.type_name());
      EXPECT_FALSE(t.reader_error(value).empty());
      for (const auto& body : {t.required, t.optional}) {
        auto seen = call(body, json{{"jobId", "j"}, {"kind", value}});
        EXPECT_FALSE(seen.ok);
        // Has to be fatal, because substr below throws when the payload is shorter than the
        // prefix.
        ASSERT_THAT(seen.payload, ::testing::StartsWith(kKindPrefix));
        EXPECT_EQ(seen.payload.substr(kKindPrefix.size()), t.reader_error(value));
      }
    }
  }
}

struct Accepted {
  const char* type;
  json value;
  // Compared as text, so a double that came back as an integer would show: "3" is not "3.0".
  std::string result;  // the reply's JSON text
};

TEST(Args, ValidValuesDecode) {
  // Covers the far ends of the ranges that the rejected cases overstep, such as 4294967295 for u32
  // and INT64_MIN for i64.
  const Accepted cases[] = {
      {"u32", 0, "0"},
      {"u32", 4294967295ULL, "4294967295"},
      {"u64", 18446744073709551615ULL, "18446744073709551615"},
      {"i64", -5, "-5"},
      {"i64", 7, "7"},
      {"i64", INT64_MIN, "-9223372036854775808"},
      {"f64", 3, "3.0"},  // an integer is a valid double
      {"f64", -0.25, "-0.25"},
      {"bool", false, "false"},
      {"string", "", "\"\""},
      {"strings", json::array(), "[]"},
      {"strings", json::array({"a", "b"}), "[\"a\",\"b\"]"},
  };
  for (const auto& c : cases) {
    const Type& t = types().at(c.type);
    for (const json& value : both_forms(c.value)) {
      SCOPED_TRACE(std::string(c.type) + " " + value.dump() + " " + value.type_name());
      for (const auto& body : {t.required, t.optional}) {
        auto seen = call(body, json{{"kind", value}});
        EXPECT_TRUE(seen.ok) << seen.payload;
        EXPECT_EQ(seen.payload, c.result);
      }
    }
  }
}

TEST(Args, NullIsAbsentForOptionalAndMissingForRequired) {
  // The body replies with has_value(), so a successful "false" proves absence, while a decoding
  // error would settle as a failure.
  auto optional =
      call([](const Args& a) { return json(a.optional<uint32_t>("jobId").has_value()); }, json{{"jobId", nullptr}});
  EXPECT_TRUE(optional.ok);
  EXPECT_EQ(optional.payload, "false");

  auto required = call([](const Args& a) { return json(a.required<std::string>("jobId")); }, json{{"jobId", nullptr}});
  EXPECT_FALSE(required.ok);
  EXPECT_EQ(required.payload, kMissingJobId);
}

TEST(Args, ExtraKeysAreIgnored) {
  // "jobid" holds a number: a lookup that ignored case could pick it up and refuse it as a string.
  auto seen = call([](const Args& a) { return json(a.required<std::string>("jobId")); },
                   json{{"jobId", "j1"}, {"jobid", 5}, {"extra", {{"deep", json::array({1})}}}, {"", nullptr}});
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.payload, "\"j1\"");
}

TEST(Args, NonObjectArgsBehaveAsEmpty) {
  // The string and the array contain the text "jobId", yet neither may count as having that key.
  for (const json& args : {json(), json("jobId"), json(5), json::array({"jobId", "j"}), json(true)}) {
    SCOPED_TRACE(args.dump());
    auto optional = call([](const Args& a) { return json(a.optional<std::string>("jobId").has_value()); }, args);
    EXPECT_TRUE(optional.ok);
    EXPECT_EQ(optional.payload, "false");

    auto required = call([](const Args& a) { return json(a.required<std::string>("jobId")); }, args);
    EXPECT_FALSE(required.ok);
    EXPECT_EQ(required.payload, kMissingJobId);
  }
}

}  // namespace
