// The VOD proxy against curl as the player and a loopback upstream of our own, good and faulty.
#include "vod/vod_proxy.hpp"

#include "app/log.hpp"

#include "loopback_http.hpp"
#include "vod/loopback_server.hpp"
#include "vod/ebml_builder.hpp"
#include "vod/media_tools.hpp"
#include "vod/proxy_rules.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordedEvents : public vod_proxy::VodProxyEvents {
 public:
  void tracks(const json& p) override { push(p, tracks_); }
  void cues(const json& p) override { push(p, cues_); }
  // Waits (generously) until `pred` holds over the recorded events.
  bool wait(const std::function<bool(const std::vector<json>& tracks, const std::vector<json>& cues)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return pred(tracks_, cues_); });
  }
  std::vector<json> cues() {
    std::lock_guard lock(mu_);
    return cues_;
  }

 private:
  void push(const json& p, std::vector<json>& list) {
    std::lock_guard lock(mu_);
    list.push_back(p);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> tracks_, cues_;
};

struct Reply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body_path;
  std::string body() const {
    auto b = media_tools::read_file(body_path);
    return std::string(b.begin(), b.end());
  }
};

class VodProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tamo-vodproxy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/outside");
    events_ = std::make_shared<RecordedEvents>();
    state_ = std::make_shared<vod_proxy::VodProxyState>(events_);
    // A 1 MiB upstream file with a byte pattern, and the local 1000-byte file.
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    media_tools::write_file(dir_ + "/upstream.bin", big);
    std::string small(1000, '\0');
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>('a' + i % 26);
    media_tools::write_file(dir_ + "/home/movie.MKV", small);
  }
  void TearDown() override {
    upstream_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // An upstream that serves upstream.bin: "good" honours ranges, "from0" answers every range 206
  // from byte 0, "overlong" sends from the start asked to the end of the file, "ok200" answers
  // 200 to every range, "redirect" points to a file:// URL.
  std::string start_upstream(std::string mode) {
    const std::string file = dir_ + "/upstream.bin";
    upstream_ = std::make_unique<loopback::Server>([mode, file](const loopback::Request& req, loopback::Responder& out) {
      const auto bytes = media_tools::read_file(file);
      const std::uint64_t len = bytes.size();
      if (mode == "redirect") {
        out.send_head(302, {{"Location", "file:///etc/passwd"}, {"Content-Length", "0"}});
        return;
      }
      std::uint64_t s = 0, e = len - 1;
      int status = 200;
      const auto range = req.header("range");
      if (range && mode == "good") {
        const auto r = vod_proxy::parse_single_range(*range, len);
        if (r.kind == vod_proxy::LocalRange::Kind::Range) {
          s = r.start;
          e = r.end;
          status = 206;
        }
      } else if (range && mode == "from0") {
        status = 206;
      } else if (range && mode == "overlong") {  // honours the start, ignores the end
        s = vod_proxy::parse_single_range(*range, len).start;
        status = 206;
      }
      std::vector<std::pair<std::string, std::string>> h = {
          {"Content-Type", "video/x-matroska"}, {"Content-Length", std::to_string(e - s + 1)},
          {"Accept-Ranges", "bytes"}, {"X-Extra", "not copied"}};
      if (status == 206) h.emplace_back("Content-Range", "bytes " + std::to_string(s) + "-" + std::to_string(e) + "/" + std::to_string(len));
      if (!out.send_head(status, h)) return;
      out.send_body(std::span(bytes).subspan(s, e - s + 1));
    });
    return "http://127.0.0.1:" + std::to_string(upstream_->port()) + "/files/movie.mkv?token=secret";
  }

  Reply get(const std::string& url, const std::vector<std::string>& headers = {}) {
    const std::string body = dir_ + "/body" + std::to_string(++requests_);
    const std::string head = body + ".head";
    std::string cmd = "curl -s -o '" + body + "' -D '" + head + "' -w '%{http_code}'";
    for (const auto& h : headers) cmd += " -H '" + h + "'";
    cmd += " '" + url + "'";
    Reply r;
    r.status = std::stoi(media_tools::run(cmd));
    auto h = media_tools::read_file(head);
    r.headers.assign(h.begin(), h.end());
    for (char& c : r.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.body_path = body;
    return r;
  }

  // cmp of a reply's body with bytes [start, start + count) of a file.
  bool same_bytes(const Reply& r, const std::string& file, std::uint64_t start, std::uint64_t count) {
    const std::string slice = r.body_path + ".expected";
    media_tools::run("dd if='" + file + "' of='" + slice + "' iflag=skip_bytes,count_bytes skip=" +
                     std::to_string(start) + " count=" + std::to_string(count) + " status=none");
    return std::system(("cmp -s '" + r.body_path + "' '" + slice + "'").c_str()) == 0;
  }

  std::string dir_;
  std::shared_ptr<RecordedEvents> events_;
  std::shared_ptr<vod_proxy::VodProxyState> state_;
  std::unique_ptr<loopback::Server> upstream_;
  int requests_ = 0;
};

std::uint16_t port_of(const std::string& url) { return static_cast<std::uint16_t>(std::stoi(url.substr(17, 5))); }

// A player on a socket of its own: connected to a proxy URL with its GET sent; -1 on failure.
int open_player(const std::string& proxy_url) {
  const std::uint16_t port = port_of(proxy_url);
  const std::string path = proxy_url.substr(proxy_url.find('/', 8));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` bytes came or the proxy ended the answer; the bytes read.
std::size_t read_bytes(int fd, std::size_t count) {
  std::vector<char> buf(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, buf.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(VodProxyTest, HostMustBeTheLoopbackAddressAndPort) {
  const auto reg = vod_proxy::register_remote(state_, start_upstream("good"), std::nullopt);
  const auto port = std::to_string(port_of(reg.proxy_url));
  for (const std::string& host : std::vector<std::string>{"Host: localhost:" + port, "Host: 127.0.0.1:1", "Host:", "Host: 127.0.0.1"}) {
    const auto r = get(reg.proxy_url, {host});
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_EQ(r.body(), "forbidden") << host;
  }
  const auto unknown = get("http://127.0.0.1:" + port + "/0123456789abcdef0123456789abcdef/stream.mkv");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body(), "unknown session");
  EXPECT_EQ(get(reg.proxy_url).status, 200);
}

TEST_F(VodProxyTest, RemoteRangesPassThroughAndAWrongStartIsRefused) {
  const std::string file = dir_ + "/upstream.bin";
  const auto good = vod_proxy::register_remote(state_, start_upstream("good"), "TestAgent/1");
  EXPECT_TRUE(good.proxy_url.ends_with("/stream.mkv")) << good.proxy_url;
  auto r = get(good.proxy_url, {"Range: bytes=1000-"});
  EXPECT_EQ(r.status, 206);
  EXPECT_NE(r.headers.find("content-range: bytes 1000-1048575/1048576"), std::string::npos) << r.headers;
  EXPECT_EQ(r.headers.find("x-extra"), std::string::npos);
  EXPECT_TRUE(same_bytes(r, file, 1000, (1 << 20) - 1000));
  r = get(good.proxy_url);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(same_bytes(r, file, 0, 1 << 20));

  const auto from0 = vod_proxy::register_remote(state_, start_upstream("from0"), std::nullopt);
  r = get(from0.proxy_url, {"Range: bytes=1000-"});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body(), "upstream range response mismatch");
  r = get(from0.proxy_url, {"Range: bytes=-500"});  // a suffix is forwarded and not compared
  EXPECT_EQ(r.status, 206);
  r = get(from0.proxy_url, {"Range: bytes=0-"});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(same_bytes(r, file, 0, 1 << 20));

  const auto ok200 = vod_proxy::register_remote(state_, start_upstream("ok200"), std::nullopt);
  r = get(ok200.proxy_url, {"Range: bytes=1000-"});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(same_bytes(r, file, 0, 1 << 20));

  const auto redirect = vod_proxy::register_remote(state_, start_upstream("redirect"), std::nullopt);
  r = get(redirect.proxy_url);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body(), "upstream request failed");
}

TEST_F(VodProxyTest, RegistrationChecksAndEviction) {
  EXPECT_THROW(vod_proxy::register_remote(state_, "ftp://example.invalid/a.mkv", std::nullopt), vod_proxy::ProxyError);
  try {
    vod_proxy::register_remote(state_, "file:///etc/passwd", std::nullopt);
    FAIL();
  } catch (const vod_proxy::ProxyError& e) {
    EXPECT_STREQ(e.what(), "OTHER:url must be http or https");
  }
  const std::string base = start_upstream("good");
  const auto upper = vod_proxy::register_remote(state_, "http://127.0.0.1:1/a/movie.MKV?x=1.avi", std::nullopt);
  EXPECT_TRUE(upper.proxy_url.ends_with("/stream.MKV")) << upper.proxy_url;
  const auto slash = vod_proxy::register_remote(state_, "http://127.0.0.1:1/a/", std::nullopt);
  EXPECT_TRUE(slash.proxy_url.ends_with("/stream")) << slash.proxy_url;
  vod_proxy::unregister_vod_proxy(*state_, upper.session_id);
  vod_proxy::unregister_vod_proxy(*state_, slash.session_id);
  vod_proxy::unregister_vod_proxy(*state_, "no such session");

  std::vector<vod_proxy::RegisterVodProxyResponse> regs;
  for (int i = 0; i < 9; ++i) {
    regs.push_back(vod_proxy::register_remote(state_, base, std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct creation instants
  }
  EXPECT_EQ(get(regs[0].proxy_url).status, 404);
  EXPECT_EQ(get(regs[0].proxy_url).body(), "unknown session");
  EXPECT_EQ(get(regs[8].proxy_url, {"Range: bytes=0-9"}).status, 206);
  EXPECT_EQ(get(regs[1].proxy_url, {"Range: bytes=0-9"}).status, 206);
  EXPECT_EQ(port_of(regs[0].proxy_url), port_of(regs[8].proxy_url));
}

TEST_F(VodProxyTest, LocalFileRangesAndPaths) {
  const std::vector<fs::path> roots = {dir_ + "/home"};
  const std::string file = dir_ + "/home/movie.MKV";
  const auto reg = vod_proxy::register_local(state_, file, std::nullopt, roots);
  EXPECT_TRUE(reg.proxy_url.ends_with("/stream.MKV"));
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::uint64_t start, count;
  };
  const Case cases[] = {
      {"bytes=-200", 206, "bytes 800-999/1000", 800, 200},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=0-99,200-299", 416, "bytes */1000", 0, 0},
      {"bytes=500-400", 200, nullptr, 0, 1000},
      {"bytes=0-5000", 206, "bytes 0-999/1000", 0, 1000},
      {nullptr, 200, nullptr, 0, 1000},
  };
  for (const auto& c : cases) {
    const auto r = c.range ? get(reg.proxy_url, {std::string("Range: ") + c.range}) : get(reg.proxy_url);
    const char* what = c.range ? c.range : "(no range)";
    EXPECT_EQ(r.status, c.status) << what;
    if (c.content_range) {
      EXPECT_NE(r.headers.find(std::string("content-range: ") + c.content_range), std::string::npos) << what << r.headers;
    } else {
      EXPECT_EQ(r.headers.find("content-range"), std::string::npos) << what;
    }
    if (c.status != 416) {
      EXPECT_NE(r.headers.find("content-type: video/x-matroska"), std::string::npos) << what;
      EXPECT_TRUE(same_bytes(r, file, c.start, c.count)) << what;
    }
  }

  media_tools::write_file(dir_ + "/home/notes.txt", "text");
  media_tools::write_file(dir_ + "/outside/film.mkv", "x");
  fs::create_symlink(dir_ + "/outside/film.mkv", dir_ + "/home/link.mkv");
  fs::create_directories(dir_ + "/home/folder.mkv");
  struct Refusal {
    std::string path;
    std::string error;
  };
  const Refusal refusals[] = {
      {dir_ + "/home/notes.txt", "OTHER:path is outside the allowed media directories"},
      {dir_ + "/home/link.mkv", "OTHER:path is outside the allowed media directories"},
      {dir_ + "/outside/film.mkv", "OTHER:path is outside the allowed media directories"},
      {dir_ + "/home/folder.mkv", "OTHER:path is not a file"},
  };
  for (const auto& c : refusals) {
    try {
      vod_proxy::register_local(state_, c.path, std::nullopt, roots);
      ADD_FAILURE() << c.path;
    } catch (const vod_proxy::ProxyError& e) {
      EXPECT_EQ(e.what(), c.error) << c.path;
    }
  }
  try {
    vod_proxy::register_local(state_, dir_ + "/home/missing.mkv", std::nullopt, roots);
    ADD_FAILURE();
  } catch (const vod_proxy::ProxyError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OTHER:file not found: ", 0), 0u) << e.what();
  }
  // An extra root that exists is used; one that is a file or missing is ignored.
  EXPECT_NO_THROW(vod_proxy::register_local(state_, dir_ + "/outside/film.mkv", dir_ + "/outside", roots));
  EXPECT_THROW(vod_proxy::register_local(state_, dir_ + "/outside/film.mkv", dir_ + "/outside/film.mkv", roots),
               vod_proxy::ProxyError);
  EXPECT_THROW(vod_proxy::register_local(state_, dir_ + "/outside/film.mkv", dir_ + "/nowhere", roots),
               vod_proxy::ProxyError);
}

}  // namespace

namespace {

// A Matroska file with an SRT track, AAC (FlagDefault absent after the remux) and Opus audio.
std::string make_matroska(const std::string& dir) {
  media_tools::write_file(dir + "/cues.srt",
                          "1\n00:00:00,500 --> 00:00:01,500\nEins\n\n2\n00:00:02,000 --> 00:00:03,000\nZwei\nZeilen\n\n"
                          "3\n00:00:04,000 --> 00:00:04,800\nDrei\n\n");
  media_tools::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=6"
                   " -f lavfi -i sine=duration=6 -f lavfi -i sine=frequency=660:duration=6 -i '" + dir + "/cues.srt'"
                   " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -c:a:0 aac -c:a:1 libopus -c:s srt '" +
                   dir + "/made.mkv'");
  media_tools::run("mkvmerge -q -o '" + dir + "/home/film.mkv' --language 1:de-AT --track-name 3:Untertitel"
                   " --default-track-flag 2:0 '" + dir + "/made.mkv'");
  return dir + "/home/film.mkv";
}

std::size_t cue_count(const std::vector<json>& cues, const std::string& session) {
  std::size_t n = 0;
  for (const auto& e : cues) {
    if (e.at("sessionId") == session) n += e.at("cues").size();
  }
  return n;
}

}  // namespace

TEST_F(VodProxyTest, TracksEventAndCuesOncePerSessionFromLocalAndRemoteFiles) {
  const std::string film = make_matroska(dir_);
  fs::copy_file(film, dir_ + "/upstream.bin", fs::copy_options::overwrite_existing);
  const auto local = vod_proxy::register_local(state_, film, std::nullopt, {dir_ + "/home"});
  const auto remote = vod_proxy::register_remote(state_, start_upstream("good"), std::nullopt);
  const auto local_id = local.session_id, remote_id = remote.session_id;
  for (const auto& id : {local_id, remote_id}) {
    ASSERT_TRUE(events_->wait([&](const auto& tracks, const auto&) {
      return std::any_of(tracks.begin(), tracks.end(), [&](const json& t) { return t.at("sessionId") == id; });
    })) << id;
  }
  ASSERT_TRUE(events_->wait([&](const auto& tracks, const auto&) {
    for (const auto& t : tracks) {
      if (t.at("sessionId") != local_id) continue;
      EXPECT_EQ(t.at("tracks"), json::parse(R"([{"number":4,"codec":"S_TEXT/UTF8","language":"und","name":"Untertitel"}])"))
          << t.dump();
      EXPECT_EQ(t.at("audioTracks").size(), 2u);
      EXPECT_EQ(t.at("audioTracks")[0].at("language"), "de-AT");
      EXPECT_EQ(t.at("audioTracks")[0].at("default"), true) << t.dump();
      EXPECT_EQ(t.at("audioTracks")[1].at("default"), false) << t.dump();
    }
    return true;
  }));

  for (const auto& [url, id] : {std::pair{local.proxy_url, local_id}, std::pair{remote.proxy_url, remote_id}}) {
    const auto size = fs::file_size(film);
    auto r = get(url);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(same_bytes(r, film, 0, size));
    ASSERT_TRUE(events_->wait([&](const auto&, const auto& cues) { return cue_count(cues, id) >= 3; }));
    // Reading the file again (a seek back, a second response) sends no cue twice.
    r = get(url, {"Range: bytes=0-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(cue_count(events_->cues(), id), 3u) << id;
  }
  for (const auto& e : events_->cues()) {
    if (e.at("sessionId") != local_id) continue;
    EXPECT_EQ(e.at("trackNumber"), 4);
    for (const auto& c : e.at("cues")) {
      EXPECT_TRUE(c.at("text") == "Eins" || c.at("text") == "Zwei\nZeilen" || c.at("text") == "Drei") << c.dump();
    }
  }

  // An upstream that answers 200 to a range gives no head: both arrays empty.
  const auto no_head = vod_proxy::register_remote(state_, start_upstream("ok200"), std::nullopt);
  ASSERT_TRUE(events_->wait([&](const auto& tracks, const auto&) {
    return std::any_of(tracks.begin(), tracks.end(), [&](const json& t) {
      return t.at("sessionId") == no_head.session_id && t.at("tracks").empty() && t.at("audioTracks").empty();
    });
  }));
}

TEST_F(VodProxyTest, APlayerThatGoesAwayEndsTheUpstreamTransfer) {
  // Shared with the upstream's connection threads, which are detached and may outlive the test
  // body (the registration's head reads end on their own schedule).
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool player_ended = false;
    std::uint64_t player_sent = 0;
  };
  auto seen = std::make_shared<Seen>();
  upstream_ = std::make_unique<loopback::Server>([seen](const loopback::Request& req, loopback::Responder& out) {
    // The head reads ask for ranges; the player's read (curl, from the start) asks for none.
    const bool player = !req.header("Range");
    out.send_head(200, {{"Content-Type", "video/x-matroska"}});
    std::vector<std::uint8_t> chunk(64 * 1024, 0x42);
    std::uint64_t sent = 0;
    // Up to 1 GiB, unless the proxy hangs up first.
    for (int i = 0; i < 16 * 1024 && out.send_body(chunk); ++i) sent += chunk.size();
    if (!player) return;
    std::lock_guard lock(seen->mu);
    seen->player_sent = sent;
    seen->player_ended = true;
    seen->cv.notify_all();
  });
  const auto reg = vod_proxy::register_remote(
      state_, "http://127.0.0.1:" + std::to_string(upstream_->port()) + "/endless.mkv", std::nullopt);
  // The player reads 1 MiB and hangs up.
  media_tools::run("curl -s '" + reg.proxy_url + "' | head -c 1048576 > /dev/null; true");
  std::unique_lock lock(seen->mu);
  EXPECT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen->player_ended; }));
  // What the player read plus what the sockets between held, not the rest of the file.
  EXPECT_LT(seen->player_sent, 64u << 20);
}

TEST_F(VodProxyTest, APlayerThatGoesAwayWhileTheUpstreamIsSilentEndsTheTransfer) {
  // A provider that has not answered yet, and one that sent a part of the body and then nothing
  // for as long as its connection stays: a seek meanwhile must not leave its connection behind
  // (providers count an account's connections).
  struct Case {
    const char* what;
    testing_support::HttpResponse answer;
    std::size_t player_reads;
    int head_read_open;  // the registration's head read: held too, or refused for its 200
  };
  testing_support::HttpResponse part(200, std::string(64 * 1024, 'x'), {{"Content-Length", "104857600"}});
  part.send_length = false;
  part.hold = true;
  const Case cases[] = {
      {"before the answer", testing_support::HttpResponse::held(), 0, 1},
      {"after a part of the body", part, 64 * 1024, 0},
  };
  for (const auto& c : cases) {
    testing_support::LoopbackHttp upstream([&](const testing_support::HttpRequest&) { return c.answer; });
    const auto reg = vod_proxy::register_remote(state_, upstream.url("/film.mkv"), std::nullopt);
    const int head = c.head_read_open;
    ASSERT_TRUE(wait_until([&] { return upstream.requests().size() == 1 && upstream.open_connections() == head; }))
        << c.what;
    const int fd = open_player(reg.proxy_url);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_TRUE(wait_until([&] { return upstream.requests().size() == 2 && upstream.open_connections() == head + 1; }))
        << c.what;
    if (c.player_reads) {
      EXPECT_GE(read_bytes(fd, c.player_reads), c.player_reads) << c.what;
    }
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return upstream.open_connections() == head; }, std::chrono::seconds(30)))
        << c.what << ": the upstream connection stayed";
    vod_proxy::unregister_vod_proxy(*state_, reg.session_id);
  }
}

TEST_F(VodProxyTest, HeadIsReadFromTheFirstTwoAndThenEightMebibytes) {
  using namespace ebml_test;
  const Buf tracks = el(0x1654AE6B, cat({track_entry(1, 2, "A_OPUS"), track_entry(2, 17, "S_TEXT/UTF8")}));
  const Buf start = file({});
  const auto void_of = [](std::size_t total) { return cat({id(0xEC), size(total - 9, 8), Buf(total - 9, 0)}); };
  struct Case {
    const char* what;
    Buf bytes;
    std::size_t audio, text;
  };
  // Tracks straddling 2 MiB: the first entry lies inside, the second beyond.
  const std::size_t straddle = (2u << 20) - start.size() - 5 - track_entry(1, 2, "A_OPUS").size() - 1;
  const Case cases[] = {
      {"within 2 MiB", cat({start, tracks}), 1, 1},
      {"beyond 2 MiB", cat({start, void_of(3u << 20), tracks}), 1, 1},
      {"beyond 8 MiB", cat({start, void_of(9u << 20), tracks}), 0, 0},
      {"across 2 MiB", cat({start, void_of(straddle), tracks, Buf(100, 0)}), 1, 0},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/home/" + std::to_string(&c - cases) + ".webm";
    media_tools::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
    const auto reg = vod_proxy::register_local(state_, path, std::nullopt, {dir_ + "/home"});
    json event;
    ASSERT_TRUE(events_->wait([&](const auto& all, const auto&) {
      for (const auto& t : all) {
        if (t.at("sessionId") == reg.session_id) event = t;
      }
      return !event.is_null();
    })) << c.what;
    EXPECT_EQ(event.at("audioTracks").size(), c.audio) << c.what << event.dump();
    EXPECT_EQ(event.at("tracks").size(), c.text) << c.what << event.dump();
  }
}

TEST_F(VodProxyTest, HeadRequestsGetTheHeadersWithoutABody) {
  const auto local = vod_proxy::register_local(state_, dir_ + "/home/movie.MKV", std::nullopt, {dir_ + "/home"});
  const auto remote = vod_proxy::register_remote(state_, start_upstream("good"), std::nullopt);
  for (const auto& url : {local.proxy_url, remote.proxy_url}) {
    const std::string out = media_tools::run("curl -s -I '" + url + "'");
    EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Length: "), std::string::npos) << out;
  }
}

TEST_F(VodProxyTest, ASlowPlayerHoldsTheUpstreamBack) {
  // Shared with the upstream's connection thread, which may outlive this test body briefly.
  struct Count {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> done{false};
  };
  auto count = std::make_shared<Count>();
  auto& sent = count->sent;
  upstream_ = std::make_unique<loopback::Server>([count](const loopback::Request&, loopback::Responder& out) {
    out.send_head(200, {{"Content-Type", "video/x-matroska"}});
    std::vector<std::uint8_t> chunk(64 * 1024, 0x42);
    for (int i = 0; i < 16 * 1024 && out.send_body(chunk); ++i) count->sent += chunk.size();
    count->done = true;
  });
  const auto reg = vod_proxy::register_remote(
      state_, "http://127.0.0.1:" + std::to_string(upstream_->port()) + "/endless.mkv", std::nullopt);
  // A player that reads 64 KiB and then nothing more, keeping its connection open.
  const int fd = open_player(reg.proxy_url);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(read_bytes(fd, 64 * 1024), 64u * 1024);
  // The upstream stops when the sockets between are full: its count settles.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::uint64_t last = sent.load();
  int steady = 0;
  while (steady < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t now = sent.load();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  EXPECT_EQ(steady, 10) << "the upstream kept sending";
  EXPECT_LT(sent.load(), 64u << 20);
  ::close(fd);
  // Hanging up then ends the upstream transfer.
  while (!count->done && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(count->done);
}

TEST_F(VodProxyTest, RacingFirstRegistrationsShareOneServer) {
  std::vector<std::thread> threads;
  std::vector<std::string> urls(8);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    threads.emplace_back([&, i] { urls[i] = vod_proxy::register_remote(state_, "http://127.0.0.1:9/a.mkv", std::nullopt).proxy_url; });
  }
  for (auto& t : threads) t.join();
  for (const auto& u : urls) EXPECT_EQ(port_of(u), port_of(urls[0])) << u;
  // Only the recorded server answers; the others were stopped.
  EXPECT_EQ(get(urls[7]).status, 502);
  const auto r = get(urls[0]);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body(), "upstream request failed");
  const std::string out = media_tools::run("curl -s -o /dev/null -w '%{http_code}' -X POST '" + urls[0] + "'");
  EXPECT_EQ(out, "405");
}

TEST_F(VodProxyTest, TheSecondHeadFetchMustStartWhereAskedAndFollowTheFirstRangeExactly) {
  using namespace ebml_test;
  // Tracks 3 MiB in, behind a Void. Inside the Void, 1 MiB in, a decoy Tracks with two entries:
  // the first 2 MiB followed by the file's start again (a second answer from byte 0) would put the
  // decoy exactly where the real Tracks belongs.
  Buf filler((3u << 20) - 9, 0);
  const Buf decoy = el(0x1654AE6B, cat({track_entry(1, 2, "A_AAC"), track_entry(2, 2, "A_AC3")}));
  std::copy(decoy.begin(), decoy.end(), filler.begin() + (1 << 20) - 9);
  const Buf film = cat({file({}), cat({id(0xEC), size(filler.size(), 8), filler}),
                        el(0x1654AE6B, track_entry(1, 2, "A_OPUS"))});
  media_tools::write_file(dir_ + "/upstream.bin", std::string(film.begin(), film.end()));
  // The same file served honestly gives its track, and so does a server that sends more than
  // the first range asked; answering every range from byte 0 gives none.
  for (const auto& [mode, audio] : {std::pair{"good", 1u}, std::pair{"overlong", 1u}, std::pair{"from0", 0u}}) {
    const auto reg = vod_proxy::register_remote(state_, start_upstream(mode), std::nullopt);
    json event;
    ASSERT_TRUE(events_->wait([&](const auto& all, const auto&) {
      for (const auto& t : all) {
        if (t.at("sessionId") == reg.session_id) event = t;
      }
      return !event.is_null();
    })) << mode;
    EXPECT_EQ(event.at("audioTracks").size(), audio) << mode;
  }
}

TEST_F(VodProxyTest, LogLinesNameNoUrl) {
  std::mutex mu;
  std::vector<std::string> lines;
  app::log::set_sink(
      [&](app::log::Level, std::string_view target, std::string_view m) {
        std::lock_guard lock(mu);
        lines.emplace_back(std::string(target) + " " + std::string(m));
      },
      app::log::Level::Warn);
  const std::string good = start_upstream("from0");
  const std::string with_secret = good.substr(0, 7) + "user:s3cret@" + good.substr(7) + "&password=s3cret";
  const auto mismatch = vod_proxy::register_remote(state_, with_secret, std::nullopt);
  const auto refused = vod_proxy::register_remote(state_, "http://user:s3cret@127.0.0.1:9/a.mkv?password=s3cret", std::nullopt);
  EXPECT_EQ(get(mismatch.proxy_url, {"Range: bytes=10-"}).status, 502);
  EXPECT_EQ(get(refused.proxy_url).status, 502);
  app::log::set_sink(nullptr, app::log::Level::Warn);
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "vod-proxy upstream sent a 206 starting at the wrong byte for range 10");
  EXPECT_EQ(lines[1].rfind("vod-proxy upstream request failed: ", 0), 0u) << lines[1];
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    EXPECT_EQ(l.find("127.0.0.1"), std::string::npos) << l;
  }
}
