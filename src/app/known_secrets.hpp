#pragma once
// Secrets the program has learnt (stored passwords, keys), masked wherever they stand in a
// line, in plain words as much as inside a URL. All of them are found in one pass over the
// line (an Aho-Corasick automaton), so a line costs about the same however many there are.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace app {

class KnownSecrets {
 public:
  // Shorter values are not learnt: masking every "abc" would garble the log past use.
  static constexpr size_t kMinLength = 4;

  KnownSecrets();
  ~KnownSecrets();
  KnownSecrets(const KnownSecrets&) = delete;
  KnownSecrets& operator=(const KnownSecrets&) = delete;

  // Learns the secret with its percent-encoded and JSON-escaped spellings.
  void learn(std::string_view secret);
  // Learns, anywhere in the tree, the string values of credential members ("password", "key",
  // "token", ...) and the password and credential parameters of URL strings.
  void learn_from(const nlohmann::json& tree);
  void learn_from(const nlohmann::ordered_json& tree);
  // The text with every run covered by a learnt spelling replaced by "***".
  std::string mask(std::string_view text) const;
  size_t size() const;

 private:
  struct Automaton;
  void add_locked(std::string spelling);
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> spellings_;
  mutable std::shared_ptr<const Automaton> built_;  // null once a new spelling came in
};

// The program's own: the key-value store teaches it; every log line is masked with it.
KnownSecrets& known_secrets();

}  // namespace app
