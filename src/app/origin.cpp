/*
 * Classifies addresses by comparing them with the internal origin as plain text; an empty origin
 * matches nothing.
 */
#include "app/origin.hpp"

#include "app/text.hpp"

namespace app {

bool is_internal_url(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.substr(0, origin.size()) != origin) return false;
  return url.size() == origin.size() || url[origin.size()] == '/';
}

bool requested_by_internal_page(const char* origin_header, const char* referer_header, std::string_view origin) {
  // An Origin header settles the question alone: if it differs, the Referer is not consulted, even
  // when it names an internal page.
  if (origin_header) return std::string_view(origin_header) == origin && !origin.empty();
  return referer_header && is_internal_url(referer_header, origin);
}

MainFrameVerdict main_frame_verdict(std::string_view url, std::string_view origin) {
  if (is_internal_url(url, origin)) return MainFrameVerdict::Load;
  if (starts_with_lower(url, "http://") || starts_with_lower(url, "https://")) return MainFrameVerdict::OpenInBrowser;
  return MainFrameVerdict::Refuse;
}

}  // namespace app
