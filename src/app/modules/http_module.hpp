#pragma once
// The layer's HTTP module ("http:*"): the pages' fetch through libcurl. A request starts at
// "fetch" (→ rid), "fetch_send" waits for the response head, "fetch_read_body" hands out the
// body in pieces as it streams (base64), "fetch_cancel"/"fetch_cancel_body" stop it. User and
// password in the URL become a Basic Authorization header and leave the URL.
#include "app/app.hpp"

#include <optional>
#include <string>
#include <vector>

namespace app::modules {

// The user agent when the page gives none.
inline constexpr const char* kDesktopUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

struct PreparedUrl {
  std::string url;                          // without user information
  std::optional<std::string> authorization;  // "Basic ..." when the URL carried credentials
};
// Throws ModuleError for a URL libcurl cannot parse.
PreparedUrl move_credentials(const std::string& url);

Module http_module(App& app);

}  // namespace app::modules
