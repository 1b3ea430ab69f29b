#pragma once
// The embedded page set and the rule by which a request to the internal origin becomes a file
// and a content type: the path as given, then with ".html", then "/index.html", then the home
// page, so an unknown path never fails.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace app {

// The bytes of one compiled-in resource ("/web/index.html", "/app/app.json"), or nothing.
std::optional<std::string> resource_bytes(const std::string& path);
// The same, for resources the program cannot run without: throws when it is missing.
std::string required_resource(const std::string& path);

// Exact-match table of the embedded files, keyed by request path ("/index.html").
class ContentTable {
 public:
  // Lists every file under the resource prefix (for example "/web"); nothing is read yet.
  static ContentTable from_resources(const std::string& prefix);
  // For tests: an in-memory table.
  static ContentTable from_map(std::function<std::optional<std::string>(const std::string&)> read,
                               std::unordered_set<std::string> paths);

  bool contains(const std::string& path) const { return paths_.count(path) != 0; }
  size_t size() const { return paths_.size(); }
  // The file's bytes (an HTML file's as valid UTF-8), inflated on the first call and kept:
  // the pages ask for the same few files on every navigation.
  std::shared_ptr<const std::string> read(const std::string& path) const;

 private:
  struct Cache {
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> files;
  };
  std::unordered_set<std::string> paths_;
  std::function<std::optional<std::string>(const std::string&)> read_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

// "tamo://localhost/movies/?x#y" → "movies": cut at "?"/"#", drop the origin, one trailing
// "/", percent-decode (invalid UTF-8 becomes U+FFFD), "" → "index.html", one leading "/" off.
std::string requested_path(std::string_view uri, std::string_view origin);

struct ContentResponse {
  int status = 200;
  std::string content_type;
  std::shared_ptr<const std::string> body;
  std::string served_path;  // the candidate found, empty on failure
};

ContentResponse lookup_content(const ContentTable& table, std::string_view uri, std::string_view origin);

// Content type from the leading bytes (known signatures) or else from the requested path's
// extension; ".svg" skips the signature test.
std::string content_type_for(std::string_view bytes, std::string_view requested);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string make_valid_utf8(std::string_view s);

}  // namespace app
