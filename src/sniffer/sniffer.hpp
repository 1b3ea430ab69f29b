#pragma once
// The stream sniffer's state and report rules, apart from any window: one session at a time,
// named by a generation number; reports of another generation count for nothing. What the
// watching script of a page reports is arbitrary web content, so every report is bounded.
#include "app/permit.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sniffer {

inline constexpr size_t kMaxCandidatesBytes = 262144;
inline constexpr size_t kMaxFieldBytes = 8192;
inline constexpr size_t kMaxPerReport = 100;
inline constexpr size_t kMaxPerSession = 200;

// A failed report; what() is the page's "CLASS:message" text.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SniffedCandidate {
  std::string url;
  std::optional<std::string> user_agent, referer;
  bool operator==(const SniffedCandidate&) const = default;
};

// The "xt:sniff-candidate" payload.
nlohmann::json to_json(const SniffedCandidate& c);

// The JSON array of a report: objects with `url` (text) and optional `userAgent` and `referer`
// (text or null); other keys are ignored, a repeated one of these three is an error.
std::vector<SniffedCandidate> parse_candidates(std::string_view json);

// The candidates of a parsed report that may be sent: the first kMaxPerReport elements, each
// with a non-blank `url` and every field within kMaxFieldBytes (others are skipped). A header
// value holding CR, LF or NUL could never be sent as a header: it becomes null, the URL stays.
std::vector<SniffedCandidate> usable_candidates(std::vector<SniffedCandidate> parsed);

// How long a session runs before it ends by itself: the asked time within 1 s and 120 s.
std::chrono::milliseconds session_timeout(uint64_t timeout_ms);

class SnifferState {
 public:
  void set_favicon(std::optional<std::string> favicon);
  // A copy; the favicon stays stored.
  std::optional<std::string> take_favicon() const;

  uint64_t generation() const;
  bool is_current(uint64_t generation) const;
  // Starts a new generation (a new session or a cancel) with nothing of it reported yet.
  uint64_t advance();

  // Serialises the start of a session, its time-out and its cancellation.
  app::OnePermit& session() { return session_; }

  // One report of the watching script: the candidates to send now, in order. Nothing for
  // another generation. A candidate URL counts once per session, and a session sends at most
  // kMaxPerSession of them; the rest are dropped. Throws ReportError for an oversized or
  // malformed report (a favicon it carried is kept all the same).
  std::vector<SniffedCandidate> report(uint64_t generation, std::string_view candidates_json,
                                       const std::optional<std::string>& favicon);

 private:
  mutable std::mutex favicon_mu_;
  std::optional<std::string> favicon_;
  mutable std::mutex generation_mu_;
  uint64_t generation_ = 0;
  std::unordered_set<std::string> sent_;  // URLs sent in the current generation
  app::OnePermit session_;
};

// The watching script for one session: every "%%GENERATION%%" replaced by the number.
std::string watch_script(uint64_t generation);
// The template itself (tests read it).
std::string_view watch_script_template();

// The report channel's name: the message handler the watching script posts to.
inline constexpr const char* kReportChannel = "xtSniffReport";

}  // namespace sniffer
