#pragma once
// The permission gate in front of every invocation: a call passes when one grant entry of its
// full command name fits the calling window's label and the page's origin (local for a page of
// the internal origin, remote otherwise).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct GrantEntry {
  bool local = true;                   // local context; otherwise remote
  std::vector<std::string> remote_schemes;  // remote context: page URL schemes allowed
  std::vector<std::string> windows;    // window labels (exact)
  std::optional<int> scope;            // command scope number, when the entry names one
};

class Gate {
 public:
  explicit Gate(std::string internal_origin) : origin_(std::move(internal_origin)) {}

  void grant(const std::string& full_name, GrantEntry entry);

  // The matching entries, or nothing when the call is refused.
  std::optional<std::vector<GrantEntry>> check(std::string_view full_name, std::string_view window_label,
                                               std::string_view page_url) const;

  bool is_local(std::string_view page_url) const;

  static std::string refusal(std::string_view full_name);

 private:
  std::string origin_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> table_;
};

}  // namespace app
