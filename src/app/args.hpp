#pragma once
// Strict decoding of a command's named JSON arguments. A missing key or null leaves an
// optional argument absent; a value of another type is an error, never coerced (no -1 as an
// unsigned, no 1.5 as an integer, no "true" as a boolean). Unknown keys are ignored.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app {

using json = nlohmann::json;

// The rejection text for a call whose arguments do not decode.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decoders for one JSON value; each throws std::invalid_argument with the reader's message.
template <typename T>
struct Decode;

template <>
struct Decode<std::string> {
  static std::string from(const json& v);
};
template <>
struct Decode<bool> {
  static bool from(const json& v);
};
template <>
struct Decode<uint32_t> {
  static uint32_t from(const json& v);
};
template <>
struct Decode<uint64_t> {
  static uint64_t from(const json& v);
};
template <>
struct Decode<int64_t> {
  static int64_t from(const json& v);
};
template <>
struct Decode<double> {
  static double from(const json& v);
};
template <>
struct Decode<std::vector<std::string>> {
  static std::vector<std::string> from(const json& v);
};
template <>
struct Decode<json> {
  static json from(const json& v) { return v; }
};

// Describes a JSON value for error messages: `string "x"`, `integer -1`, `floating point 1.5`.
std::string describe_json(const json& v);

class Args {
 public:
  Args(std::string command, json object);

  const std::string& command() const { return command_; }
  const json& raw() const { return object_; }

  template <typename T>
  T required(std::string_view key) const {
    const json* v = find(key);
    if (!v) throw missing(key);
    return decode<T>(key, *v);
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return decode<T>(key, *v);
  }

 private:
  const json* find(std::string_view key) const;  // null for a missing key or a null value
  ArgError missing(std::string_view key) const;
  ArgError invalid(std::string_view key, std::string_view reason) const;

  template <typename T>
  T decode(std::string_view key, const json& v) const {
    try {
      return Decode<T>::from(v);
    } catch (const std::invalid_argument& e) {
      throw invalid(key, e.what());
    }
  }

  std::string command_;
  json object_;
};

}  // namespace app
