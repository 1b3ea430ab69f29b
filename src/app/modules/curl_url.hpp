#pragma once
// libcurl's URL parser behind a handle that frees itself. Header only: whoever includes it
// links libcurl already.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace app::modules {

class CurlUrl {
 public:
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(h_); }

  // Takes an absolute URL, or resolves a reference against the URL already held. Any scheme
  // is accepted; the callers judge it.
  CURLUcode set(const std::string& url) {
    return h_ ? curl_url_set(h_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) : CURLUE_OUT_OF_MEMORY;
  }

  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (!h_ || curl_url_get(h_, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }

 private:
  CURLU* h_ = curl_url();
};

}  // namespace app::modules
