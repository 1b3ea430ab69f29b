// The live audio transcode against real peers: a loopback upstream, curl, Debian's ffmpeg and
// ffprobe, and ffmpeg stand-ins for the failures a real one shows only by chance.
#include "app/modules/child_process.hpp"
#include "audio_proxy/audio_proxy.hpp"
#include "vod_audio_proxy/remux_support.hpp"

#include <gtest/gtest.h>

#include <future>

namespace audio_proxy {
namespace {
// Far above the program's limit: a busy machine can stretch the real ffmpeg's version probe, and
// these tests are about the transcode, not about that limit.
constexpr std::chrono::milliseconds kRealFfmpegProbe{30000};


using namespace remux_test;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::LoopbackHttp;

// The comparison covers order as well as content, because ffmpeg applies options before -i to the
// input and those after it to the output: moving -probesize behind pipe:0, for example, would
// change its meaning. The question mark in 0:a:0? makes the audio mapping optional, so a channel
// without sound still yields its video.
TEST(AudioTranscodeArgs, GoldenList) {
  const std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-probesize", "1000000", "-analyzeduration",
      "1000000", "-i", "pipe:0", "-map", "0:v:0", "-map", "0:a:0?", "-c:v", "copy", "-c:a", "aac", "-af",
      "aresample=async=1:first_pts=0", "-ac", "2", "-b:a", "192k", "-muxdelay", "0", "-muxpreload", "0",
      "-flush_packets", "1", "-f", "mpegts", "pipe:1"};
  EXPECT_EQ(build_ffmpeg_args(), expected);
}

// A stand-in ffmpeg: answers -version, else notes its pid in $DIR/pids and runs `behaviour`.
std::string stand_in(const TempDir& dir, const std::string& name, const std::string& behaviour,
                     const std::string& version = "echo 'ffmpeg version 9.9-stand-in'") {
  // The runs file gets a line for every start, version probes included, while pids gets one only
  // when a transcode really begins, so the two can be counted apart. DIR is written into the
  // script itself and needs no environment. A behaviour that starts with exec keeps the pid noted
  // here, so the noted process is the one that does the work.
  return write_script(dir.file(name), "DIR='" + dir.path.string() + "'\n"
                                      "echo \"$*\" >> \"$DIR/" + name + ".runs\"\n"
                                      "if [ \"$*\" = -version ]; then " + version + "; exit 0; fi\n"
                                      "echo $$ >> \"$DIR/pids\"\n" + behaviour);
}

struct Rig {
  TempDir dir;
  EventLog events;
  std::unique_ptr<AudioProxyState> state;
  explicit Rig(const std::string& behaviour) {
    state = std::make_unique<AudioProxyState>(Limits{}, ProbeSetup{{stand_in(dir, "ffmpeg", behaviour)}});
    // Connected before a test can register anything, so an early failure also reaches the log.
    state->set_emitter(events.sink());
  }
  // Calls the registration directly instead of going through HTTP, so a refusal arrives in the
  // test as a ProxyError. With no ffmpeg argument the choice falls to the candidates in the state.
  RegisterAudioTranscodeResponse reg(const std::string& url, std::optional<std::string> auth = std::nullopt,
                                     std::optional<std::string> ffmpeg = std::nullopt) {
    RegisterRequest r;
    r.url = url;
    r.user_agent = "TestAgent/1";
    r.authorization = std::move(auth);
    r.ffmpeg_path = std::move(ffmpeg);
    return register_audio_transcode(*state, r);
  }
  // The port is known only once the server runs, so the tests that build a URL by hand ask for it
  // here.
  std::string port() const { return std::to_string(state->server->port()); }
  std::vector<nlohmann::json> errors() { return events.payloads_of("xt:audioproxy-error"); }
  bool all_ffmpeg_gone() { return all_pids_gone(dir); }
  // Stops the session and its ffmpeg before the members go away. One test shuts the state down
  // itself and then reaches this line too, so shutdown has to accept a second call.
  ~Rig() { shutdown(*state); }
};

// An endless upstream: a little data, then more every 50 ms.
HttpResponse endless(const HttpRequest&) {
  // The request is ignored: every path gives the same stream, and the response does not end by
  // itself. A client that sees it end was cut off by the proxy or left on its own.
  HttpResponse r(200, std::string(1000, 'x'), {{"Content-Type", "video/mp2t"}});
  r.drip = std::string(1000, 'y');
  return r;
}

TEST(AudioTranscodeRoutes, RefusalsPreflightAndTakeOver) {
  LoopbackHttp upstream(endless);
  // cat passes its input straight through, so the upstream's bytes come out as the transcode's
  // output and the routes can be tested without real media.
  Rig rig("exec cat");
  const auto reg = rig.reg(upstream.url("/live/user/secret/1.ts"));
  const std::string live = "http://127.0.0.1:" + rig.port() + "/live/" + reg.session_id;
  EXPECT_EQ(reg.local_url, live);
  EXPECT_EQ(reg.session_id.size(), 32u);
  // Each URL connects to the loopback address while extra changes the Host header; curl leaves the
  // header out altogether for 'Host:' with no value. The bare name localhost is refused even with
  // the right port. The preflight gets its 204 despite a foreign Host, so it must be answered
  // before the host check.
  struct Case {
    const char* what;
    std::string url, extra;
    int status;
    std::string body;
  } cases[] = {
      {"localhost as host", live, "-H 'Host: localhost:" + rig.port() + "'", 403, "forbidden"},
      {"no host", live, "-H 'Host:'", 403, "forbidden"},
      {"another session", "http://127.0.0.1:" + rig.port() + "/live/0123", "", 404, "unknown session"},
      {"preflight with any host", live, "-X OPTIONS -H 'Host: elsewhere'", 204, ""},
  };
  for (const auto& c : cases) {
    const auto r = curl(c.url, c.extra);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
  EXPECT_NE(curl(live, "-X OPTIONS").headers.find("access-control-allow-methods: get, options"), std::string::npos);

  // Runs on its own thread because the upstream is endless: this curl returns only when the proxy
  // ends the response, which is what the test waits for further down.
  auto first = std::async(std::launch::async, [&] { return curl(live, "--limit-rate 20k"); });
  // Without this wait the second GET could attach before the first and would then be the one
  // replaced. The lock is needed because the server's side sets current_client while the test
  // polls it.
  ASSERT_TRUE(wait_until([&] {
    auto s = rig.state->sessions->active_session();
    std::lock_guard lock(s->client_mu);
    return s->current_client != nullptr;
  }));
  // head stops after 20000 bytes, which breaks the pipe and so ends curl on a stream without an
  // end. At 1000 bytes every 50 ms that is about twenty pieces, or roughly one second of live
  // output.
  const auto second = sh("curl -s '" + live + "' | head -c 20000 | wc -c");
  EXPECT_EQ(std::atoi(second.c_str()), 20000) << "the second GET receives the output";
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << "the first response ends once replaced";
  const auto r = first.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("content-type: video/mp2t"), std::string::npos);
  EXPECT_NE(r.headers.find("access-control-allow-origin: *"), std::string::npos);
  // The fetch carried the user agent.
  ASSERT_FALSE(upstream.requests().empty());
  EXPECT_EQ(upstream.requests().front().headers["user-agent"], "TestAgent/1");
  EXPECT_TRUE(rig.errors().empty());
}

TEST(AudioTranscodeRegistration, ASecondRegistrationEndsTheFirstEvenWhenItFails) {
  LoopbackHttp upstream(endless);
  Rig rig("exec cat");
  const auto first = rig.reg(upstream.url("/a.ts"));
  // The pid is noted after the version probe has been answered, so one entry means that the first
  // transcode is running. Entries are appended, hence front() is the first ffmpeg and back()
  // further down the second.
  ASSERT_TRUE(wait_until([&] { return pids_in(rig.dir).size() == 1; }));
  const int first_pid = pids_in(rig.dir).front();
  const auto second = rig.reg(upstream.url("/b.ts"));
  EXPECT_TRUE(wait_until([&] { return process_gone(first_pid); })) << "the first ffmpeg is killed";
  // The old URL names a session id that has been replaced, and gets the same answer as an id that
  // was never given out.
  EXPECT_EQ(curl(first.local_url).status, 404);
  EXPECT_EQ(curl(first.local_url).body, "unknown session");
  ASSERT_TRUE(wait_until([&] { return pids_in(rig.dir).size() == 2; }));
  const int second_pid = pids_in(rig.dir).back();
  // A failing registration (a custom path that is no program, with no fallback that works
  // either) has still ended the one before it.
  rig.state->probe.candidates = {rig.dir.file("missing-ffmpeg")};
  // Both the custom path and the one remaining candidate lead nowhere, so the probe has nothing to
  // fall back on and the registration must throw.
  try {
    rig.reg(upstream.url("/c.ts"), std::nullopt, rig.dir.file("no-such-ffmpeg"));
    ADD_FAILURE() << "registration succeeded";
  } catch (const ProxyError& e) {
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the text may vary.
    EXPECT_EQ(std::string(e.what()).rfind("NOT_FOUND:", 0), 0u) << e.what();
  }
  // The earlier session is gone although the new registration threw. A caller that catches the
  // error must not go on using the previous URL.
  EXPECT_TRUE(wait_until([&] { return process_gone(second_pid); }));
  EXPECT_EQ(curl(second.local_url).status, 404);
  // Being replaced by a later registration is no playback error and emits nothing. The message
  // after << is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(rig.errors().empty()) << rig.errors().front().dump();

  for (auto [url, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ftp://127.0.0.1/x", "OTHER:url must be http or https"}, {"file:///etc/passwd", "OTHER:url must be http or https"}}) {
    try {
      rig.reg(url);
      ADD_FAILURE() << url;
    } catch (const ProxyError& e) {
      EXPECT_EQ(std::string(e.what()), want) << url;
    }
  }
  // Text that is no URL at all is held to the OTHER: class only, while a wrong scheme above must
  // give its exact message.
  try {
    rig.reg("not a url");
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OTHER:", 0), 0u);
  }
}

TEST(AudioTranscodeFetch, RedirectsAndBodiesReportWhatHappened) {
  // A second loopback address makes this another host and not merely another port, which is what
  // decides whether the credentials may follow the redirect.
  LoopbackHttp elsewhere([](const HttpRequest&) { return endless({}); }, "127.0.0.2");
  // Counted in the upstream's handler while the test body resets and reads it, hence atomic.
  std::atomic<int> loops{0};
  LoopbackHttp upstream([&](const HttpRequest& req) {
    if (req.path.rfind("/to-other", 0) == 0) return HttpResponse(302, "", {{"Location", elsewhere.url("/s.ts")}});
    if (req.path.rfind("/loop", 0) == 0) {
      // Every hop leads to a new path that still begins with /loop, so the chain can be ended by a
      // hop limit but not by noticing a repeated URL. The first request counts 1 and points to
      // /loop1, the sixth counts 6, and its 302 is the status that gets reported.
      ++loops;
      return HttpResponse(302, "", {{"Location", "/loop" + std::to_string(loops.load())}});
    }
    if (req.path.rfind("/to-file", 0) == 0) return HttpResponse(302, "", {{"Location", "file:///etc/passwd"}});
    if (req.path.rfind("/empty", 0) == 0) return HttpResponse(200, "");
    if (req.path.rfind("/gone", 0) == 0) return HttpResponse(404, "no");
    return endless(req);
  });
  struct Case {
    const char* what;
    std::string path;
    std::string detail;  // empty: plays on without an event
  } cases[] = {
      {"a 302 to another host", "/to-other/user/secret", ""},
      {"a sixth 302", "/loop/user/secret", "OTHER:upstream status 302"},
      {"a file: Location", "/to-file/user/secret", "OTHER:upstream status 302"},
      {"an empty body", "/empty/user/secret", "OTHER:upstream sent no data"},
      {"a 404", "/gone/user/secret", "OTHER:upstream status 404"},
  };
  for (const auto& c : cases) {
    // A new rig for each row starts with an empty event log and pid list, so the counts below
    // belong to this row alone.
    Rig rig("exec cat");
    loops = 0;
    const auto reg = rig.reg(upstream.url(c.path), "Basic c2VjcmV0");
    // The redirected stream plays on, so there is no event to wait for; the request arriving at
    // the other host is the signal instead. The first host must have received the Authorization
    // header and the second must not.
    if (c.detail.empty()) {
      ASSERT_TRUE(wait_until([&] { return !elsewhere.requests().empty(); })) << c.what;
      EXPECT_FALSE(elsewhere.requests().front().has("authorization")) << c.what;
      EXPECT_EQ(upstream.requests().back().headers["authorization"], "Basic c2VjcmV0") << c.what;
      EXPECT_TRUE(rig.errors().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return !rig.errors().empty(); })) << c.what;
    const auto e = rig.errors().front();
    EXPECT_EQ(e["sessionId"], reg.session_id) << c.what;
    EXPECT_EQ(e["detail"], c.detail) << c.what;
    // The whole event is searched, not just its detail, because each path carries the word secret
    // where a channel URL holds credentials. No field may repeat it.
    EXPECT_EQ(e.dump().find("secret"), std::string::npos) << c.what;
    if (std::string(c.path).rfind("/loop", 0) == 0) {
      EXPECT_EQ(loops.load(), 6) << "five followed, the sixth final";
    }
    // A failed upstream must take its ffmpeg down as well. The count is checked after that,
    // because the end of the process could otherwise be reported as a second error for the same
    // session.
    EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); })) << c.what;
    EXPECT_EQ(rig.errors().size(), 1u) << c.what;
  }
}

TEST(AudioTranscodeWatchdog, SilentFfmpegIsKilledAndReportedOnce) {
  LoopbackHttp upstream(endless);
  Rig rig("exec sleep 120");
  const auto reg = rig.reg(upstream.url("/live/user/secret/1.ts"));
  ASSERT_TRUE(wait_until([&] { return !rig.errors().empty(); }, 60s));
  EXPECT_EQ(rig.errors().front()["detail"], "TIMEOUT:no output from ffmpeg within 10s");
  EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
  // Unregistering a session that has already failed must not add another event, which the count on
  // the next line confirms.
  unregister_audio_transcode(*rig.state, reg.session_id);
  EXPECT_EQ(rig.errors().size(), 1u);
}

TEST(AudioTranscodeWatchdog, AnExitIsReportedWithTheTailAndQuittingLeavesNoFfmpeg) {
  LoopbackHttp upstream(endless);
  {
    // Two lines on stderr and a code other than zero show how the detail is put together: the exit
    // status first, then the tail with its lines joined by ' | '.
    Rig rig("echo 'bad input' >&2; echo 'giving up' >&2; exit 3");
    rig.reg(upstream.url("/1.ts"));
    ASSERT_TRUE(wait_until([&] { return !rig.errors().empty(); }));
    EXPECT_EQ(rig.errors().front()["detail"], "OTHER:ffmpeg exited with exit status: 3 (bad input | giving up)");
  }
  Rig rig("exec cat");
  rig.reg(upstream.url("/2.ts"));
  // Waits for a running ffmpeg first; otherwise the shutdown might find no process to end and the
  // check below would prove nothing.
  ASSERT_TRUE(wait_until([&] { return pids_in(rig.dir).size() == 1; }));
  shutdown(*rig.state);
  EXPECT_TRUE(wait_until([&] { return rig.all_ffmpeg_gone(); }));
  // An ffmpeg ended by a deliberate shutdown is not reported as a failure, unlike the exit in the
  // block above.
  EXPECT_TRUE(rig.errors().empty());
}

TEST(AudioTranscodeProbe, CustomPathsCandidatesAndTheCache) {
  TempDir dir;
  const std::string good = stand_in(dir, "good", "exit 0");
  // Its version command is true, which succeeds but prints nothing. The probe must therefore judge
  // by the output and not by the exit code alone.
  const std::string mute = stand_in(dir, "mute", "exit 0", "true");
  AudioProxyState state(Limits{}, ProbeSetup{{good, "ffmpeg"}});
  struct Case {
    const char* what;
    std::optional<std::string> custom;
    std::string source, path;
    // A rejected custom path does not make the transcode unavailable: a candidate is used and the
    // reason is handed back here. It is null when no custom path was given or when it worked. In
    // the padded row the blanks are trimmed, and the path comes back without them.
    nlohmann::json custom_error;
  } cases[] = {
      {"no custom path", std::nullopt, "bundled", good, nullptr},
      {"a missing custom path", dir.file("nothing-here"), "bundled", good, "NOT_FOUND:No such file or directory"},
      {"a custom path with a line break", "ff\nmpeg", "bundled", good, "OTHER:ffmpeg path contains newline"},
      {"a silent custom ffmpeg", mute, "bundled", good, "OTHER:ffmpeg -version produced no output"},
      {"a working custom ffmpeg, padded", "  " + good + " ", "custom", good, nullptr},
  };
  for (const auto& c : cases) {
    // The last argument forces a new probe, so a row cannot be answered from the cache of an
    // earlier one.
    const auto r = audio_transcode_available(state, c.custom, true);
    EXPECT_EQ(r["available"], true) << c.what;
    EXPECT_EQ(r["source"], c.source) << c.what;
    EXPECT_EQ(r["path"], c.path) << c.what;
    EXPECT_EQ(r["version"], "ffmpeg version 9.9-stand-in") << c.what;
    EXPECT_EQ(r["customError"], c.custom_error) << c.what;
  }
  // Cached per custom path: no run without force, a run with it.
  const auto runs = [&] { return lines(read_text(dir.file("good.runs"))).size(); };
  // Fills the cache before counting. If good.runs then holds n lines, the unforced call must leave
  // n and the forced one must make it n + 1.
  audio_transcode_available(state, std::nullopt, true);
  const auto before = runs();
  audio_transcode_available(state, std::nullopt, false);
  EXPECT_EQ(runs(), before);
  audio_transcode_available(state, std::nullopt, true);
  EXPECT_EQ(runs(), before + 1);

  // The bare name is found on the search path.
  AudioProxyState system(Limits{}, ProbeSetup{{"ffmpeg"}, kRealFfmpegProbe});
  const auto found = audio_transcode_available(system, std::nullopt, false);
  EXPECT_EQ(found["available"], true) << found.dump();
  EXPECT_EQ(found["source"], "system");
  EXPECT_EQ(found["path"], "ffmpeg");
  // The version text depends on the installed ffmpeg, so only its beginning is fixed.
  EXPECT_EQ(found["version"].get<std::string>().rfind("ffmpeg version ", 0), 0u) << found.dump();

  // Nothing usable is never cached: both calls probe.
  AudioProxyState none(Limits{}, ProbeSetup{{mute}});
  const auto mute_runs = [&] { return lines(read_text(dir.file("mute.runs"))).size(); };
  // The silent custom path in the table has already run this script, so the count starts from what
  // is there and just the difference is checked.
  const auto start = mute_runs();
  for (int i = 0; i < 2; ++i) {
    const auto r = audio_transcode_available(none, std::nullopt, false);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(r, (nlohmann::json{{"available", false}, {"version", nullptr}, {"path", nullptr}, {"source", nullptr},
                                 {"customError", nullptr}}));
  }
  EXPECT_EQ(mute_runs(), start + 2);
}

// The real ffmpeg ------------------------------------------------------------------------


TEST(AudioTranscodeFfmpeg, AnAc3ChannelComesOutWithCopiedVideoAndStereoAac) {
  TempDir media;
  const std::string ts = media.file("ac3.ts");
  // Eight seconds with a keyframe each second (25 frames at 25 per second) and six AC-3 channels,
  // so the change to stereo AAC shows in the result.
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
     "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=8' -ac 6 "
     "-c:v libx264 -preset ultrafast -g 25 -c:a ac3 -f mpegts '" + ts + "'");
  const std::string data = read_text(ts);
  // Stops here when the sample could not be made, instead of blaming the transcode for an empty
  // input.
  ASSERT_GT(data.size(), 10000u);
  LoopbackHttp upstream([&](const HttpRequest&) { return HttpResponse(200, data, {{"Content-Type", "video/mp2t"}}); });
  AudioProxyState state(Limits{}, ProbeSetup{{"/usr/bin/ffmpeg"}, kRealFfmpegProbe});
  EventLog events;
  state.set_emitter(events.sink());
  RegisterRequest req;
  req.url = upstream.url("/live/u/p/7.ts");
  const auto reg = register_audio_transcode(state, req);
  const std::string out = media.file("out.ts");
  // Started in the background because the response stays open after ffmpeg is done, until the
  // session is unregistered below. --max-time bounds the transfer should that not happen.
  auto got = std::async(std::launch::async, [&] { return sh("curl -s --max-time 120 -o '" + out + "' '" + reg.local_url + "'"); });
  // ffmpeg ends with its input; the answer ends with the session.
  const std::shared_ptr<app::process::Child> ffmpeg = state.sessions->active_session()->process;
  // ffmpeg must have finished before the session is ended, or the last part of the output could be
  // cut off. The shared pointer taken above keeps the child object alive for this poll whatever
  // the session does.
  ASSERT_TRUE(wait_until([&] { return ffmpeg->exited(); }, 90s));
  unregister_audio_transcode(state, reg.session_id);
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  // The compact form prints one stream per line with its fields in ffprobe's own order, so one
  // substring ties codec, type and channel count to the same stream.
  const auto probe = sh("ffprobe -v error -show_entries stream=codec_type,codec_name,channels -of compact '" + out + "'");
  EXPECT_NE(probe.find("codec_name=h264|codec_type=video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac|codec_type=audio|channels=2"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("ac3"), std::string::npos) << probe;
  shutdown(state);
  // Read after the shutdown, so that an event sent while stopping would also fail the test.
  for (auto& e : events.all()) ADD_FAILURE() << e.dump();
}

}  // namespace
}  // namespace audio_proxy
