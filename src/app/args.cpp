/*
 * Converts the JSON arguments of a command into C++ values and words the error when one does not
 * fit. The Decode specialisations check the JSON type first and throw std::invalid_argument, so a
 * string holding digits is not taken as a number. Args looks values up by key and builds errors
 * that name the command and key; it returns them, leaving the throw to the caller.
 */
#include "app/args.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace app {

// Floats go through dump to keep their JSON spelling, so 1.0 does not read like an integer;
// strings gain quotes and escapes the same way.
std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

namespace {
[[noreturn]] void type_error(const json& v, std::string_view expected) {
  throw std::invalid_argument(fmt::format("invalid type: {}, expected {}", describe_json(v), expected));
}

// For uint32_t, 4294967295 passes and 4294967296 is out of range, while 1.0 is stored as a float
// and is a type error. Without the sign test, -1 would convert to 18446744073709551615 and pass as
// a uint64_t.
template <typename U>
U unsigned_from(const json& v, std::string_view name) {
  // Parsed non-negative integers are stored unsigned, but values built in code keep signed
  // storage, so only the sign decides.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0)
    throw std::invalid_argument(fmt::format("invalid value: integer `{}`, expected {}", v.get<int64_t>(), name));
  if (v.is_number_integer()) {
    auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<U>::max())
      throw std::invalid_argument(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return static_cast<U>(n);
  }
  type_error(v, name);
}
}  // namespace

std::string Decode<std::string>::from(const json& v) {
  if (!v.is_string()) type_error(v, "a string");
  return v.get<std::string>();
}

bool Decode<bool>::from(const json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}

uint32_t Decode<uint32_t>::from(const json& v) { return unsigned_from<uint32_t>(v, "u32"); }
uint64_t Decode<uint64_t>::from(const json& v) { return unsigned_from<uint64_t>(v, "u64"); }

int64_t Decode<int64_t>::from(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  // Signed storage fits as it is; only unsigned values can be too large, from 9223372036854775808
  // up.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw std::invalid_argument(fmt::format("invalid value: integer `{}`, expected i64", n));
    return static_cast<int64_t>(n);
  }
  type_error(v, "i64");
}

// Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
double Decode<double>::from(const json& v) {
  if (!v.is_number()) type_error(v, "f64");
  return v.get<double>();
}

// One item of another type fails the whole list: ["a", 1] throws and names the integer.
std::vector<std::string> Decode<std::vector<std::string>>::from(const json& v) {
  if (!v.is_array()) type_error(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) type_error(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Args::Args(std::string command, json object) : command_(std::move(command)), object_(std::move(object)) {}

// A null value counts as absent, and arguments that are not an object hold no keys. The pointer
// leads into object_, so it must not outlive this Args.
const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

ArgError Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

ArgError Args::invalid(std::string_view key, std::string_view reason) const {
  return ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

}  // namespace app
