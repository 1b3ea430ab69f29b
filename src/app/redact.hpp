#pragma once
// Credential redaction for every log line and export. Hand-written scanners, each one linear in
// the text: a regex engine recurses per character and overflows on the long lines that
// catalogue dumps produce. The page logger (web/modules/core/log.ts) applies the same rules; both
// are checked against tests/support/redaction-cases.json.
#include "app/known_secrets.hpp"

#include <string>
#include <string_view>

namespace app {

// The credential rules below, without the learnt secrets (the page logger's twin).
std::string redact_patterns(std::string_view text);

// Masks, in this order, with "***": user information before a URL's host; the values of
// credential query parameters; the two credential segments of Xtream stream paths (also the
// short "/USER/PASS/ID" form right after a URL's host, and a path ending with the password);
// the values of Authorization and X-XT-Key headers; string values of credential JSON members.
// Before them, every secret of known_secrets() is masked. Already redacted text comes back
// unchanged.
std::string redact_secrets(std::string_view text);

}  // namespace app
