/*
 * Serves local files to the main window's internal pages over the asset scheme. A request arrives
 * on the main thread, where its page is checked and its address and Range header are copied out; a
 * pool thread then checks the scope, opens the file and builds the answer, and the main thread
 * hands it to the engine. A whole file travels as a path until it is opened as a stream, while
 * ranges and errors travel as bytes in memory. Engine objects shared with the pool thread are
 * wrapped so that their last release happens on the main thread.
 */
#include "app/asset.hpp"

#include "app/app.hpp"
#include "app/glib_ptr.hpp"
#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/origin.hpp"
#include "app/unique_fd.hpp"
#include "app/window.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>

namespace app {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes decimal digits alone: a sign, a space inside, trailing text such as "12x" or a value above
// 64 bits gives nothing.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Guesses from the file name only, without reading content, and falls back to a generic binary
// type when no MIME type is found.
std::string mime_for(const fs::path& path) {
  gboolean uncertain = FALSE;
  g_autofree gchar* type = g_content_type_guess(path.filename().c_str(), nullptr, 0, &uncertain);
  g_autofree gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  return mime ? mime : "application/octet-stream";
}

// Appends exactly `count` bytes from `offset` to `out`, going on after short reads and EINTR.
// Reaching the end of the file early counts as failure, since the headers already promise the full
// range; `out` then keeps its enlarged size, so the caller must discard it.
bool read_at(int fd, uint64_t offset, uint64_t count, std::string& out) {
  size_t start = out.size();
  out.resize(start + count);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, out.data() + start + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

// Walks the comma-separated list once. A malformed entry drops the whole header, so the full file
// is sent, while a well-formed entry outside the file is merely skipped. With size 1000,
// "bytes=0-99,-50" gives 0-99 and 950-999.
RangeRequest parse_range(std::string_view header, uint64_t size) {
  RangeRequest r;
  header = trim(header);
  if (header.substr(0, 6) != "bytes=") return r;
  std::string_view list = header.substr(6);
  std::vector<ByteRange> out;
  size_t listed = 0;
  while (true) {
    auto comma = list.find(',');
    std::string_view spec = trim(list.substr(0, comma));
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeRequest{};
    auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    ++listed;
    // An empty left side is a suffix: "-500" asks for the last 500 bytes. On a file of 100 bytes
    // it is cut to 0-99, and "-0" or an empty file adds nothing.
    if (a.empty()) {
      auto n = number(b);
      if (!n) return RangeRequest{};
      if (*n > 0 && size > 0) out.push_back({size - std::min(*n, size), size - 1});
    } else {
      auto first = number(a);
      // An open end such as "500-" gets the largest value, which the clamp to size - 1 below turns
      // into the end of the file.
      auto last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(b);
      if (!first || !last || *last < *first) return RangeRequest{};
      // The test against size comes first, so size - 1 is not computed for an empty file.
      if (*first < size) out.push_back({*first, std::min(*last, size - 1)});
    }
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  if (listed == 0) return RangeRequest{};
  // The list was well formed but no entry touched the file, which calls for 416 rather than the
  // whole file.
  if (out.empty()) {
    r.kind = RangeRequest::Unsatisfiable;
    return r;
  }
  // `listed` also counts the skipped entries, so nine entries exceed the limit even if only two of
  // them lie inside the file.
  if (listed > kAssetMaxRanges) out.resize(1);
  // "0-" on a file of 5,000,000 bytes becomes 0-1023999; the player sees the true size in
  // Content-Range and asks for the rest.
  for (auto& x : out) x.last = std::min(x.last, x.first + kAssetMaxPart - 1);
  r.kind = RangeRequest::Ranges;
  r.ranges = std::move(out);
  return r;
}

std::string asset_path_from_uri(std::string_view uri, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://localhost/";
  if (uri.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = uri.substr(prefix.size());
  // The query and fragment are cut before unescaping, so a "?" or "#" in a file name, sent as %3F
  // or %23, stays in the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string raw(rest);
  // Gives null for a broken escape or an encoded zero byte, and the result is then an empty path.
  g_autofree gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  if (!decoded) return {};
  std::string path = decoded;
  // The prefix has consumed one slash. With an encoded leading slash the path is already absolute;
  // "localhost/home/u/a.mp4" leaves "home/u/a.mp4" and gets its slash back here.
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  return path;
}

AssetResponse serve_asset(const std::string& path, std::optional<std::string_view> range,
                          const std::function<bool(const fs::path&)>& allowed, std::string_view origin,
                          std::string_view boundary) {
  AssetResponse r;
  // Replaces status, body and all headers, so a failure halfway through a range leaves no partial
  // bytes or range headers behind. The CORS header stays, letting the page read the error.
  auto fail = [&](int status, std::string text) {
    r.status = status;
    r.body = std::move(text);
    r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
    return r;
  };
  // The scope is judged on the canonical path, and that same path is opened below, not the one the
  // page sent.
  auto canonical = canonical_for_scope(path);
  if (!canonical || !allowed(*canonical)) {
    log::error("app::asset", fmt::format("asset protocol not configured to allow the path: {}", path));
    return fail(403, "forbidden");
  }
  UniqueFd file(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  struct stat st {};
  // Folders, devices and other non-regular files answer 404 like a missing file.
  if (!file || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(404, "not found");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string mime = mime_for(*canonical);
  RangeRequest req = range ? parse_range(*range, size) : RangeRequest{};
  // Pages read the range answer's headers across origins.
  r.headers = {{"Access-Control-Allow-Origin", std::string(origin)},
               {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"},
               {"Accept-Ranges", "bytes"}};
  if (req.kind == RangeRequest::Whole) {
    // Only the path is passed on; this descriptor closes on return and make_answer opens the file
    // again as a stream.
    r.stream_file = *canonical;
    r.length = size;
    r.headers.emplace_back("Content-Type", mime);
    r.headers.emplace_back("Content-Length", std::to_string(size));
    return r;
  }
  if (req.kind == RangeRequest::Unsatisfiable) {
    auto out = fail(416, "range not satisfiable");
    out.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return out;
  }
  r.status = 206;
  if (req.ranges.size() == 1) {
    const auto& x = req.ranges.front();
    // Both ends are inclusive, hence the + 1: 0-99 is 100 bytes.
    if (!read_at(fd, x.first, x.last - x.first + 1, r.body)) return fail(500, "read failed");
    r.headers.emplace_back("Content-Type", mime);
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", x.first, x.last, size));
  } else {
    for (const auto& x : req.ranges) {
      // Each part is a delimiter line, its own headers, an empty line, the bytes and a closing
      // line break; the last delimiter, after the loop, ends in two more dashes.
      r.body += fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", boundary, mime,
                            x.first, x.last, size);
      if (!read_at(fd, x.first, x.last - x.first + 1, r.body)) return fail(500, "read failed");
      r.body += "\r\n";
    }
    r.body += fmt::format("--{}--\r\n", boundary);
    r.headers.emplace_back("Content-Type", fmt::format("multipart/byteranges; boundary={}", boundary));
  }
  r.length = r.body.size();
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

namespace {

// Only the main window, while it holds an internal page, and only for a request that the
// engine marks as that page's: a frame of another origin inside it (the documentation site)
// gets 403 before the path is even looked at, so it can neither run nor probe local files.
bool from_main_internal_page(App& app, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* main = app.window("main");
  if (!view || !main || main->view() != view || !main->bridge_open()) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  // Either header may be absent and is then passed on as null.
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  const char* referer = h ? soup_message_headers_get_one(h, "Referer") : nullptr;
  return requested_by_internal_page(origin, referer, app.config().origin());
}

// The answer ready for the engine: built, and its file opened, off the main thread.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<GInputStream> stream;
  gint64 length = 0;
};

// Opens the file for a whole-file answer; if that fails, the error text becomes the body and takes
// the in-memory path below, so the result carries a stream either way.
Answer make_answer(AssetResponse r) {
  Answer a;
  if (r.stream_file) {
    g_autoptr(GFile) file = g_file_new_for_path(r.stream_file->c_str());
    g_autoptr(GError) err = nullptr;
    a.stream = main_thread_object(G_INPUT_STREAM(g_file_read(file, nullptr, &err)));
    if (!a.stream) {
      r.status = 404;
      r.body = err ? err->message : "not found";
    }
  }
  if (!a.stream) {
    // The bytes are copied, so the stream does not depend on `r`, which ends with this call.
    g_autoptr(GBytes) bytes = g_bytes_new(r.body.data(), r.body.size());
    a.stream = main_thread_object(g_memory_input_stream_new_from_bytes(bytes));
    // Recomputed because error answers leave the length at 0, and a failed open has just replaced
    // the body.
    r.length = r.body.size();
  }
  a.status = r.status;
  a.headers = std::move(r.headers);
  a.length = static_cast<gint64>(r.length);
  return a;
}

// Must run on the main thread, as it hands engine objects over.
void finish(WebKitURISchemeRequest* request, const Answer& a) {
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(a.stream.get(), a.length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) {
    // The engine keeps the content type apart from the header list, so it is set in both.
    if (k == "Content-Type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, g_steal_pointer(&headers));  // the response takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Everything needed from the request is copied into plain strings here, before the work moves to
// the pool.
void on_asset_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<App*>(user);
  const std::string origin = app->config().origin();
  if (!from_main_internal_page(*app, request)) {
    log::error("app::asset", "asset request from a page other than the main window's internal pages refused");
    AssetResponse r;
    r.status = 403;
    r.body = "forbidden";
    r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
    finish(request, make_answer(std::move(r)));
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = asset_path_from_uri(uri ? uri : "", app->config().asset_scheme);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
  // Held until the answer is given; whichever owner goes last, the request is let go on the
  // main thread.
  auto held = main_thread_object(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  // The pool thread carries `held` along but does not use it; only the step posted back to the
  // main thread does. The app must outlive this work, since it is captured as a bare pointer.
  asio::post(app->runtime().blocking_pool(), [app, held, origin, path = std::move(path), range = std::move(range)] {
    // The range view points into the lambda's own string, which lives through the call. Each
    // request gets a fresh random id as its multipart boundary.
    Answer a = make_answer(serve_asset(
        path, range ? std::optional<std::string_view>(*range) : std::nullopt,
        [app](const fs::path& p) { return app->asset_allowed(p); }, origin, random_id()));
    App::on_main([held, a = std::move(a)] { finish(held.get(), a); });
  });
}

}  // namespace

// The app is registered without a destroy notify, so it must outlive the context's use of the
// scheme. Marking the scheme secure keeps its loads from counting as mixed content, and marking it
// CORS-enabled lets pages of another origin fetch from it, subject to the answer's headers.
void register_asset_scheme(App& app, WebKitWebContext* context) {
  const std::string& scheme = app.config().asset_scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, &app, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

}  // namespace app
