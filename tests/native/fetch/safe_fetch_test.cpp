// The guarded fetch against real peers inside a network namespace of its own: the program
// unshares its network and mount namespaces at start (each test runs as its own process under
// CTest, so nothing leaks into other tests), brings up loopback, puts documentation addresses
// (203.0.113.0/24, which the fetch counts as public) on a veth pair, and binds its own hosts
// file and resolver configuration over the system's. Names are looked up by the real
// getaddrinfo; a small DNS server on 203.0.113.53 answers what the hosts file does not.
#include "app/log.hpp"
#include "app/runtime.hpp"
#include "fetch/safe_fetch.hpp"
#include "host/commands.hpp"
#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::LoopbackHttp;

constexpr const char* kPublic = "203.0.113.10";
constexpr const char* kPublic2 = "203.0.113.11";
constexpr const char* kDns = "203.0.113.53";

std::string g_skip;  // why the namespace could not be made; empty when it was

// ---- the namespace ------------------------------------------------------------------------------

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string make_namespace() {
  if (::geteuid() != 0) return "making a network namespace needs root";
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  if (!sh("ip link set lo up")) return "`ip link set lo up` failed (is iproute2 installed?)";
  std::string dev = "fv0";
  if (!sh("ip link add fv0 type veth peer name fv1") || !sh("ip link set fv1 up")) dev = "lo";
  for (const char* a : {kPublic, kPublic2, kDns})
    if (!sh(std::string("ip addr add ") + a + "/24 dev " + dev)) return std::string("cannot add ") + a;
  if (!sh("ip link set " + dev + " up")) return "cannot bring up " + dev;

  char dir[] = "/tmp/safe-fetch-ns-XXXXXX";
  if (!::mkdtemp(dir)) return "mkdtemp failed";
  const std::string hosts = std::string(dir) + "/hosts", resolv = std::string(dir) + "/resolv.conf";
  write_file(hosts,
             "127.0.0.1 localhost\n"
             "203.0.113.10 pub.test\n"
             "203.0.113.11 pub2.test\n"
             "203.0.113.10 mixed.test\n"
             "10.1.2.3 mixed.test\n"
             "10.1.2.3 private.test\n"
             "::1 loop6.test\n"
             "fd00::1 ula.test\n"
             "::ffff:192.168.1.1 mapped.test\n");
  write_file(resolv, std::string("nameserver ") + kDns + "\noptions timeout:3 attempts:1\n");
  for (auto [from, to] : {std::pair{hosts, "/etc/hosts"}, std::pair{resolv, "/etc/resolv.conf"}})
    if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
      return std::string("bind over ") + to + ": " + std::strerror(errno);
  // The mounts hold the files; nothing is left in /tmp.
  ::unlink(hosts.c_str());
  ::unlink(resolv.c_str());
  ::rmdir(dir);
  return "";
}

// ---- a DNS server for names outside the hosts file ------------------------------------------------

// "slow.test" is never answered; "rebind.test" gives a public address once, loopback after
// that; every other name does not exist.
class Dns {
 public:
  Dns() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, kDns, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~Dns() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int queries(const std::string& name, int type) {
    std::lock_guard lock(mu_);
    return seen_[{name, type}];
  }

 private:
  void serve() {
    unsigned char q[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 17) continue;
      std::string name;
      size_t at = 12;
      while (at < static_cast<size_t>(n) && q[at]) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(q + at + 1), q[at]);
        at += q[at] + 1;
      }
      at += 1;
      if (at + 4 > static_cast<size_t>(n)) continue;
      int type = q[at] << 8 | q[at + 1];
      at += 4;
      int count;
      {
        std::lock_guard lock(mu_);
        count = ++seen_[{name, type}];
      }
      if (name == "slow.test") continue;
      std::string r(reinterpret_cast<char*>(q), at);
      r[2] = static_cast<char>(0x81);
      r[3] = static_cast<char>(name == "rebind.test" ? 0x80 : 0x83);
      r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
      if (name == "rebind.test" && type == 1) {
        r[7] = 1;
        const unsigned char answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
        r.append(reinterpret_cast<const char*>(answer), sizeof answer);
        in_addr ip{};
        ::inet_pton(AF_INET, count == 1 ? kPublic : "127.0.0.1", &ip);
        r.append(reinterpret_cast<const char*>(&ip), 4);
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::pair<std::string, int>, int> seen_;
};

// ---- probing --------------------------------------------------------------------------------------

struct Result {
  bool ok = false;
  safe_fetch::ManifestProbe probe;
  std::string error;
};

class SafeFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
  }

  Result probe(safe_fetch::ProbeRequest req) {
    auto done = std::make_shared<std::promise<Result>>();
    auto f = done->get_future();
    rt.spawn([this, req, done]() -> boost::asio::awaitable<void> {
      Result r;
      try {
        r.probe = co_await safe_fetch::probe_manifest(rt.blocking_pool(), req);
        r.ok = true;
      } catch (const std::exception& e) {
        r.error = e.what();
      }
      done->set_value(std::move(r));
    });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  static safe_fetch::ProbeRequest request(const std::string& url, uint64_t max_bytes = 65536, uint64_t timeout_ms = 10000) {
    safe_fetch::ProbeRequest req;
    req.url = url;
    req.timeout_ms = timeout_ms;
    req.max_bytes = max_bytes;
    return req;
  }

  // A probe sending both headers.
  static safe_fetch::ProbeRequest with_headers(const std::string& url) {
    auto req = request(url);
    req.user_agent = "TestAgent/1";
    req.referer = "https://site.test/page";
    return req;
  }

  Result get(const std::string& url, uint64_t max_bytes = 65536, uint64_t timeout_ms = 10000) {
    return probe(request(url, max_bytes, timeout_ms));
  }

  static std::string on(const LoopbackHttp& s, const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(s.port()) + path;
  }

  app::Runtime rt{2, 4};
};

// A server on loopback that must hear nothing.
struct Trap {
  LoopbackHttp server{[](const HttpRequest&) { return HttpResponse(200, "trapped"); }};
  bool heard_nothing() const { return server.requests().empty(); }
};

TEST_F(SafeFetch, RepliesWithStatusTypeAndBodyAndSendsTheHeaders) {
  LoopbackHttp s([](const HttpRequest& r) {
    if (r.path == "/missing") return HttpResponse(404, "no such list", {{"Content-Type", "text/plain"}});
    return HttpResponse(200, "#EXTM3U\n", {{"Content-Type", "application/vnd.apple.mpegurl"}});
  }, kPublic);
  Result r = probe(with_headers(on(s, "pub.test", "/live.m3u8")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(safe_fetch::to_json(r.probe),
            (json{{"status", 200}, {"contentType", "application/vnd.apple.mpegurl"}, {"body", "#EXTM3U\n"}}));
  ASSERT_EQ(s.requests().size(), 1u);
  EXPECT_EQ(s.requests()[0].method, "GET");
  EXPECT_EQ(s.requests()[0].headers.at("user-agent"), "TestAgent/1");
  EXPECT_EQ(s.requests()[0].headers.at("referer"), "https://site.test/page");
  EXPECT_EQ(s.requests()[0].headers.at("host"), "pub.test:" + std::to_string(s.port()));

  // An error status is an answer like any other.
  r = get(on(s, "pub.test", "/missing"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.probe.status, 404);
  EXPECT_EQ(r.probe.body, "no such list");
  EXPECT_EQ(r.probe.content_type, "text/plain");
}

TEST_F(SafeFetch, RefusesWhatIsNotPublicBeforeConnecting) {
  Dns dns;
  Trap trap;
  const std::string port = std::to_string(trap.server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://pub.test/list.m3u8", "BLOCKED:url must be http or https"},
      {"file:///etc/passwd", "BLOCKED:url must be http or https"},
      {"http://127.0.0.1:" + port + "/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://localhost:" + port + "/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://0x7f000001:" + port + "/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://10.1.2.3/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://[::1]:" + port + "/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://private.test/", "BLOCKED:hostname resolves to a non-public address"},
      // One public and one private address: the private one decides.
      {"http://mixed.test/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://loop6.test/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://ula.test/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://mapped.test/", "BLOCKED:hostname resolves to a non-public address"},
      {"not a url", "OTHER:"},
      {"http://[fe80::1]/", "BLOCKED:hostname resolves to a non-public address"},
      {"http://nowhere.test/", "OTHER:dns resolution failed: "},
  };
  for (const auto& [url, text] : cases) {
    Result r = get(url);
    EXPECT_FALSE(r.ok) << url;
    const bool prefix = text.back() == ':' || text.back() == ' ';
    EXPECT_EQ(prefix ? r.error.substr(0, text.size()) : r.error, text) << url << " → " << r.error;
  }
  EXPECT_TRUE(trap.heard_nothing());
}

TEST_F(SafeFetch, FollowsThreeRedirectsWithRelativeLocationsButNotAFourth) {
  LoopbackHttp second([](const HttpRequest& r) {
    if (r.path == "/hop/a") return HttpResponse(302, "", {{"Location", "b?x=1"}});         // relative path
    if (r.path == "/hop/b?x=1") return HttpResponse(307, "", {{"Location", "/end"}});      // absolute path
    if (r.path == "/end") return HttpResponse(200, "#EXTM3U\nfinal\n");
    if (r.path == "/more/a") return HttpResponse(302, "", {{"Location", "b"}});
    if (r.path == "/more/b") return HttpResponse(302, "", {{"Location", "c"}});
    if (r.path == "/more/c") return HttpResponse(302, "", {{"Location", "d"}});
    return HttpResponse(200, "too far");
  }, kPublic2);
  const std::string next = on(second, "pub2.test", "");
  LoopbackHttp first([next](const HttpRequest& r) {
    if (r.path == "/start") return HttpResponse(301, "ignored body", {{"Location", next + "/hop/a"}});
    if (r.path == "/four") return HttpResponse(302, "", {{"Location", next + "/more/a"}});
    return HttpResponse(404, "");
  }, kPublic);

  Result r = probe(with_headers(on(first, "pub.test", "/start")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.probe.status, 200);
  EXPECT_EQ(r.probe.body, "#EXTM3U\nfinal\n");
  std::vector<std::string> paths;
  for (const auto& q : second.requests()) {
    paths.push_back(q.path);
    // The same headers at every hop, and the host of that hop.
    EXPECT_EQ(q.headers.at("user-agent"), "TestAgent/1") << q.path;
    EXPECT_EQ(q.headers.at("referer"), "https://site.test/page") << q.path;
    EXPECT_EQ(q.headers.at("host"), "pub2.test:" + std::to_string(second.port())) << q.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/hop/a", "/hop/b?x=1", "/end"}));

  r = get(on(first, "pub.test", "/four"));
  EXPECT_EQ(r.error, "OTHER:too many redirects");
  EXPECT_EQ(second.requests().back().path, "/more/c");  // the fourth target is never asked
}

TEST_F(SafeFetch, VetsEveryHopAndNeedsAUsableLocation) {
  Trap trap;
  const std::string to_loopback = "http://127.0.0.1:" + std::to_string(trap.server.port()) + "/";
  LoopbackHttp s([to_loopback](const HttpRequest& r) {
    if (r.path == "/to-loopback") return HttpResponse(302, "", {{"Location", to_loopback}});
    if (r.path == "/to-private") return HttpResponse(302, "", {{"Location", "http://private.test/x"}});
    if (r.path == "/to-ftp") return HttpResponse(302, "", {{"Location", "ftp://pub.test/x"}});
    if (r.path == "/no-location") return HttpResponse(302, "");
    if (r.path == "/not-modified") return HttpResponse(304, "");
    if (r.path == "/bad-location") return HttpResponse(302, "", {{"Location", "/caf\xc3\xa9"}});
    return HttpResponse(404, "");
  }, kPublic);
  const std::pair<std::string, std::string> cases[] = {
      {"/to-loopback", "BLOCKED:hostname resolves to a non-public address"},
      {"/to-private", "BLOCKED:hostname resolves to a non-public address"},
      {"/to-ftp", "BLOCKED:url must be http or https"},
      {"/no-location", "OTHER:redirect missing location"},
      {"/not-modified", "OTHER:redirect missing location"},
      {"/bad-location", "OTHER:redirect missing location"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(get(on(s, "pub.test", path)).error, text) << path;
  EXPECT_TRUE(trap.heard_nothing());
}

TEST_F(SafeFetch, ConnectsOnlyToTheAddressItVetted) {
  // The name answers a public address once and loopback after that: a client that looked it
  // up again would reach the trap.
  Dns dns;
  Trap trap;
  LoopbackHttp s([](const HttpRequest&) { return HttpResponse(200, "vetted"); }, kPublic);
  Result r = get(on(s, "rebind.test", "/"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.probe.body, "vetted");
  EXPECT_EQ(dns.queries("rebind.test", 1), 1);
  EXPECT_TRUE(trap.heard_nothing());
}

TEST_F(SafeFetch, ProxySettingsOfTheEnvironmentAreIgnored) {
  Trap trap;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(trap.server.port());
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) ::setenv(n, proxy.c_str(), 1);
  LoopbackHttp s([](const HttpRequest&) { return HttpResponse(200, "direct"); }, kPublic);
  Result r = get(on(s, "pub.test", "/"));
  for (const char* n : names) ::unsetenv(n);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.probe.body, "direct");
  EXPECT_TRUE(trap.heard_nothing());
}

TEST_F(SafeFetch, CapsTheBody) {
  LoopbackHttp s([](const HttpRequest& r) {
    HttpResponse a(200, r.path.starts_with("/six") ? "123456" : "12345");
    // Without a length the cap is met while reading.
    if (r.path.ends_with("-stream")) a.send_length = false;
    if (r.path == "/huge") {
      // Announces far more than it sends, then holds the connection: reading would wait.
      a = HttpResponse(200, "", {{"Content-Length", "10000000"}});
      a.send_length = false;
      a.hold = true;
    }
    return a;
  }, kPublic);
  const std::pair<std::string, std::string> cases[] = {
      {"/five", ""},
      {"/five-stream", ""},
      {"/six", "TOO_LARGE:content-length exceeds cap"},
      {"/six-stream", "TOO_LARGE:body exceeded cap"},
      {"/huge", "TOO_LARGE:content-length exceeds cap"},
  };
  for (const auto& [path, text] : cases) {
    Result r = get(on(s, "pub.test", path), 5);
    EXPECT_EQ(r.error, text) << path;
    if (text.empty()) {
      EXPECT_EQ(r.probe.body, "12345") << path;
    }
  }
  // A cap of 0 is one byte.
  EXPECT_EQ(get(on(s, "pub.test", "/five"), 0).error, "TOO_LARGE:content-length exceeds cap");
}

TEST_F(SafeFetch, BodyIsDecodedLossilyAndOddContentTypesAreDropped) {
  LoopbackHttp s([](const HttpRequest&) {
    // A stray byte, a cut two-byte and a cut three-byte sequence, a surrogate, and a NUL.
    return HttpResponse(200, std::string("a\xff" "b\xc3" "c\xe2\x82" "d\xed\xa0\x80" "e\0\xc3\xa9", 15),
                        {{"Content-Type", "text/\x01plain"}});
  }, kPublic);
  Result r = get(on(s, "pub.test", "/"));
  ASSERT_TRUE(r.ok) << r.error;
  const std::string bad = "\xef\xbf\xbd";
  EXPECT_EQ(r.probe.body, "a" + bad + "b" + bad + "c" + bad + "d" + bad + bad + bad + "e" + std::string(1, '\0') + "\xc3\xa9");
  EXPECT_FALSE(r.probe.content_type.has_value());
}

TEST_F(SafeFetch, HeaderValuesWithLineBreaksAreRefused) {
  LoopbackHttp s([](const HttpRequest&) { return HttpResponse(200, "x"); }, kPublic);
  for (auto [ua, ref] : {std::pair<std::string, std::string>{"a\r\nX-Evil: 1", ""}, {"", "r\nX-Evil: 1"},
                         {std::string("a\0b", 3), ""}}) {
    auto req = request(on(s, "pub.test", "/"));
    if (!ua.empty()) req.user_agent = ua;
    if (!ref.empty()) req.referer = ref;
    EXPECT_EQ(probe(req).error, "OTHER:invalid header value");
  }
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(SafeFetch, OneDeadlineBoundsTheLookupAndTheTransfer) {
  Dns dns;
  // The resolver waits for an answer that never comes, far longer than the probe may.
  Result r = get("http://slow.test/", 100, 0);
  EXPECT_EQ(r.error, "TIMEOUT:deadline exceeded");
  EXPECT_GE(dns.queries("slow.test", 1), 1);

  LoopbackHttp s([](const HttpRequest&) { return HttpResponse::held(); }, kPublic);
  r = get(on(s, "pub.test", "/"), 100, 600);
  EXPECT_EQ(r.error.rfind("TIMEOUT:", 0), 0u) << r.error;
}

TEST_F(SafeFetch, NoAddressReachesTheLog) {
  std::mutex mu;
  std::vector<std::string> lines;
  app::log::set_sink([&](app::log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(mu);
    lines.emplace_back(m);
  }, app::log::Level::Trace);
  int closed_port;
  {
    LoopbackHttp gone([](const HttpRequest&) { return HttpResponse(200, ""); }, kPublic);
    closed_port = gone.port();
  }
  get("http://user:secret@pub.test:" + std::to_string(closed_port) + "/refused/path.m3u8");
  LoopbackHttp held([](const HttpRequest&) { return HttpResponse::held(); }, kPublic);
  get(on(held, "pub.test", "/held/path.m3u8?token=abc"), 100, 600);
  get("http://private.test/private/path");
  app::log::set_sink(nullptr, app::log::Level::Trace);
  std::lock_guard lock(mu);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("[safe-fetch] request failed: "), 0u) << l;
    for (const char* bit : {"http:", "pub.test/", "/path", "secret", "token", "private"}) EXPECT_EQ(l.find(bit), std::string::npos) << l;
  }
}

TEST(SafeFetchLimits, TimeoutAndCapAreClamped) {
  using std::chrono::milliseconds;
  const std::pair<uint64_t, milliseconds> timeouts[] = {
      {0, milliseconds(500)}, {499, milliseconds(500)}, {750, milliseconds(750)}, {10000, milliseconds(10000)},
      {60000, milliseconds(10000)}, {UINT64_MAX, milliseconds(10000)}};
  for (auto [in, out] : timeouts) EXPECT_EQ(safe_fetch::clamp_timeout(in), out) << in;
  const std::pair<uint64_t, uint64_t> caps[] = {
      {0, 1}, {1, 1}, {4194304, 4194304}, {4194305, 4194304}, {10000000, 4194304}, {UINT64_MAX, 4194304}};
  for (auto [in, out] : caps) EXPECT_EQ(safe_fetch::clamp_cap(in), out) << in;
}

// Every edge of the refused networks, as ipaddr.js judges it (routable_table.mjs).
TEST(SafeFetchAddresses, AgreeWithIpaddrJs) {
  std::ifstream in(TAMO_SOURCE_DIR "/tests/native/fetch/routable_table.tsv");
  ASSERT_TRUE(in) << "routable_table.tsv is missing";
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    std::string addr = line.substr(0, tab), verdict = line.substr(tab + 1);
    auto ip = safe_fetch::IpAddress::parse(addr);
    ASSERT_TRUE(ip) << addr;
    EXPECT_EQ(safe_fetch::is_globally_routable(*ip) ? "routable" : "refused", verdict) << addr;
    ++rows;
  }
  EXPECT_GT(rows, 300);
}

TEST(SafeFetchCommand, IsAsync) {
  const host::CommandTable t = host::build_command_table();
  EXPECT_EQ(t.mode("probe_manifest"), host::Mode::Async);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as CTest does to discover them) needs no namespace.
  if (!::testing::GTEST_FLAG(list_tests)) g_skip = make_namespace();
  return RUN_ALL_TESTS();
}
