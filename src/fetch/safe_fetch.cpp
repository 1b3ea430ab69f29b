/*
 * Fetches a small text document over http or https, refusing hosts that resolve to a non-public
 * address. probe_manifest works hop by hop: it parses the URL, looks up and vets the host's
 * addresses, then runs a transfer pinned to the first of them; a redirect starts the same round
 * with its target. Vetting must precede the transfer, and the transfer must use the vetted
 * address, since a second lookup could answer differently. Lookups and transfers block, so they
 * run on the pool, and all hops share one deadline. Failures leave as FetchError, with a class
 * such as "BLOCKED:" or "TIMEOUT:" in front.
 */
#include "fetch/safe_fetch.hpp"

#include "app/log.hpp"
#include "app/modules/curl_url.hpp"
#include "app/text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace safe_fetch {

namespace {

constexpr const char* kTarget = "tamo::safe_fetch";
// Three redirects mean at most four requests.
constexpr unsigned kMaxRedirects = 3;
// 4 MiB, the most clamp_cap lets a caller ask for.
constexpr uint64_t kMaxCap = 4194304;

FetchError deadline_exceeded() { return FetchError("TIMEOUT:deadline exceeded"); }

// ---- addresses --------------------------------------------------------------------------------

struct Block {
  // In network byte order, as the resolver delivers addresses, so the bytes compare directly.
  std::array<unsigned char, 4> base;
  unsigned prefix;
};

// Refused IPv4 networks; the rest of the space is routable, documentation networks included.
constexpr Block kRefusedV4[] = {
    {{0, 0, 0, 0}, 8},     {{10, 0, 0, 0}, 8},    {{100, 64, 0, 0}, 10}, {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12}, {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15},
    {{224, 0, 0, 0}, 4},   {{240, 0, 0, 0}, 4},
};

bool in_prefix(const unsigned char* addr, const unsigned char* base, unsigned prefix) {
  for (unsigned bit = 0; bit < prefix; bit += 8) {
    unsigned bits = std::min(8u, prefix - bit);
    // The cast drops what the shift pushes above the low byte: 0xff << 4 is 0xff0, kept as 0xf0.
    auto mask = static_cast<unsigned char>(0xff << (8 - bits));
    if ((addr[bit / 8] & mask) != (base[bit / 8] & mask)) return false;
  }
  return true;
}

// Expects four bytes in network order, either a plain IPv4 address or the last four of an IPv6
// one.
bool routable_v4(const unsigned char* a) {
  for (const auto& b : kRefusedV4)
    if (in_prefix(a, b.base.data(), b.prefix)) return false;
  return true;
}

bool all_zero(const unsigned char* a, size_t n) {
  return std::all_of(a, a + n, [](unsigned char c) { return c == 0; });
}

// ---- URLs -------------------------------------------------------------------------------------

// Sets the URL (or resolves a reference against the one held); "OTHER:" and the parser's
// message on failure.
void set_url(app::modules::CurlUrl& u, const std::string& text) {
  CURLUcode rc = u.set(text);
  if (rc != CURLUE_OK) throw FetchError(std::string("OTHER:") + curl_url_strerror(rc));
}

struct Target {
  std::string url;   // as sent
  std::string host;  // as handed to the resolver: IDN as punycode, IPv6 without brackets
  uint16_t port = 0;
};

// Runs for each hop, so a redirect to another scheme or to a URL without a host is refused just as
// a first URL would be.
Target target_of(const std::string& url) {
  app::modules::CurlUrl u;
  set_url(u, url);
  std::string scheme = app::ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") throw FetchError("BLOCKED:url must be http or https");
  // A name libidn2 cannot convert goes to the resolver as written, which then refuses it.
  auto host = u.get(CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host) host = u.get(CURLUPART_HOST);
  if (!host || host->empty()) throw FetchError("BLOCKED:url has no host");
  // The resolver takes an IPv6 literal without the brackets a URL needs: [::1] becomes ::1.
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  // CURLU_DEFAULT_PORT yields the scheme's own port when the URL names none; the 443 or 80 below
  // only serves if that gives nothing.
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  Target t{u.get(CURLUPART_URL).value_or(url), *host, 0};
  t.port = static_cast<uint16_t>(port ? std::stoul(*port) : (scheme == "https" ? 443 : 80));
  return t;
}

// A redirect target: the Location resolved against the URL that carried it.
std::string resolve_reference(const std::string& base, const std::string& location) {
  app::modules::CurlUrl u;
  set_url(u, base);
  // The handle already holds the base, so a relative text resolves against it: b.mpd against the
  // path /live/a.mpd gives /live/b.mpd. An absolute Location replaces the base.
  set_url(u, location);
  return u.get(CURLUPART_URL).value_or(location);
}

// Passing the text through the parser makes a malformed URL fail before any lookup.
std::string absolute(const std::string& url) {
  app::modules::CurlUrl u;
  set_url(u, url);
  return u.get(CURLUPART_URL).value_or(url);
}

// Header values usable as text: visible ASCII, spaces and tabs.
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
// Other bytes pass, so this is looser than visible_ascii, which judges received values.
bool header_safe(const std::optional<std::string>& v) {
  return !v || v->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// ---- name lookup ------------------------------------------------------------------------------

std::vector<SocketAddress> system_lookup(const std::string& host, uint16_t port) {
  // Both address families are asked for, so vetting sees IPv4 and IPv6 answers alike. Naming the
  // stream type avoids a repeated entry per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the actual reason is in errno; other codes have their own text.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    throw FetchError("OTHER:dns resolution failed: " + why);
  }
  // Frees the resolver's list on each way out, a throwing push_back included.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> keep(found, &::freeaddrinfo);
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    SocketAddress sa;
    // Kept in host order, while the address bytes stay in network order; Pin::open converts before
    // comparing.
    sa.port = port;
    if (ai->ai_family == AF_INET) {
      std::memcpy(sa.ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      sa.ip.v6 = true;
      std::memcpy(sa.ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(sa);
  }
  return out;
}

// ---- one hop ----------------------------------------------------------------------------------

struct Hop {
  Target target;
  SocketAddress address;
  // Becomes libcurl's limit for the whole request of this hop.
  std::chrono::milliseconds time_left{};
  std::optional<std::string> user_agent, referer;
  uint64_t cap = 1;
};

struct HopResponse {
  long status = 0;
  bool redirect = false;
  std::optional<std::string> location, content_type;
  std::string body;
};

std::string without_url(std::string text, const std::string& url) {
  // An empty needle would be found at position 0 for ever. An absolute URL cannot occur in
  // "<url>", so the loop below ends.
  if (url.empty()) return text;
  for (size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "<url>");
  return text;
}

// The text of a failed request or body read; the URL never reaches the log or the page.
std::string classify_fetch_error(CURLcode rc, const char* errbuf, const std::string& url) {
  // libcurl's error buffer is more specific than the code's general text, but it may be left
  // empty.
  std::string description = without_url(*errbuf ? errbuf : curl_easy_strerror(rc), url);
  app::log::warn(kTarget, "[safe-fetch] request failed: " + description);
  return (rc == CURLE_OPERATION_TIMEDOUT ? "TIMEOUT:" : "OTHER:") + description;
}

// What the callbacks see of one response: its head, then its body up to the cap.
struct Reader {
  CURL* curl = nullptr;
  uint64_t cap = 1;
  HopResponse r;
  // A callback that returns 0 makes curl_easy_perform fail, so these flags tell fetch_hop a
  // deliberate stop from a real failure.
  bool announced_too_large = false, grew_too_large = false, stopped_at_head = false;

  static std::string_view value_of(std::string_view line, size_t name_len) {
    std::string_view v = line.substr(name_len);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v;
  }

  // libcurl calls this once per header line, line ending included and without a terminating NUL.
  // Returning anything but the full size aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Reader*>(self);
    std::string_view line(data, size * n);
    // A status line opens a new head, for instance after an interim 1xx one, so fields of the
    // earlier head must not carry over.
    if (line.starts_with("HTTP/")) {
      t->r.location.reset();
      t->r.content_type.reset();
    } else if (line == "\r\n" || line == "\n") {
      // The head is complete: a redirect's body and an over-cap body are never read.
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->r.status);
      // An interim response has no body and the final head is still to come.
      if (t->r.status < 200) return size * n;
      // Each 3xx status counts, so one without a usable Location ends in next_hop's error.
      if (t->r.status >= 300 && t->r.status <= 399) {
        t->r.redirect = t->stopped_at_head = true;
        return 0;
      }
      // Stays -1 when the server announces no length; then on_body alone enforces the cap. A
      // length equal to the cap passes.
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > 0 && static_cast<uint64_t>(length) > t->cap) {
        t->announced_too_large = t->stopped_at_head = true;
        return 0;
      }
    } else if (app::starts_with_lower(line, "location:") && !t->r.location) {
      // The first Location wins and repeats are ignored; 9 is the length of "location:".
      t->r.location = std::string(value_of(line, 9));
    } else if (app::starts_with_lower(line, "content-type:") && !t->r.content_type) {
      t->r.content_type = std::string(value_of(line, 13));
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Reader*>(self);
    size_t len = size * n;
    // Checked before appending, so the body never exceeds the cap: with a cap of 10 and 8 bytes
    // held, a chunk of 3 is refused whole.
    if (t->r.body.size() + len > t->cap) {
      t->grew_too_large = true;
      return 0;
    }
    t->r.body.append(data, len);
    return len;
  }
};

// Refuses every connection but to the vetted address, whatever libcurl was told.
struct Pin {
  SocketAddress address;

  static curl_socket_t open(void* self, curlsocktype, curl_sockaddr* a) {
    // Family, port and address must all agree. An address of the other family leaves same false,
    // and CURL_SOCKET_BAD then fails the connection.
    const auto& want = static_cast<Pin*>(self)->address;
    bool same = false;
    if (a->family == AF_INET && !want.ip.v6) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
      same = ntohs(in->sin_port) == want.port && std::memcmp(&in->sin_addr, want.ip.bytes.data(), 4) == 0;
    } else if (a->family == AF_INET6 && want.ip.v6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&a->addr);
      same = ntohs(in->sin6_port) == want.port && std::memcmp(&in->sin6_addr, want.ip.bytes.data(), 16) == 0;
    }
    if (!same) return CURL_SOCKET_BAD;
    // This callback replaces libcurl's own socket call; SOCK_CLOEXEC keeps the descriptor out of
    // programs this process starts.
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  }
};

struct Slist {
  curl_slist* list = nullptr;
  Slist() = default;
  Slist(const Slist&) = delete;
  Slist& operator=(const Slist&) = delete;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so list is
    // replaced only after the check and the destructor can still free it.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw FetchError("OTHER:out of memory");
    list = next;
  }
};

// A client for one hop: no redirects, no proxy, http and https only, every connection to the
// vetted address, the whole request bounded by the time left.
struct PinnedClient {
  CURL* curl = curl_easy_init();
  // The handle keeps pointers to the pin, the lists and the error buffer, so they live beside it
  // and the client cannot be copied.
  Pin pin;
  Slist connect_to, headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  PinnedClient() = default;
  PinnedClient(const PinnedClient&) = delete;
  PinnedClient& operator=(const PinnedClient&) = delete;
  // The body runs before the members are destroyed, so the handle is gone before the things it
  // points to.
  ~PinnedClient() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects, such as 0L rather than 0 for a number.
template <typename T>
void set(CURL* c, CURLoption option, T value) {
  CURLcode rc = curl_easy_setopt(c, option, value);
  if (rc != CURLE_OK) throw FetchError(std::string("OTHER:") + curl_easy_strerror(rc));
}

void build_pinned_client(PinnedClient& pc, const SocketAddress& address, std::chrono::milliseconds timeout) {
  if (!pc.curl) throw FetchError("OTHER:the HTTP client could not be created");
  pc.pin.address = address;
  // The brackets keep the colons of an IPv6 address apart from the one before the port. The URL
  // keeps its host name, so the Host header and certificate check still go by name.
  std::string ip = address.ip.v6 ? "[" + address.ip.text() + "]" : address.ip.text();
  // An empty host and port match every connection the handle makes, so no name is ever looked
  // up by libcurl.
  pc.connect_to.add(fmt::format("::{}:{}", ip, address.port));
  // A refused option throws, so no transfer starts with one of these limits missing. The empty
  // proxy overrides proxy variables in the environment, NOSIGNAL suits pool threads, and the
  // time-out is at least 1 because libcurl reads 0 as no limit.
  CURL* c = pc.curl;
  set(c, CURLOPT_CONNECT_TO, pc.connect_to.list);
  set(c, CURLOPT_OPENSOCKETFUNCTION, &Pin::open);
  set(c, CURLOPT_OPENSOCKETDATA, &pc.pin);
  set(c, CURLOPT_PROXY, "");
  set(c, CURLOPT_NOPROXY, "*");
  set(c, CURLOPT_PROTOCOLS_STR, "http,https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(c, CURLOPT_FOLLOWLOCATION, 0L);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout.count())));
  set(c, CURLOPT_ERRORBUFFER, pc.errbuf);
}

HopResponse fetch_hop(const Hop& hop) {
  PinnedClient pc;
  build_pinned_client(pc, hop.address, hop.time_left);
  // An absent or empty value adds no header line.
  if (hop.user_agent && !hop.user_agent->empty()) pc.headers.add("User-Agent: " + *hop.user_agent);
  if (hop.referer && !hop.referer->empty()) pc.headers.add("Referer: " + *hop.referer);
  Reader reader;
  reader.curl = pc.curl;
  reader.cap = hop.cap;
  CURL* c = pc.curl;
  set(c, CURLOPT_URL, hop.target.url.c_str());
  set(c, CURLOPT_HTTPGET, 1L);
  set(c, CURLOPT_HTTPHEADER, pc.headers.list);
  set(c, CURLOPT_HEADERFUNCTION, &Reader::on_header);
  set(c, CURLOPT_HEADERDATA, &reader);
  set(c, CURLOPT_WRITEFUNCTION, &Reader::on_body);
  set(c, CURLOPT_WRITEDATA, &reader);
  CURLcode rc = curl_easy_perform(c);
  // The flags come before rc, because a stop by a callback also shows up there as an error. A
  // redirect stopped at its head is a success and returns with an empty body.
  if (reader.announced_too_large) throw FetchError("TOO_LARGE:content-length exceeds cap");
  if (reader.grew_too_large) throw FetchError("TOO_LARGE:body exceeded cap");
  if (rc != CURLE_OK && !reader.stopped_at_head) throw FetchError(classify_fetch_error(rc, pc.errbuf, hop.target.url));
  return std::move(reader.r);
}

// The URL a redirect leads to.
std::string next_hop(const std::string& url, const HopResponse& r) {
  // The target is only resolved here; its scheme and addresses are checked when the next round
  // begins.
  if (!r.location || r.location->empty() || !visible_ascii(*r.location))
    throw FetchError("OTHER:redirect missing location");
  return resolve_reference(url, *r.location);
}

ManifestProbe read_probe_response(HopResponse r) {
  ManifestProbe p;
  p.status = static_cast<uint16_t>(r.status);
  // An unprintable content type is dropped and reported as null, without failing the probe.
  if (r.content_type && visible_ascii(*r.content_type)) p.content_type = std::move(r.content_type);
  // nlohmann's dump throws on invalid UTF-8, so the raw bytes are converted before they go into
  // JSON.
  p.body = app::utf8_lossy(r.body);
  return p;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

bool is_globally_routable(const IpAddress& ip) {
  const unsigned char* a = ip.bytes.data();
  if (!ip.v6) return routable_v4(a);
  if (all_zero(a, 15) && a[15] <= 1) return false;  // :: and ::1
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr unsigned char kTranslated[12] = {0, 0x64, 0xff, 0x9b};
  // An IPv4 address carried inside IPv6 is judged as the IPv4 address it is.
  if (all_zero(a, 12) || std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kTranslated, 12) == 0)
    return routable_v4(a + 12);
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
  // The mask keeps the top two bits of the second byte, so fe80 to febf match.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10
  if (a[0] == 0xff) return false;                           // ff00::/8
  return true;
}

std::chrono::milliseconds clamp_timeout(uint64_t timeout_ms) {
  // A request for 0 becomes 500 ms and one for 60000 becomes 10000 ms.
  return std::chrono::milliseconds(std::clamp<uint64_t>(timeout_ms, 500, 10000));
}

uint64_t clamp_cap(uint64_t max_bytes) { return std::clamp<uint64_t>(max_bytes, 1, kMaxCap); }

asio::awaitable<std::vector<SocketAddress>> resolve_and_vet(asio::thread_pool& pool, std::string host, uint16_t port,
                                                            Clock::time_point deadline) {
  // The lambda owns copies, so it does not depend on this coroutine's frame while it runs on a
  // pool thread.
  auto lookup = [host, port] { return system_lookup(host, port); };
  std::optional<std::vector<SocketAddress>> found;
  try {
    found = co_await app::run_blocking_until(pool, deadline, std::move(lookup));
  } catch (const FetchError&) {
    // Rethrown as it is, so that a lookup failure keeps its own text and is not wrapped as a
    // worker failure below.
    throw;
  } catch (const std::exception& e) {
    throw FetchError(std::string("OTHER:dns worker failed: ") + e.what());
  }
  // No value means the deadline came first, which differs from an empty list.
  if (!found) throw deadline_exceeded();
  if (found->empty()) throw FetchError("BLOCKED:hostname did not resolve to any address");
  // One non-public address refuses the whole host, even beside public ones, so the caller may take
  // any entry.
  for (const auto& a : *found)
    if (!is_globally_routable(a.ip)) throw FetchError("BLOCKED:hostname resolves to a non-public address");
  co_return std::move(*found);
}

nlohmann::json to_json(const ManifestProbe& p) {
  return {{"status", p.status},
          {"contentType", p.content_type ? nlohmann::json(*p.content_type) : nlohmann::json(nullptr)},
          {"body", p.body}};
}

asio::awaitable<ManifestProbe> probe_manifest(asio::thread_pool& pool, ProbeRequest req) {
  // A line break would let web content write headers of its own.
  if (!header_safe(req.user_agent) || !header_safe(req.referer)) throw FetchError("OTHER:invalid header value");
  const uint64_t cap = clamp_cap(req.max_bytes);
  // Set once, before the first lookup: redirects use up the same time and never renew it.
  const Clock::time_point deadline = Clock::now() + clamp_timeout(req.timeout_ms);
  std::string url = absolute(req.url);
  // Hop n follows n redirects; a redirect answering the last hop is one too many.
  for (unsigned redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (Clock::now() >= deadline) throw deadline_exceeded();
    Target target = target_of(url);
    std::string host = target.host;
    std::vector<SocketAddress> addresses = co_await resolve_and_vet(pool, host, target.port, deadline);
    // Measured again after the lookup, so the transfer gets only what is left: with 2000 ms
    // allowed and 600 spent, 1400.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw deadline_exceeded();
    // front() is valid because resolve_and_vet throws on an empty list.
    Hop hop{std::move(target), addresses.front(), left, req.user_agent, req.referer, cap};
    // Captured by value, since the transfer runs on a pool thread; its time limit is the one
    // inside hop.
    auto transfer = [hop] { return fetch_hop(hop); };
    HopResponse r = co_await app::run_blocking(pool, std::move(transfer));
    // Any other final status, 404 for instance, is a result for the caller to read and not an
    // error.
    if (!r.redirect) co_return read_probe_response(std::move(r));
    if (redirects == kMaxRedirects) break;
    url = next_hop(url, r);
  }
  throw FetchError("OTHER:too many redirects");
}

}  // namespace safe_fetch
