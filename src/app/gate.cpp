#include "app/gate.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace app {

void Gate::grant(const std::string& full_name, GrantEntry entry) {
  std::lock_guard lock(mu_);
  table_[full_name].push_back(std::move(entry));
}

bool Gate::is_local(std::string_view url) const {
  // Exactly the internal origin followed by a path: "tamo://localhost" + "/..." (no userinfo,
  // no port, no look-alike host such as "localhost.evil").
  if (url.substr(0, origin_.size()) != origin_) return false;
  return url.size() == origin_.size() || url[origin_.size()] == '/';
}

namespace {
std::string_view scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return url.substr(0, colon);
}
}  // namespace

std::optional<std::vector<GrantEntry>> Gate::check(std::string_view full_name, std::string_view window_label,
                                                   std::string_view page_url) const {
  const bool local = is_local(page_url);
  std::lock_guard lock(mu_);
  auto it = table_.find(full_name);
  if (it == table_.end()) return std::nullopt;
  std::vector<GrantEntry> matched;
  for (const auto& e : it->second) {
    bool context_fits = e.local ? local
                                : !local && std::find(e.remote_schemes.begin(), e.remote_schemes.end(),
                                                      scheme_of(page_url)) != e.remote_schemes.end() &&
                                      page_url.substr(scheme_of(page_url).size(), 3) == "://";
    bool window_fits = std::find(e.windows.begin(), e.windows.end(), window_label) != e.windows.end();
    if (context_fits && window_fits) matched.push_back(e);
  }
  if (matched.empty()) return std::nullopt;
  return matched;
}

std::string Gate::refusal(std::string_view full_name) {
  return fmt::format("Command {} not allowed by ACL", full_name);
}

}  // namespace app
