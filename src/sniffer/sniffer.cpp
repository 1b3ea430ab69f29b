/*
 * Turns the raw reports of a web page into a bounded, duplicate-free stream of candidates. A
 * report passes a size check, JSON parsing with strict field types, a filter for length and header
 * characters, and last the session's own record of addresses already sent. The generation number
 * ties these together: advance() raises it and clears that record under one lock, and report()
 * compares it both before and after the slow parsing. The icon has a lock of its own and is kept
 * apart from the candidates.
 */
#include "sniffer/sniffer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace sniffer {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// The result points into the given text and is empty when that is all white space. For "  ab " the
// first kept index is 2 and the last 3, which gives a length of 2.
std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// The length 3 is spelled out because the literal holds a NUL, where a view made from the bare
// pointer would end.
bool header_safe(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Remembers the keys of each candidate object while the text is read, so that a repeated
// field is refused instead of the last one silently winning.
class DuplicateFields {
 public:
  // Returning true keeps every value; the only effect is the exception. ReportError is not one of
  // the JSON library's exceptions, so it passes the catch in parse_candidates unchanged.
  bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // One set per open array or object makes the number of sets the current depth.
        keys_.emplace_back();
        break;
      case E::object_end:
      case E::array_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case E::key:
        // Depth two: a key of an element of the top array.
        if (keys_.size() == 2 && parsed.is_string()) {
          const auto& k = parsed.get_ref<const std::string&>();
          // In [{"url":"a","url":"b"}] the array and the object leave two sets; the second "url"
          // is already in the inner one and is refused. A "url" in an object nested deeper sits at
          // depth three and is ignored.
          if ((k == "url" || k == "userAgent" || k == "referer") && !keys_.back().insert(k).second)
            throw ReportError(fmt::format("OTHER:duplicate field `{}`", k));
        }
        break;
      default:
        break;
    }
    return true;
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

std::optional<std::string> optional_text(const nlohmann::json& element, const char* key, size_t index) {
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw ReportError(fmt::format("OTHER:invalid type: {}, expected a string or null for `{}` at element {}",
                                  it->type_name(), key, index));
  return it->get<std::string>();
}

}  // namespace

nlohmann::json to_json(const SniffedCandidate& c) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"url", c.url}, {"userAgent", opt(c.user_agent)}, {"referer", opt(c.referer)}};
}

// All or nothing: the first element of a wrong shape rejects the whole report, even one beyond the
// number that usable_candidates would look at.
std::vector<SniffedCandidate> parse_candidates(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end(), DuplicateFields{});
  } catch (const nlohmann::json::exception& e) {
    throw ReportError(std::string("OTHER:") + e.what());
  }
  if (!j.is_array()) throw ReportError(fmt::format("OTHER:invalid type: {}, expected an array", j.type_name()));
  std::vector<SniffedCandidate> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    const auto& e = j[i];
    if (!e.is_object())
      throw ReportError(fmt::format("OTHER:invalid type: {}, expected a candidate object at element {}", e.type_name(), i));
    auto url = e.find("url");
    if (url == e.end()) throw ReportError(fmt::format("OTHER:missing field `url` at element {}", i));
    if (!url->is_string())
      throw ReportError(fmt::format("OTHER:invalid type: {}, expected a string for `url` at element {}", url->type_name(), i));
    out.push_back({url->get<std::string>(), optional_text(e, "userAgent", i), optional_text(e, "referer", i)});
  }
  return out;
}

std::vector<SniffedCandidate> usable_candidates(std::vector<SniffedCandidate> parsed) {
  std::vector<SniffedCandidate> out;
  // The limit counts elements before the filter, so a skipped one still uses up a place: after 100
  // blank addresses the next good one is not reached.
  const size_t n = std::min(parsed.size(), kMaxPerReport);
  for (size_t i = 0; i < n; ++i) {
    SniffedCandidate& c = parsed[i];
    // Trimming serves only the blank test; the length is measured on the address as given, and it
    // is passed on with its white space.
    if (trim(c.url).empty() || c.url.size() > kMaxFieldBytes) continue;
    auto within = [](const std::optional<std::string>& v) { return !v || v->size() <= kMaxFieldBytes; };
    if (!within(c.user_agent) || !within(c.referer)) continue;
    for (auto* h : {&c.user_agent, &c.referer})
      if (*h && !header_safe(**h)) h->reset();
    out.push_back(std::move(c));
  }
  return out;
}

std::chrono::milliseconds session_timeout(uint64_t timeout_ms) {
  // Clamped while still unsigned, so a huge request cannot turn negative in the signed duration. 0
  // becomes 1000 and 500000 becomes 120000.
  return std::chrono::milliseconds(std::clamp<uint64_t>(timeout_ms, 1000, 120000));
}

void SnifferState::set_favicon(std::optional<std::string> favicon) {
  std::lock_guard lock(favicon_mu_);
  favicon_ = std::move(favicon);
}

std::optional<std::string> SnifferState::take_favicon() const {
  std::lock_guard lock(favicon_mu_);
  return favicon_;
}

uint64_t SnifferState::generation() const {
  std::lock_guard lock(generation_mu_);
  return generation_;
}

// A snapshot that may be outdated once the lock is released. Whoever acts on it needs the session
// permit or a second check under the lock, as report() does.
bool SnifferState::is_current(uint64_t generation) const { return this->generation() == generation; }

// The record and the number change under one lock, so no report can add an address of the old
// session to the new one. The first session gets 1.
uint64_t SnifferState::advance() {
  std::lock_guard lock(generation_mu_);
  sent_.clear();
  return ++generation_;
}

std::vector<SniffedCandidate> SnifferState::report(uint64_t generation, std::string_view candidates_json,
                                                   const std::optional<std::string>& favicon) {
  if (!is_current(generation)) return {};
  // Checked before parsing, so the work for one report stays bounded.
  if (candidates_json.size() > kMaxCandidatesBytes) throw ReportError("OTHER:candidates payload too large");
  if (favicon) {
    // A blank or oversized icon is ignored and leaves an earlier one in place.
    std::string_view f = trim(*favicon);
    if (!f.empty() && f.size() <= kMaxFieldBytes) set_favicon(std::string(f));
  }
  std::vector<SniffedCandidate> usable = usable_candidates(parse_candidates(candidates_json));
  std::vector<SniffedCandidate> out;
  // Taken only now, so that parsing does not hold up advance() or other reports.
  std::lock_guard lock(generation_mu_);
  // A session that ended while the report was read takes nothing more.
  if (generation_ != generation) return {};
  for (auto& c : usable) {
    if (sent_.size() >= kMaxPerSession) break;
    // The address alone decides: one seen earlier with another referer is still a repeat. Only new
    // addresses count towards the session's limit.
    if (sent_.insert(c.url).second) out.push_back(std::move(c));
  }
  return out;
}

std::string watch_script(uint64_t generation) {
  std::string s(watch_script_template());
  const std::string_view mark = "%%GENERATION%%";
  const std::string number = std::to_string(generation);
  // The search goes on behind the inserted digits. With generation 7 the 14 characters of the mark
  // shrink to one and pos moves on by one.
  for (size_t pos = 0; (pos = s.find(mark, pos)) != std::string::npos; pos += number.size())
    s.replace(pos, mark.size(), number);
  return s;
}

}  // namespace sniffer
