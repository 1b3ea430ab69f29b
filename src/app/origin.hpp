#pragma once
// Whose page a URL or a request belongs to. The web view's own answers decide: the address of
// the document that committed, and the Origin or Referer the engine put on a request (pages
// cannot set either).
#include <string_view>

namespace app {

// Exactly the internal origin followed by nothing or a path: "tamo://localhost" + "/..." (no
// userinfo, no port, no look-alike host such as "localhost.evil").
bool is_internal_url(std::string_view url, std::string_view origin);

// True when the engine says an internal page made the request: its Origin header is the
// internal origin, or, for a request without one, its Referer is an internal address. A request
// that names no page at all (the engine sends neither for plain <script src> or <img src>) is
// not taken as the internal page's, since any frame could have made it.
bool requested_by_internal_page(const char* origin_header, const char* referer_header, std::string_view origin);

// What the main frame does with an address it was sent to: load it (internal pages only), or
// refuse it, handing web addresses to the desktop's browser.
enum class MainFrameVerdict { Load, Refuse, OpenInBrowser };
MainFrameVerdict main_frame_verdict(std::string_view url, std::string_view origin);

}  // namespace app
