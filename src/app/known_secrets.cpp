/*
 * Turns secrets into a set of spellings and replaces each stretch of text they cover with one
 * fixed mask. Values come in singly or from a walk over a JSON tree, which also takes URLs apart,
 * and every one passes through learn, where its encoded forms are added. A spelling not yet in the
 * set drops the built automaton, and the next mask call builds a new one under the mutex. The scan
 * itself runs after the mutex is released, on a shared pointer of its own, so learning at the same
 * time cannot free the nodes it reads.
 */
#include "app/known_secrets.hpp"

#include "app/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace app {

namespace {

constexpr std::string_view kMask = "***";

// Members whose string value is a secret, in any letter case.
constexpr std::array<std::string_view, 15> kSecretMembers = {
    "password", "pass",   "passwd", "pwd",        "token",         "access_token", "refresh_token", "key",
    "api_key",  "apikey", "secret", "licensekey", "authorization", "auth",         "x-xt-key"};
// URL parameters whose value is a secret.
constexpr std::array<std::string_view, 8> kSecretParams = {"password", "pass", "token", "key",
                                                           "api_key",  "apikey", "auth", "authorization"};

template <size_t N>
bool named(std::string_view word, const std::array<std::string_view, N>& list) {
  // The whole word has to match: "Token" is found through "token", but "token_id" is not.
  return std::any_of(list.begin(), list.end(), [&](std::string_view n) { return iequals(n, word); });
}

// Gives -1 for anything but a hex digit, so that a caller can tell a bad digit from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    // An escape counts only with two hex digits behind it: "%41" gives 4 * 16 + 1 = 65, an "A",
    // while "%4" at the end or "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
    }
  }
  return out;
}

// `keep` lists the punctuation left as it is; `plus` writes a space as "+" (form encoding).
std::string percent_encoded(std::string_view s, std::string_view keep, bool plus, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // Unsigned, because a byte above 127 held in a signed char would be out of range for isalnum and
  // give a negative index into digits. A "/" is 0x2F, so it is written as digits 2 and 15, "%2F".
  for (unsigned char c : s) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The password of a URL's user information and its credential parameters.
std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> out;
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return out;
  size_t host = scheme + 3;
  // The authority stops at the first of these, so an "@" further on in the path or query is not
  // taken for the end of the user information.
  size_t end = url.find_first_of("/?#", host);
  std::string_view authority = url.substr(host, end == std::string_view::npos ? std::string_view::npos : end - host);
  // The last "@" counts, as a password may hold one unescaped: "u:p@ss@host" yields "p@ss".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    if (size_t colon = info.find(':'); colon != std::string_view::npos) {
      // Both the written and the decoded form go out, since later text may carry either one.
      out.emplace_back(info.substr(colon + 1));
      out.push_back(percent_decoded(info.substr(colon + 1), false));
    }
  }
  size_t q = url.find('?', host);
  if (q == std::string_view::npos) return out;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (size_t eq = pair.find('='); eq != std::string_view::npos && named(pair.substr(0, eq), kSecretParams)) {
      out.emplace_back(pair.substr(eq + 1));
      out.push_back(percent_decoded(pair.substr(eq + 1), true));
    }
    // Needed before the step below: npos + 1 wraps to 0, which would leave the query unchanged and
    // the loop endless.
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

// A string under a credential name is learnt whole and then still visited as a possible URL. An
// object or array under such a name is not learnt itself, only searched further.
template <class Json>
void walk(const Json& j, KnownSecrets& into) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_string() && named(it.key(), kSecretMembers))
        into.learn(it.value().template get_ref<const std::string&>());
      walk(it.value(), into);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) walk(v, into);
  } else if (j.is_string()) {
    for (const auto& s : url_secrets(j.template get_ref<const std::string&>())) into.learn(s);
  }
}

}  // namespace

// A trie over the spellings with failure links. `longest` is the length of the longest
// spelling that ends the text read so far at that node, so each position needs one look.
struct KnownSecrets::Automaton {
  // Nodes are named by their index in `nodes`, and 0 is the root. No edge leads back to the root,
  // so 0 from child() can also mean that there is no such move.
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> next;  // sorted by byte
    uint32_t fail = 0;
    uint32_t longest = 0;
  };
  std::vector<Node> nodes;
  std::array<uint32_t, 256> root{};  // the root's moves, dense: most bytes start nothing

  uint32_t child(uint32_t n, unsigned char c) const {
    if (n == 0) return root[c];
    const auto& e = nodes[n].next;
    auto it = std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; });
    return it != e.end() && it->first == c ? it->second : 0;
  }

  explicit Automaton(const std::set<std::string, std::less<>>& spellings) {
    nodes.emplace_back();
    for (const auto& s : spellings) {
      uint32_t n = 0;
      for (unsigned char c : s) {
        auto& e = nodes[n].next;
        auto it = std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; });
        if (it != e.end() && it->first == c) {
          n = it->second;
          continue;
        }
        auto id = static_cast<uint32_t>(nodes.size());
        // The edge goes in before `nodes` grows, because emplace_back may move the nodes and leave
        // `e` dangling. Inserting at the lower bound keeps the edges sorted for the binary search.
        e.insert(it, {c, id});
        nodes.emplace_back();
        n = id;
      }
      nodes[n].longest = static_cast<uint32_t>(s.size());
    }
    for (const auto& [c, id] : nodes[0].next) root[c] = id;
    // Breadth first, because a failure link points to a shorter prefix, whose own link and
    // `longest` must be final before they are used here. Nodes one byte deep keep the root as
    // their link.
    std::deque<uint32_t> queue;
    for (const auto& [c, id] : nodes[0].next) queue.push_back(id);
    while (!queue.empty()) {
      uint32_t u = queue.front();
      queue.pop_front();
      for (const auto& [c, v] : nodes[u].next) {
        uint32_t f = nodes[u].fail;
        while (f != 0 && child(f, c) == 0) f = nodes[f].fail;
        uint32_t to = child(f, c);
        nodes[v].fail = to == v ? 0 : to;
        // A node that ends no spelling takes over the one its link ends. With "mypassw" and
        // "pass", the node for "mypass" links to "pass" and gets 4, so "pass" is found there too.
        // A node's own length needs no such step, as it exceeds that of any proper suffix.
        if (nodes[v].longest == 0) nodes[v].longest = nodes[nodes[v].fail].longest;
        queue.push_back(v);
      }
    }
  }

  std::string mask(std::string_view text) const {
    // Covered runs, merged as they come: ends only grow, a longer match may start earlier.
    std::vector<std::pair<size_t, size_t>> runs;  // [begin, end)
    uint32_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      while (n != 0 && child(n, c) == 0) n = nodes[n].fail;
      n = child(n, c);
      if (uint32_t len = nodes[n].longest) {
        size_t begin = i + 1 - len, end = i + 1;
        while (!runs.empty() && runs.back().first >= begin) runs.pop_back();
        // Overlapping and touching runs become one. With "abcd" and "cdef" in "xabcdefy", the run
        // [1, 5) meets a match at [3, 7) and grows to [1, 7), which gives "x***y".
        if (!runs.empty() && runs.back().second >= begin)
          runs.back().second = end;
        else
          runs.emplace_back(begin, end);
      }
    }
    if (runs.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const auto& [begin, end] : runs) {
      out.append(text.substr(at, begin - at));
      out += kMask;
      at = end;
    }
    out.append(text.substr(at));
    return out;
  }
};

KnownSecrets::KnownSecrets() = default;
KnownSecrets::~KnownSecrets() = default;

// The caller holds mu_. A spelling already known leaves the automaton in place, so learning the
// same secret again costs no rebuild.
void KnownSecrets::add_locked(std::string spelling) {
  if (spelling.size() < kMinLength) return;
  if (spellings_.insert(std::move(spelling)).second) built_.reset();
}

void KnownSecrets::learn(std::string_view secret) {
  // Tested on the plain value as well as in add_locked: "a/b" has three bytes, but its encoded
  // form "a%2Fb" has five and would be let in.
  if (secret.size() < kMinLength) return;
  std::string raw(secret);
  // As a URL carries it (component and form encoding, either hex case) and as JSON text does.
  constexpr std::string_view kComponent = "-_.!~*'()", kForm = "-_.*";
  // With the replace handler, bytes that are not valid UTF-8 become a replacement character; the
  // default handler would throw.
  std::string json = nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mu_);
  add_locked(percent_encoded(raw, kComponent, false, true));
  add_locked(percent_encoded(raw, kComponent, false, false));
  add_locked(percent_encoded(raw, kForm, true, true));
  add_locked(percent_encoded(raw, kForm, true, false));
  // Drops the quotes that dump puts around the string.
  add_locked(json.substr(1, json.size() - 2));
  // Last, since the move empties `raw`, which the calls above still read.
  add_locked(std::move(raw));
}

void KnownSecrets::learn_from(const nlohmann::json& tree) { walk(tree, *this); }
void KnownSecrets::learn_from(const nlohmann::ordered_json& tree) { walk(tree, *this); }

std::string KnownSecrets::mask(std::string_view text) const {
  std::shared_ptr<const Automaton> a;
  {
    std::lock_guard lock(mu_);
    if (spellings_.empty()) return std::string(text);
    // Built at most once for each change of the set, however many lines are masked in between.
    if (!built_) built_ = std::make_shared<const Automaton>(spellings_);
    a = built_;
  }
  return a->mask(text);
}

// Counts spellings, not secrets: one with a space in it adds several.
size_t KnownSecrets::size() const {
  std::lock_guard lock(mu_);
  return spellings_.size();
}

KnownSecrets& known_secrets() {
  static KnownSecrets s;
  return s;
}

}  // namespace app
