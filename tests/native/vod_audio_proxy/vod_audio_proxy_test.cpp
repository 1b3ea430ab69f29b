// The VOD audio remux against real peers: Debian's ffmpeg and ffprobe, curl, and ffmpeg
// stand-ins for the failures a real one shows only by chance.
#include "vod_audio_proxy/ffmpeg_probe.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"
#include "remux_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace vod_audio_proxy {
namespace {

using namespace remux_test;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::LoopbackHttp;

// Golden argument lists ------------------------------------------------------------------

TEST(VodAudioRemuxArgs, GoldenLists) {
  // A loopback http input, which is why the lists expected below carry the reconnect options. The
  // local file further down gets none.
  const std::string fwd = "http://127.0.0.1:4000/forward/abc/stream";
  // The 1 in "0:a:1?" is the track index passed to the builder. The trailing question mark makes
  // that mapping optional for ffmpeg, so an input without such a track still plays its video
  // instead of failing at start.
  const std::vector<std::string> tail_copy = {"-map", "0:v:0", "-map", "0:a:1?", "-c:v", "copy", "-c:a", "copy",
                                              "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1",
                                              "-f", "mpegts", "pipe:1"};
  const std::vector<std::string> reconnect = {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5"};
  // Strings the option groups together in the order given. The comparison is on the whole list, so
  // position counts: ffmpeg applies input options to the next -i, and a seek or rate option placed
  // after it would mean something else.
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // These stand for what a probe found in a given ffmpeg. The builder may name a rate option only
  // if it is in the list, since an ffmpeg that doesn't know an option refuses to start.
  const OptionList both{"readrate", "readrate_initial_burst"}, no_burst{"readrate"};
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "warning"};
  // The start times sit on both sides of the seek threshold: 0.1 gives no -ss and 0.2 does.
  // Negative and NaN starts must end up on the no-seek side too. Seconds are written in their
  // shortest form, so 30.0 becomes "30".
  struct Case {
    const char* what;
    double start;
    OptionList options;
    std::vector<std::string> expected;
  } cases[] = {
      {"0.1 seeks nowhere", 0.1, both,
       join({head, reconnect, {"-readrate", "1.5", "-readrate_initial_burst", "30", "-i", fwd}, tail_copy})},
      {"0 and negative seek nowhere", -3, both,
       join({head, reconnect, {"-readrate", "1.5", "-readrate_initial_burst", "30", "-i", fwd}, tail_copy})},
      {"NaN seeks nowhere", std::nan(""), both,
       join({head, reconnect, {"-readrate", "1.5", "-readrate_initial_burst", "30", "-i", fwd}, tail_copy})},
      {"0.2 as written", 0.2, both,
       join({head, {"-noaccurate_seek", "-ss", "0.2"}, reconnect,
             {"-readrate", "1.5", "-readrate_initial_burst", "30", "-i", fwd}, tail_copy})},
      {"30.0 as 30, no burst for an ffmpeg without it", 30.0, no_burst,
       join({head, {"-noaccurate_seek", "-ss", "30"}, reconnect, {"-readrate", "1.5", "-i", fwd}, tail_copy})},
      {"12.5 and no rate options at all", 12.5, {},
       join({head, {"-noaccurate_seek", "-ss", "12.5"}, reconnect, {"-i", fwd}, tail_copy})},
  };
  for (const auto& c : cases) EXPECT_EQ(build_ffmpeg_args(fwd, 1, false, c.start, c.options), c.expected) << c.what;

  // Transcoding swaps "-c:a copy" for AAC with resampling, stereo and a bit rate, while the video
  // stays copied. A start of 0 leaves out the seek options here as well.
  const auto transcoded = build_ffmpeg_args("/tmp/local.mkv", 3, true, 0, both);
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "warning", "-readrate", "1.5", "-readrate_initial_burst", "30", "-i",
      "/tmp/local.mkv", "-map", "0:v:0", "-map", "0:a:3?", "-c:v", "copy", "-c:a", "aac", "-af",
      "aresample=async=1", "-ac", "2", "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1",
      "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(transcoded, expected) << "no reconnect options for an input that is not http";
  // The text must parse back to the very same double: 1e-7 + 1 would come back as 1 if it were cut
  // to six decimals. The next check wants 1e20 written out in digits, without an exponent.
  for (double v : {0.25, 1e-7 + 1, 86400.125, 1e20}) EXPECT_EQ(std::stod(format_seconds(v)), v);
  EXPECT_EQ(format_seconds(1e20).find('e'), std::string::npos);
}

TEST(VodAudioRemuxArgs, WebMKeepsTheVideoAndCarriesOpus) {
  const std::string in = "http://127.0.0.1:4000/vod/abc";
  const std::vector<std::string> reconnect = {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5"};
  const std::vector<std::string> mux = {"-muxdelay", "0", "-muxpreload", "0", "-flush_packets", "1"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "warning"};
  // Just "readrate" is offered in this test, so no burst option appears in the expected lists.
  const std::vector<std::string> input = {"-readrate", "1.5", "-i", in, "-map", "0:v:0", "-map", "0:a:1?", "-c:v", "copy"};
  // The cluster limit is in milliseconds: a WebM cluster is closed after about one second, so data
  // reaches the player in small steps instead of waiting for a large cluster to fill.
  const std::vector<std::string> webm_out = {"-cluster_time_limit", "1000", "-f", "webm", "pipe:1"};
  // WebM can't hold AAC, so the same transcode flag leads to Opus at 128k there and to AAC at 192k
  // in MPEG-TS. The options around the audio codec are shared, apart from the cluster limit.
  struct Case {
    const char* what;
    bool transcode;
    double start;
    RemuxContainer container;
    std::vector<std::string> expected;
  } cases[] = {
      {"WebM, the track copied (Opus or Vorbis)", false, 0, RemuxContainer::WebM,
       join({head, reconnect, input, {"-c:a", "copy"}, mux, webm_out})},
      {"WebM from 42.5 s, other audio as stereo Opus", true, 42.5, RemuxContainer::WebM,
       join({head, {"-noaccurate_seek", "-ss", "42.5"}, reconnect, input,
             {"-c:a", "libopus", "-af", "aresample=async=1", "-ac", "2", "-b:a", "128k"}, mux, webm_out})},
      {"MPEG-TS stays as it was", true, 0, RemuxContainer::MpegTs,
       join({head, reconnect, input, {"-c:a", "aac", "-af", "aresample=async=1", "-ac", "2", "-b:a", "192k"}, mux,
             {"-f", "mpegts", "pipe:1"}})},
  };
  // The container is the last argument. The golden lists above leave it out and expect MPEG-TS, so
  // that is the default a caller gets.
  for (const auto& c : cases)
    EXPECT_EQ(build_ffmpeg_args(in, 1, c.transcode, c.start, OptionList{"readrate"}, c.container), c.expected) << c.what;

  // Names must match exactly. Capitals, a trailing space, an empty string or another container
  // name give nullopt, not a fallback to MPEG-TS.
  for (auto [text, want] : std::initializer_list<std::pair<const char*, std::optional<RemuxContainer>>>{
           {"mpegts", RemuxContainer::MpegTs}, {"webm", RemuxContainer::WebM}, {"WebM", std::nullopt},
           {"matroska", std::nullopt}, {"", std::nullopt}, {"webm ", std::nullopt}})
    EXPECT_EQ(parse_container(text), want) << text;
  EXPECT_EQ(content_type_of(RemuxContainer::WebM), "video/webm");
  EXPECT_EQ(content_type_of(RemuxContainer::MpegTs), "video/mp2t");
}

TEST(VodAudioRemuxArgs, LoopbackHttpAndBodyLength) {
  for (auto [url, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"http://127.0.0.1:9/x", true}, {"http://LOCALHOST/x", true}, {"https://127.0.0.1/x", false},
           {"http://127.0.0.2/x", false}, {"http://example.com/x", false}, {"not a url", false}})
    EXPECT_EQ(is_loopback_http(url), want) << url;
  // The whole value has to be a number that fits 64 bits. A sign of minus, trailing letters, an
  // empty value or an overflow all read as "length unknown", so a bad header can't turn into a
  // wrong byte count to compare the body with.
  for (auto [value, want] : std::initializer_list<std::pair<const char*, std::optional<std::uint64_t>>>{
           {"1234", 1234}, {"+7", 7}, {"-1", std::nullopt}, {"12a", std::nullopt}, {"", std::nullopt},
           {"99999999999999999999999", std::nullopt}})
    EXPECT_EQ(expected_forward_body_length({{"Content-Length", value}}), want) << value;
  EXPECT_EQ(expected_forward_body_length({}), std::nullopt);
}

// Probe ----------------------------------------------------------------------------------

// The real ffmpeg's listings take far less than the program's limit, but a machine busy with
// other suites can stretch one past it; what these tests read is the listings, not their time
// (the limit has its own test with a listing that hangs).
constexpr std::chrono::milliseconds kRealFfmpegListing{30000};

TEST(VodAudioRemuxProbe, DebianFfmpegPassesAndListsNoInitialBurst) {
  // Stops the test here if this ffmpeg doesn't pass at all, since the checks below would then fail
  // for a less obvious reason.
  ASSERT_TRUE(probe_candidate("/usr/bin/ffmpeg", kRealFfmpegListing));
  ProbeCache cache;
  const auto r = ensure_probed(cache, std::nullopt, {{"/usr/bin/ffmpeg"}, kRealFfmpegListing});
  ASSERT_EQ(r.path, "/usr/bin/ffmpeg");
  // 5.1 refuses "-readrate_initial_burst" outright, so it must not be named for it.
  EXPECT_TRUE(r.options.contains("readrate"));
  EXPECT_FALSE(r.options.contains("readrate_initial_burst"));
  // Carries the probe's finding through to the command line: what the probe left out of the
  // options must not come back in the arguments.
  const auto args = build_ffmpeg_args("http://127.0.0.1:1/x", 0, false, 0, r.options);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-readrate_initial_burst"), 0);
}

TEST(VodAudioRemuxProbe, ListingsDecideTheCandidate) {
  struct Case {
    const char* what;
    FakeListings listings;
    bool passes;
  } cases[] = {
      {"a working ffmpeg", {}, true},
      {"no HEVC decoder", {.decoders = " VFS..D h264   H.264\n V..... hevc_qsv  HEVC (QSV)\n"}, false},
      {"HEVC in capitals", {.decoders = " VFS..D H264   H.264\r\n VFS..D HEVC   HEVC\r\n"}, true},
      {"the decoder name alone on a line", {.decoders = " VFS..D h264 H.264\nhevc\n"}, false},
      {"no Matroska demuxer", {.demuxers = " D  mov,mp4  QuickTime\n"}, false},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // A new file name for each case keeps one script's listings from being overwritten by the
    // next.
    const auto path = fake_ffmpeg(dir, "ff" + std::to_string(n++), "exit 0", c.listings);
    EXPECT_EQ(probe_candidate(path).has_value(), c.passes) << c.what;
  }
}

TEST(VodAudioRemuxProbe, HangingListingIsGivenUpAndKilled) {
  TempDir dir;
  // The script writes its own pid and then replaces itself with sleep through exec. The pid on
  // file is therefore that of the process that hangs, not of a shell in front of it, and the check
  // for its end below looks at the right one.
  const auto path = write_script(dir.file("hang"), "echo $$ > '" + dir.file("pid") + "'; exec sleep 60");
  const auto begun = std::chrono::steady_clock::now();
  const auto r = probe_ffmpeg_listing(path, {"-demuxers"}, 300ms);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "TIMEOUT:" + path + " did not exit within 300ms");
  // The bound is generous for a loaded machine but still half of the 60 s sleep, so passing it
  // proves that the call gave up and didn't wait for the child to end.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
  EXPECT_TRUE(wait_until([&] { return process_gone(std::atoi(read_text(dir.file("pid")).c_str())); }));
  // The prefix tells the failures apart: a file that isn't there gives NOT_FOUND, one that exists
  // without the execute bit gives PERMISSION, and the hanging one above gave TIMEOUT.
  EXPECT_EQ(probe_ffmpeg_listing(dir.file("missing"), {"-demuxers"}).text.rfind("NOT_FOUND:", 0), 0u);
  ::chmod(write_script(dir.file("noexec"), "").c_str(), 0644);
  EXPECT_EQ(probe_ffmpeg_listing(dir.file("noexec"), {"-demuxers"}).text.rfind("PERMISSION:", 0), 0u);
  ProbeCache cache;
  // Seen through the cache, a candidate that hangs is simply unusable: the search ends with an
  // empty path and doesn't throw.
  EXPECT_FALSE(ensure_probed(cache, std::nullopt, {{path}, 300ms}).path);
}

TEST(VodAudioRemuxProbe, CacheRunsEachSettingOnceAndReportsAnIgnoredCustomPath) {
  TempDir dir;
  const auto good = fake_ffmpeg(dir, "good", "exit 0");
  const auto nohevc = fake_ffmpeg(dir, "nohevc", "exit 0", {.decoders = " VFS..D h264 H.264\n"});
  auto runs = [&](const std::string& name) { return lines(read_text(dir.file(name + ".runs"))).size(); };
  ProbeCache cache;
  const ProbeSetup setup{{good}, kListingTimeout};

  auto first = ensure_probed(cache, std::nullopt, setup);
  EXPECT_EQ(first.path, good);
  const auto after_first = runs("good");
  EXPECT_EQ(after_first, 3u) << "demuxers, decoders and the option list";
  // Spaces only is no custom path: the same entry, nothing started.
  auto again = ensure_probed(cache, std::string("   "), setup);
  EXPECT_EQ(again.path, good);
  EXPECT_EQ(runs("good"), after_first);

  // Rejected (a line break) beside a working ffmpeg: never started, reported as ignored.
  const std::string rejected = good + "\n--help";
  // The return value still names a usable ffmpeg, and the flag is the caller's sole sign that its
  // own setting was not the one used.
  auto r = ensure_probed(cache, rejected, setup);
  EXPECT_EQ(r.path, good);
  EXPECT_TRUE(r.custom_path_ignored);
  // A custom ffmpeg without HEVC is passed over for the working one.
  r = ensure_probed(cache, nohevc, setup);
  EXPECT_EQ(r.path, good);
  EXPECT_TRUE(r.custom_path_ignored);
  // Counted after the first lookup with this custom path, which may itself probe the good ffmpeg
  // again. Only the repeated lookup below has to start nothing.
  const auto good_runs = runs("good");
  r = ensure_probed(cache, nohevc, setup);
  EXPECT_EQ(runs("good"), good_runs) << "a cache hit starts no process";
  // With nothing else working, the unusable custom path is no "ignored" either.
  ProbeCache alone;
  // A fresh cache, so that no result found earlier can answer. The flag means "your path was
  // passed over for another one", and here there is no other one.
  r = ensure_probed(alone, nohevc, {{dir.file("missing")}, kListingTimeout});
  EXPECT_FALSE(r.path);
  EXPECT_FALSE(r.custom_path_ignored);
  // A usable custom path wins over the candidates.
  const auto custom = fake_ffmpeg(dir, "custom", "exit 0");
  // Spaces around the path are trimmed: the result equals the bare path, not the string that was
  // passed in.
  r = ensure_probed(cache, "  " + custom + " ", setup);
  EXPECT_EQ(r.path, custom);
  EXPECT_FALSE(r.custom_path_ignored);
}

TEST(VodAudioRemuxProbe, CandidatesFromThePathAreRegularFilesOnce) {
  TempDir dir;
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b" / "ffmpeg");  // a folder of that name is no candidate
  write_script((dir.path / "a" / "ffmpeg").string(), "exit 0");
  const std::string a = (dir.path / "a").string(), b = (dir.path / "b").string();
  // The search list names folder a twice and folder b once. The repeat is dropped, and b/ffmpeg is
  // dropped because it is a directory, which leaves one entry.
  EXPECT_EQ(ffmpeg_path_candidates(a + ":" + b + ":" + a), std::vector<std::string>{a + "/ffmpeg"});
  const auto all = ffmpeg_candidates();
  // Checked first because front() and back() need a non-empty list. The order is a preference: the
  // program's own ffmpeg comes first and the bare name, left to the system's lookup, comes last.
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(all.front().ends_with("/tamo-iptv-ffmpeg"));
  EXPECT_EQ(all.back(), "ffmpeg");
}

// Sessions with stand-in ffmpeg -------------------------------------------------------------

Limits quick_limits() {
  // Short limits let the watchdog tests finish in seconds. The poll interval is a tenth of the
  // one-second limits, so a verdict comes soon after its limit has passed. Tests that need another
  // balance change single fields of the copy they get.
  Limits l;
  l.stall = 1s;
  l.upstream_eof = 1s;
  l.no_client = 60s;  // a client on a loaded machine may take a while to connect
  l.poll = 100ms;
  return l;
}

struct Rig {
  TempDir dir;
  EventLog events;
  std::unique_ptr<VodAudioProxyState> state;
  Rig(const std::string& behaviour, Limits limits = quick_limits()) {
    const auto ff = fake_ffmpeg(dir, "ffmpeg", behaviour);
    state = std::make_unique<VodAudioProxyState>(limits, ProbeSetup{{ff}, kListingTimeout});
    state->set_emitter(events.sink());
  }
  RegisterVodAudioRemuxResponse reg(const std::string& url, std::optional<std::string> auth = std::nullopt) {
    RegisterRequest r;
    r.url = url;
    r.authorization = std::move(auth);
    return register_vod_audio_remux(*state, r);
  }
  // Needs a running server, so call it after a registration or after ensure_server.
  std::string port() const {
    return std::to_string(state->server->port());
  }
  std::vector<nlohmann::json> errors() { return events.payloads_of("xt:vodaudio-error"); }
  bool all_ffmpeg_gone() { return all_pids_gone(dir); }
  ~Rig() { shutdown(*state); }
};

const char* kRemote = "http://127.0.0.2:9/movie.mkv";  // never fetched by these stand-ins

TEST(VodAudioRemuxRoutes, LiveRouteRefusalsAndPreflight) {
  // Output without end keeps the session alive for the whole test, so the refusals below come from
  // the request itself and not from a stream that has finished.
  Rig rig("exec cat /dev/zero");
  const auto reg = rig.reg(kRemote);
  const std::string live = "http://127.0.0.1:" + rig.port() + "/live/" + reg.session_id;
  EXPECT_EQ(reg.playback_url, live);
  struct Case {
    const char* what;
    std::string url, extra;
    int status;
    std::string body;
  } cases[] = {
      {"resuming", live, "-H 'Range: bytes=100-'", 416, "resuming mid-stream is not supported"},
      {"localhost as host", live, "-H 'Host: localhost:" + rig.port() + "'", 403, "forbidden"},
      {"forward with localhost", "http://127.0.0.1:" + rig.port() + "/forward/" + reg.session_id + "/stream",
       "-H 'Host: localhost:" + rig.port() + "'", 403, "forbidden"},
      {"another session", "http://127.0.0.1:" + rig.port() + "/live/0123", "", 404, "unknown session"},
      {"preflight with any host", live, "-X OPTIONS -H 'Host: elsewhere'", 204, ""},
  };
  for (const auto& c : cases) {
    const auto r = curl(c.url, c.extra);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // Refusals carry the header as well. Without it a browser would hide the status and the text
    // from the page that asked.
    EXPECT_NE(r.headers.find("access-control-allow-origin: *"), std::string::npos) << c.what << r.headers;
  }
  EXPECT_NE(curl(live, "-X OPTIONS").headers.find("access-control-allow-methods: get, options"), std::string::npos);
  // From byte 0, or a suffix range, plays.
  for (const char* range : {"bytes=0-", "bytes=-500"}) {
    // The stream has no end, so head closes the pipe after 100000 bytes and curl stops on the
    // failed write.
    const auto got = sh("curl -s -H 'Range: " + std::string(range) + "' '" + live + "' | head -c 100000 | wc -c");
    EXPECT_EQ(std::atoi(got.c_str()), 100000) << range;
  }
}

TEST(VodAudioRemuxRoutes, SecondGetTakesOverAndUnregisterEndsFfmpeg) {
  Limits limits = quick_limits();
  Rig rig("exec cat /dev/zero", limits);
  const auto reg = rig.reg(kRemote);
  // The first player's body goes to a file, so the takeover waits until it really streams: a
  // client registered with the session may not have had its first bytes yet.
  TempDir out;
  // Runs beside the test, because this request can't finish until something ends the response. The
  // rate limit keeps the body file small in the meantime.
  auto first = std::async(std::launch::async, [&] {
    return sh("curl -s -o '" + out.file("body") + "' -D '" + out.file("head") + "' -w '%{http_code}' --limit-rate 2M '" +
              reg.playback_url + "'");
  });
  // file_size fails until curl has created the file. The error code turns that into "not yet"
  // instead of an exception.
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    const auto size = fs::file_size(out.file("body"), ec);
    return !ec && size > 0;
  })) << "the first player receives the stream";
  const auto second = sh("curl -s '" + reg.playback_url + "' | head -c 300000 | wc -c");
  EXPECT_EQ(std::atoi(second.c_str()), 300000);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << "the first response ends once replaced";
  EXPECT_EQ(std::atoi(first.get().c_str()), 200);
  auto headers = read_text(out.file("head"));
  // Header names have no fixed case in HTTP, so the dump is lowered before the search.
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(headers.find("content-type: video/mp2t"), std::string::npos) << headers;
  unregister_vod_audio_remux(*rig.state, reg.session_id);
  EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
  EXPECT_EQ(curl(reg.playback_url).body, "unknown session");
  unregister_vod_audio_remux(*rig.state, reg.session_id);  // again: nothing happens
  // Neither a takeover nor an unregister is a playback failure, so no error event may come from
  // them.
  EXPECT_TRUE(rig.errors().empty()) << rig.errors().front().dump();
}

TEST(VodAudioRemuxRoutes, ForwardRouteRefusesOrPassesOnWhatUpstreamSends) {
  const std::string data(4000, 'x');
  LoopbackHttp upstream([&](const HttpRequest& req) {
    // Answers a later range with a 206 that starts at byte 0, as a server with broken range
    // support might.
    if (req.path == "/wrong-start") return HttpResponse(206, data, {{"Content-Range", "bytes 0-3999/4000"}});
    if (req.path == "/gone") return HttpResponse(404, "no such movie", {{"X-Secret", "1"}});
    return ranged(data, req);
  }, "127.0.0.2");
  Rig rig("exec sleep 60");
  // The session is put into the map by hand instead of being registered. The forward route can
  // then be asked directly, with no ffmpeg reading from it and no watchdog ending the session
  // between cases.
  auto s = std::make_shared<VodAudioSession>();
  s->id = "feedfacefeedfacefeedfacefeedface";
  // No registration has started the server in this test, so it is started here and its port is
  // taken from the return value.
  const auto port = std::to_string(ensure_server(*rig.state));
  const std::string fwd = "http://127.0.0.1:" + port + "/forward/" + s->id + "/stream";
  // A 206 has to begin where the request asked. Had the first case been passed on, ffmpeg would
  // take byte 0 for byte 100 and read a damaged file, so the route answers 502. In the last case
  // 3900 of the 4000 bytes come back, with the upstream's own Content-Range.
  struct Case {
    const char* what;
    std::string path, range;
    int status;
    std::string body, header;
  } cases[] = {
      {"a 206 from 0 for a later start", "/wrong-start", "bytes=100-", 502, "upstream range response mismatch", ""},
      {"404 passed on", "/gone", "", 404, "no such movie", ""},
      {"a range passed through", "/movie", "bytes=100-", 206, data.substr(100), "content-range: bytes 100-3999/4000"},
  };
  for (const auto& c : cases) {
    s->source_url = upstream.url(c.path);
    {
      // The server's handlers look sessions up in the same map, so it is changed under its mutex.
      std::lock_guard lock(rig.state->sessions->map_mu);
      rig.state->sessions->map[s->id] = s;
    }
    const auto r = curl(fwd, c.range.empty() ? "" : "-H 'Range: " + c.range + "'");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    if (!c.header.empty()) {
      EXPECT_NE(r.headers.find(c.header), std::string::npos) << c.what << r.headers;
    }
    // Upstream headers are not copied wholesale: the extra one sent with the 404 must not reach
    // the client, although status and body do.
    EXPECT_EQ(r.headers.find("x-secret"), std::string::npos) << c.what;
  }
  EXPECT_EQ(curl("http://127.0.0.1:" + port + "/forward/nobody/stream").body, "unknown session");
  s->source_url = "http://127.0.0.2:9/unreachable.mkv";
  const auto down = curl(fwd);
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.body, "upstream request failed");
}

TEST(VodAudioRemuxRoutes, ForwardRedirectsKeepCredentialsAtHome) {
  LoopbackHttp other([](const HttpRequest& req) { return HttpResponse(200, "elsewhere"); }, "127.0.0.3");
  std::string other_url = other.url("/file");
  // Two hops lead away from home: /start goes to /moved by a relative Location on the same origin,
  // then /moved goes to another address. The loop adds an "x" at each step, so no URL repeats and
  // only a limit on the number of redirects can end it.
  LoopbackHttp home([&](const HttpRequest& req) {
    if (req.path == "/start") return HttpResponse(302, "", {{"Location", "/moved"}});
    if (req.path == "/moved") return HttpResponse(302, "", {{"Location", other_url}});
    if (req.path.rfind("/loop", 0) == 0) return HttpResponse(302, "", {{"Location", req.path + "x"}});
    if (req.path == "/ftp") return HttpResponse(302, "", {{"Location", "ftp://127.0.0.2/file"}});
    return HttpResponse(404, "");
  }, "127.0.0.2");
  Rig rig("exec sleep 60");
  auto s = std::make_shared<VodAudioSession>();
  s->id = "0000000000000000000000000000beef";
  s->authorization = "Basic c2VjcmV0";
  s->user_agent = "TamoTest/1";
  {
    std::lock_guard lock(rig.state->sessions->map_mu);
    rig.state->sessions->map[s->id] = s;
  }
  const std::string fwd = "http://127.0.0.1:" + std::to_string(ensure_server(*rig.state)) + "/forward/" + s->id + "/stream";
  s->source_url = home.url("/start");
  auto r = curl(fwd);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "elsewhere");
  const auto at_home = home.requests();
  // Both home requests carry the credentials, the redirected one too, since its origin hasn't
  // changed. The user agent is no secret and goes along to the other host as well.
  ASSERT_EQ(at_home.size(), 2u);
  for (const auto& q : at_home) {
    EXPECT_EQ(q.headers.at("authorization"), "Basic c2VjcmV0") << q.path;
    EXPECT_EQ(q.headers.at("user-agent"), "TamoTest/1");
  }
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has("authorization")) << "no credentials after a cross-origin redirect";
  EXPECT_EQ(other.requests()[0].headers.at("user-agent"), "TamoTest/1");

  s->source_url = home.url("/loop");
  // The log still holds the requests of the first part, so the loop is measured as a difference:
  // /loop itself, then five more paths up to /loopxxxxx.
  const auto before = home.requests().size();
  r = curl(fwd);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "upstream request failed");
  EXPECT_EQ(home.requests().size() - before, 6u) << "the first request and five redirects";
  // A redirect may not leave http and https: an ftp target ends in the same 502 as an upstream
  // that fails.
  s->source_url = home.url("/ftp");
  EXPECT_EQ(curl(fwd).status, 502);
}

// Watchdog ----------------------------------------------------------------------------------

TEST(VodAudioRemuxWatchdog, ReportsEachEndOnceAndLeavesNoFfmpeg) {
  // One row for each way a session can end. The text in brackets is what ffmpeg wrote to stderr,
  // with lines joined by " | ". In the last row the pause of 0.5 s stays under the 1 s stall
  // limit, so the exit with 0 is seen as a normal end.
  struct Case {
    const char* what;
    std::string behaviour;
    bool client;
    std::string detail;  // empty: no event
  } cases[] = {
      {"exit 1 after two lines", "echo a >&2; echo b >&2; exit 1", false, "OTHER:ffmpeg exited with exit status: 1 (a | b)"},
      {"silence after output", "head -c 1000 /dev/zero; echo late >&2; exec sleep 60", true,
       "TIMEOUT:no output from ffmpeg for 1s (late)"},
      {"never opened", "head -c 1000 /dev/zero; exec sleep 60", false, "TIMEOUT:no playback client for 1s"},
      {"played to the end", "head -c 1000 /dev/zero; sleep 0.5; exit 0", true, ""},
  };
  for (const auto& c : cases) {
    Limits limits = quick_limits();
    // Rows without a player shorten this limit to reach its verdict soon. Rows with one keep 60 s,
    // so a slow start of curl isn't mistaken for a missing client.
    if (!c.client) limits.no_client = 1s;
    Rig rig(c.behaviour, limits);
    const auto reg = rig.reg(kRemote);
    // Declared after the rig, so it is destroyed first: the destructor of a future from std::async
    // waits for the request, which needs the rig's server.
    std::future<CurlReply> client;
    if (c.client) client = std::async(std::launch::async, [&] { return curl(reg.playback_url); });
    if (!c.detail.empty()) {
      ASSERT_TRUE(wait_until([&] { return !rig.errors().empty(); })) << c.what;
    } else {
      // A clean end sends no event to wait for, so the closed flag of the session is watched
      // instead.
      ASSERT_TRUE(wait_until([&] { return rig.state->sessions->active_session()->closed.load(); })) << c.what;
    }
    EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); })) << c.what;
    if (client.valid()) {
      ASSERT_EQ(client.wait_for(60s), std::future_status::ready) << c.what;
      if (c.detail.empty()) {
        EXPECT_EQ(client.get().body.size(), 1000u) << c.what << ": the whole output arrives";
      }
    }
    const auto errors = rig.errors();
    if (c.detail.empty()) {
      EXPECT_TRUE(errors.empty()) << c.what << errors.size();
    } else {
      // Exactly one event: killing ffmpeg after a verdict makes it exit too, and that exit must
      // not be reported as a second failure.
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0]["detail"], c.detail) << c.what;
      EXPECT_EQ(errors[0]["sessionId"], reg.session_id);
      // A session ended by the watchdog stays known and answers that it is no longer active. One
      // that was unregistered or replaced is gone from the map and answers "unknown session".
      EXPECT_EQ(curl(reg.playback_url).body, "session is no longer active") << c.what;
    }
  }
}

TEST(VodAudioRemuxWatchdog, SilentFfmpegAndEarlyUnregister) {
  // The default limits apply here. The wording differs from a stall: "within 10s" is the wait for
  // the very first output, while "for 1s" above is silence after some output.
  Rig silent("exec sleep 60", Limits{});
  const auto reg = silent.reg(kRemote);
  ASSERT_TRUE(wait_until([&] { return !silent.errors().empty(); }, 60s));
  EXPECT_EQ(silent.errors()[0]["detail"], "TIMEOUT:no output from ffmpeg within 10s");
  EXPECT_TRUE(wait_until([&] { return silent.all_ffmpeg_gone(); }));

  Rig early("exec sleep 60", Limits{});
  const auto r2 = early.reg(kRemote);
  ASSERT_TRUE(wait_until([&] { return pids_in(early.dir).size() == 1; }));
  unregister_vod_audio_remux(*early.state, r2.session_id);
  EXPECT_TRUE(wait_until([&] { return early.all_ffmpeg_gone(); }));
  // A later registration replaces; shutdown ends that one too.
  early.reg(kRemote);
  ASSERT_TRUE(wait_until([&] { return pids_in(early.dir).size() == 2; }));
  // The rig's destructor calls shutdown again, so a second call on the same state has to be
  // harmless.
  shutdown(*early.state);
  EXPECT_TRUE(wait_until([&] { return early.all_ffmpeg_gone(); }));
  EXPECT_TRUE(early.errors().empty());
}

TEST(VodAudioRemuxWatchdog, AClientThatStopsReadingEndsTheSessionNotASilenceVerdict) {
  Limits limits = quick_limits();
  // Longer than the 1 s stall limit on purpose. While the player doesn't read, no output moves,
  // and if that counted as silence from ffmpeg the stall verdict would come a second earlier with
  // the wrong text.
  limits.stalled_client = 2s;
  Rig rig("exec cat /dev/zero", limits);
  const auto reg = rig.reg(kRemote);
  // A player that asks and then never reads: its channel and socket fill, ffmpeg is held back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(rig.port())));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The Host header must be the literal address with the port, or the route would refuse the
  // request with 403 before a stream starts.
  const std::string get = "GET /live/" + reg.session_id + " HTTP/1.1\r\nHost: 127.0.0.1:" + rig.port() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(wait_until([&] { return !rig.errors().empty(); }));
  EXPECT_EQ(rig.errors()[0]["detail"], "TIMEOUT:playback client stopped reading for 2s");
  EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
  ::close(fd);
  EXPECT_EQ(rig.errors().size(), 1u);
}

TEST(VodAudioRemuxRegistration, AFailedRegistrationHasEndedThePreviousSession) {
  Limits limits = quick_limits();
  Rig rig("exec cat /dev/zero", limits);
  const auto first = rig.reg(kRemote);
  ASSERT_TRUE(wait_until([&] { return pids_in(rig.dir).size() == 1; }));
  rig.state->probe_setup.candidates = {rig.dir.file("missing")};
  RegisterRequest r;
  r.url = kRemote;
  r.ffmpeg_path = rig.dir.file("also-missing");  // a new setting: the search runs again and fails
  EXPECT_THROW(register_vod_audio_remux(*rig.state, r), RemuxError);
  EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
  // The old session is gone although nothing took its place: registration ends the previous
  // session before it looks for an ffmpeg, so a failure doesn't bring it back.
  EXPECT_EQ(curl(first.playback_url).body, "unknown session");
  EXPECT_TRUE(rig.errors().empty());
}

TEST(VodAudioRemuxWatchdog, UpstreamCutShortIsReportedUnlessFfmpegResumes) {
  const std::string data(2000, 'm');
  LoopbackHttp upstream([&](const HttpRequest& req) {
    // A request without a range gets 1000 bytes under a Content-Length of 2000, then the
    // connection ends. With a range the rest is served properly. Switching off send_length keeps
    // the helper from adding the true length beside the false one.
    if (req.headers.count("range")) return ranged(data, req);
    HttpResponse cut(200, data.substr(0, 1000), {{"Content-Length", "2000"}});
    cut.send_length = false;
    return cut;
  }, "127.0.0.2");
  // The stand-in reads its input as ffmpeg would: the whole body, then (when resuming) the rest.
  const std::string read_input = "in=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -i ] && in=\"$a\"; prev=\"$a\"; done\n"
                                 "curl -s \"$in\" > /dev/null\n";
  Limits limits = quick_limits();
  // Kept well above the 1 s of upstream_eof so that the two verdicts can't compete. The resumed
  // case pauses for 3 s after its output: long enough for the cut to be reported if resuming
  // hadn't cleared it, too short for a stall.
  limits.stall = 6s;
  struct Case {
    const char* what;
    std::string after;
    std::string detail;
  } cases[] = {
      {"cut and not resumed", "echo out; exec sleep 60", "OTHER:upstream stream ended prematurely at 1000/2000 bytes"},
      {"resumed", "curl -s -H 'Range: bytes=1000-' \"$in\" > /dev/null; echo out; sleep 3; exit 0", ""},
  };
  for (const auto& c : cases) {
    Rig rig(read_input + c.after, limits);
    const auto reg = rig.reg(upstream.url("/movie.mkv"), "Basic abc");
    auto client = std::async(std::launch::async, [&] { return curl(reg.playback_url); });
    ASSERT_TRUE(wait_until([&] { return rig.state->sessions->active_session()->closed.load(); })) << c.what;
    EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
    client.wait();
    const auto errors = rig.errors();
    if (c.detail.empty()) {
      EXPECT_TRUE(errors.empty()) << c.what;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0]["detail"], c.detail);
    }
    // The resuming request needs the credentials as much as the first one, so all requests the
    // upstream saw are checked.
    for (const auto& q : upstream.requests()) EXPECT_EQ(q.headers.at("authorization"), "Basic abc");
  }
}

TEST(VodAudioRemuxRegistration, FailuresAnswerTheirTexts) {
  Rig rig("exec sleep 60");
  // An empty error means that just the "OTHER:" prefix is checked: the rest of the text for an
  // address that can't be parsed is left open.
  struct Case {
    const char* url;
    std::string error;
  } cases[] = {{"ftp://127.0.0.2/a.mkv", "OTHER:url must be http or https"}, {"::", ""}};
  for (const auto& c : cases) {
    try {
      rig.reg(c.url);
      ADD_FAILURE() << c.url;
    } catch (const RemuxError& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error);
      } else {
        EXPECT_EQ(std::string(e.what()).rfind("OTHER:", 0), 0u) << e.what();
      }
    }
  }
  VodAudioProxyState none(quick_limits(), ProbeSetup{{rig.dir.file("missing")}, kListingTimeout});
  // A valid registration after the two refused ones shows that they left the state usable.
  rig.reg(kRemote);
  try {
    RegisterRequest r;
    r.url = kRemote;
    register_vod_audio_remux(none, r);
    ADD_FAILURE();
  } catch (const RemuxError& e) {
    EXPECT_EQ(std::string(e.what()), "NOT_FOUND:ffmpeg with Matroska/MOV demuxers and H.264/HEVC decoders not found");
  }
  EXPECT_FALSE(vod_audio_remux_available(none, std::nullopt).available);
  EXPECT_TRUE(vod_audio_remux_available(*rig.state, std::nullopt).available);
}

// The real ffmpeg ------------------------------------------------------------------------------

// Frequency of a mono 16-bit stream by its zero crossings.
double tone_of(const std::string& pcm, int rate) {
  // Reads the bytes as 16-bit samples in the machine's own order, which has to be little-endian to
  // match the s16le output of ffmpeg.
  const auto* s = reinterpret_cast<const std::int16_t*>(pcm.data());
  const std::size_t n = pcm.size() / 2;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  // A tone crosses zero twice in each period: 4000 crossings in 48000 samples at 48000 Hz are 2000
  // periods in one second, so 2000 Hz. Empty input gives 0 instead of a division by zero.
  return n ? crossings / 2.0 / (static_cast<double>(n) / rate) : 0;
}

TEST(VodAudioRemuxFfmpeg, LiveBytesCarryTheCopiedVideoAndTheChosenTrack) {
  TempDir dir;
  const std::string mkv = dir.file("movie.mkv");
  // Two tracks whose pitch rises with time: track 0 at 300 + 20t Hz, track 1 at 2000 + 20t Hz,
  // so the pitch at the start of the output tells both the track and the position.
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 "
     "-f lavfi -i 'aevalsrc=sin(2*PI*(300*t+10*t*t)):s=48000:d=20' "
     "-f lavfi -i 'aevalsrc=sin(2*PI*(2000*t+10*t*t)):s=48000:d=20' "
     "-map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -g 25 -c:a ac3 -b:a 192k '" + mkv + "'");
  ASSERT_TRUE(fs::exists(mkv));
  const std::string data = read_text(mkv);
  LoopbackHttp upstream([&](const HttpRequest& req) { return ranged(data, req); }, "127.0.0.2");

  VodAudioProxyState state(Limits{}, ProbeSetup{{"/usr/bin/ffmpeg"}, kRealFfmpegListing});
  EventLog events;
  state.set_emitter(events.sink());
  struct Case {
    const char* what;
    std::uint32_t track;
    bool transcode;
    double start;
    const char* codec;
    double tone;
  } cases[] = {
      {"second track copied from 10 s", 1, false, 10.0, "ac3", 2000 + 20 * 10},
      {"first track as AAC from 4 s", 0, true, 4.0, "aac", 300 + 20 * 4},
  };
  for (const auto& c : cases) {
    RegisterRequest r;
    r.url = upstream.url("/movie.mkv");
    r.audio_stream_index = c.track;
    r.transcode_audio = c.transcode;
    r.start_seconds = c.start;
    const auto reg = register_vod_audio_remux(state, r);
    const std::string ts = dir.file("out.ts");
    // The first 400000 bytes are enough for the checks. Cutting the stream there saves waiting for
    // the rest, which ffmpeg reads at a limited speed.
    sh("curl -s '" + reg.playback_url + "' | head -c 400000 > '" + ts + "'");
    const auto probe = nlohmann::json::parse(
        sh("ffprobe -v error -show_streams -show_format -of json '" + ts + "'"));
    std::vector<std::string> codecs;
    for (const auto& st : probe["streams"]) codecs.push_back(st["codec_name"]);
    // Exactly one video and one audio stream, in this order: the second track of the source must
    // not slip in beside the chosen one.
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", c.codec})) << c.what;
    // The first second of sound; -ss seeks to the nearest key frame before the start.
    const auto pcm = sh("ffmpeg -v error -i '" + ts + "' -map 0:a:0 -t 1 -ac 1 -ar 48000 -f s16le -");
    // The pitch rises by 20 Hz during the measured second, so its mean lies 10 Hz above the pitch
    // at the start: 2210 Hz for the start at 10 s. The tolerance of 30 Hz equals 1.5 s of
    // position, while the other track is 1700 Hz away.
    EXPECT_NEAR(tone_of(pcm, 48000), c.tone + 10, 30) << c.what;
    unregister_vod_audio_remux(state, reg.session_id);
  }
  // A client that hangs up early and the unregister after it are normal ends, so no event at all
  // may have been sent.
  EXPECT_TRUE(events.all().empty());
  shutdown(state);
}

// The picture of a VP8 item survives only in WebM: the live route serves it as such, the video
// copied, the chosen Opus track copied or other audio re-encoded, from the position.
TEST(VodAudioRemuxFfmpeg, WebMLiveBytesKeepTheVp8PictureAndTheChosenTrack) {
  TempDir dir;
  const std::string webm = dir.file("movie.webm");
  // Ten frames a second with a key frame every ten give one per second here as well, so a seek
  // lands close to the wanted start.
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=10:duration=16 "
     "-f lavfi -i 'aevalsrc=sin(2*PI*(300*t+10*t*t)):s=48000:d=16' "
     "-f lavfi -i 'aevalsrc=sin(2*PI*(2000*t+10*t*t)):s=48000:d=16' "
     "-map 0:v -map 1:a -map 2:a -c:v libvpx -deadline realtime -cpu-used 8 -b:v 150k -g 10 "
     "-c:a libopus -b:a 64k '" + webm + "'");
  ASSERT_TRUE(fs::exists(webm));
  const std::string data = read_text(webm);
  LoopbackHttp upstream([&](const HttpRequest& req) { return ranged(data, req); }, "127.0.0.2");

  VodAudioProxyState state(Limits{}, ProbeSetup{{"/usr/bin/ffmpeg"}, kRealFfmpegListing});
  EventLog events;
  state.set_emitter(events.sink());
  struct Case {
    const char* what;
    std::uint32_t track;
    bool transcode;
    double start;
    double tone;
  } cases[] = {
      {"second Opus track copied from 6 s", 1, false, 6.0, 2000 + 20 * 6},
      {"first track re-encoded to Opus from 3 s", 0, true, 3.0, 300 + 20 * 3},
  };
  for (const auto& c : cases) {
    RegisterRequest r;
    r.url = upstream.url("/movie.webm");
    r.audio_stream_index = c.track;
    r.transcode_audio = c.transcode;
    r.start_seconds = c.start;
    r.container = RemuxContainer::WebM;
    const auto reg = register_vod_audio_remux(state, r);
    EXPECT_EQ(reg.content_type, "video/webm");
    const std::string out = dir.file("out.webm");
    // Headers go to stdout and the body to the file, so both can be checked from one request. Size
    // and time are just upper bounds: from 3 s on, 13 s of film remain, which ffmpeg reads at 1.5
    // times speed in about nine seconds.
    const std::string head = sh("curl -s -D - -o '" + out + "' --max-filesize 2000000 --max-time 60 '" + reg.playback_url + "'");
    EXPECT_NE(head.find("content-type: video/webm"), std::string::npos) << head;
    const auto probe = nlohmann::json::parse(sh("ffprobe -v error -show_streams -of json '" + out + "'"));
    std::vector<std::string> codecs;
    for (const auto& st : probe["streams"]) codecs.push_back(st["codec_name"]);
    EXPECT_EQ(codecs, (std::vector<std::string>{"vp8", "opus"})) << c.what;
    const auto pcm = sh("ffmpeg -v error -i '" + out + "' -map 0:a:0 -t 1 -ac 1 -ar 48000 -f s16le -");
    // The same reckoning as for MPEG-TS: 2120 + 10 Hz for the start at 6 s. The tolerance of 40 Hz
    // allows 2 s of position.
    EXPECT_NEAR(tone_of(pcm, 48000), c.tone + 10, 40) << c.what;
    unregister_vod_audio_remux(state, reg.session_id);
  }
  EXPECT_TRUE(events.all().empty());
  shutdown(state);
}

}  // namespace
}  // namespace vod_audio_proxy
