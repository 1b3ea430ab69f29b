#pragma once
// The layer's HTTP module ("http:*"): the pages' fetch through libcurl. A request starts at
// "fetch" (→ rid), "fetch_send" waits for the response head. The head carries the body's
// one-time token: the page extension trades it (message "http:body-ring") for a ring of shared
// memory the body flows through, paced by the ring's size. Without the extension the page reads
// the body from the head's one-time URL of a loopback endpoint ("body"), paced by
// "fetch_body_credit" (the endpoint sends at most the read-ahead beyond what the page says it
// has read, since the engine reads a response ahead into the web process without any limit);
// "fetch_read_body" still hands the body out in base64 pieces. Either way the page then asks
// "fetch_body_end" whether the body ended well. "fetch_cancel"/"fetch_cancel_body" stop it.
// User and password in the URL become a Basic Authorization header and leave the URL.
#include "app/app.hpp"

#include <memory>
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

namespace http {

struct Request {
  std::string method = "GET", url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  long connect_timeout_ms = 20000;
  long idle_timeout_s = 20;
  long max_redirects = 20;
  // Bytes the endpoint may send beyond what the page has read (and the shared ring's size);
  // none: as fast as the page's engine takes them.
  std::optional<uint64_t> read_ahead;
};

// The transfers of one module; their bodies are served to pages of `origin` (the internal one).
class Transfers;
std::shared_ptr<Transfers> make_transfers(std::string origin);
uint64_t start(Transfers& all, Request r);  // → rid
void when_head(Transfers& all, uint64_t rid, ReplyPtr reply);
void cancel(Transfers& all, uint64_t rid);
// The page has read `read` bytes of the body (counts only grow).
void credit(Transfers& all, uint64_t rid, uint64_t read);
// Where the one-time body URLs start ("" without an endpoint).
std::string body_base(Transfers& all);

}  // namespace http

}  // namespace app::modules
