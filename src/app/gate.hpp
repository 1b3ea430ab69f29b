#pragma once
// The permission gate in front of every invocation: a call passes when one grant entry of its
// full command name fits the calling window's label and the page's origin (local for a page of
// the internal origin, remote otherwise). The gate also holds the command and module scopes
// that the serving modules read for the matching entries.
#include "app/scope.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct GrantEntry {
  bool local = true;             // local context; otherwise remote
  std::string remote_url;        // remote context: URL pattern of the page
  std::vector<std::string> windows;  // window labels (exact)
  std::optional<int> scope;      // command scope number, when the entry names one
};

class Gate {
 public:
  explicit Gate(std::string internal_origin) : origin_(std::move(internal_origin)) {}

  void grant(const std::string& full_name, GrantEntry entry);
  void set_command_scope(int number, ScopeValues values);
  void set_global_scope(const std::string& module_key, ScopeValues values);

  // The matching entries, or nothing when the call is refused.
  std::optional<std::vector<GrantEntry>> check(std::string_view full_name, std::string_view window_label,
                                               std::string_view page_url) const;

  // The command scopes named by the matching entries joined with the module's global scope.
  ScopeValues scope(const std::vector<GrantEntry>& matched, std::string_view module_key) const;

  bool is_local(std::string_view page_url) const;
  const std::string& origin() const { return origin_; }

  static std::string refusal(std::string_view full_name);

 private:
  std::string origin_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> table_;
  std::map<int, ScopeValues> command_scopes_;
  std::map<std::string, ScopeValues, std::less<>> global_scopes_;
};

}  // namespace app
