/*
 * Decides whether a command may be called from a given window and page, and collects the scopes
 * that go with the grant. check returns the entries that fit, and the caller hands them to scope
 * to get the allow and deny values. One mutex guards the three tables, and both queries return
 * copies, so results stay valid when the tables change later.
 */
#include "app/gate.hpp"

#include "app/origin.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace app {

void Gate::grant(const std::string& full_name, GrantEntry entry) {
  std::lock_guard lock(mu_);
  table_[full_name].push_back(std::move(entry));
}

void Gate::set_command_scope(int number, ScopeValues values) {
  std::lock_guard lock(mu_);
  // Replaces the earlier values for this number, whereas grant appends.
  command_scopes_[number] = std::move(values);
}

void Gate::set_global_scope(const std::string& module_key, ScopeValues values) {
  std::lock_guard lock(mu_);
  global_scopes_[module_key] = std::move(values);
}

bool Gate::is_local(std::string_view url) const { return is_internal_url(url, origin_); }

std::optional<std::vector<GrantEntry>> Gate::check(std::string_view full_name, std::string_view window_label,
                                                   std::string_view page_url) const {
  const bool local = is_local(page_url);
  std::lock_guard lock(mu_);
  auto it = table_.find(full_name);
  if (it == table_.end()) return std::nullopt;
  std::vector<GrantEntry> matched;
  for (const auto& e : it->second) {
    // A remote entry never fits an internal page, even if its pattern would match the address.
    bool context_fits = e.local ? local : !local && url_pattern_matches(e.remote_url, page_url);
    bool window_fits = std::find(e.windows.begin(), e.windows.end(), window_label) != e.windows.end();
    if (context_fits && window_fits) matched.push_back(e);
  }
  // A returned list is therefore never empty.
  if (matched.empty()) return std::nullopt;
  return matched;
}

ScopeValues Gate::scope(const std::vector<GrantEntry>& matched, std::string_view module_key) const {
  std::lock_guard lock(mu_);
  ScopeValues out;
  auto add = [&out](const ScopeValues& s) {
    out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
    out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
  };
  // A number with no stored scope adds nothing, and two entries naming the same number add its
  // values twice.
  for (const auto& e : matched)
    if (e.scope)
      if (auto it = command_scopes_.find(*e.scope); it != command_scopes_.end()) add(it->second);
  if (auto it = global_scopes_.find(module_key); it != global_scopes_.end()) add(it->second);
  return out;
}

std::string Gate::refusal(std::string_view full_name) {
  return fmt::format("Command {} not allowed by ACL", full_name);
}

}  // namespace app
