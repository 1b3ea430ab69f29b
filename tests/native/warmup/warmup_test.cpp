// The catalogue warm-up against loopback servers: jobs, joins and cancels, mirrors, redirects,
// headers, staging on disk, limits and the page's error texts.
#include "warmup/staged_server.hpp"
#include "warmup/warmup.hpp"

#include "loopback_http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace warmup;
using namespace std::chrono_literals;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::LoopbackHttp;

// Every event a job sent, in order.
class Recorder {
 public:
  // The callback holds a plain pointer to this recorder and may run on another thread than the
  // test's, so the lock guards each append and the recorder must still exist whenever a job can
  // send.
  WarmupEvents events() {
    return WarmupEvents{[this](const std::string& e, const json& p) {
      std::lock_guard lock(mu_);
      seen_.push_back({e, p});
      cv_.notify_all();
    }};
  }
  // Returns a copy, so a test can walk the list without holding the lock while a job goes on
  // sending.
  std::vector<std::pair<std::string, json>> all() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits (generously: a loaded machine) for an event of that name and job.
  std::optional<json> wait(const std::string& name, const std::string& job, std::chrono::seconds limit = 60s) {
    // The whole history is searched from its start, so an event that came before this call is
    // found at once and the earliest match wins. A limit of 0s only looks at what is already
    // recorded, and running out of time gives nullopt.
    std::unique_lock lock(mu_);
    std::optional<json> hit;
    cv_.wait_for(lock, limit, [&] {
      // The assignment inside the return keeps the payload in hit and makes the predicate true in
      // one go. A payload without a jobId counts as having an empty one.
      for (const auto& [e, p] : seen_)
        if (e == name && p.value("jobId", "") == job) return (hit = p).has_value();
      return false;
    });
    return hit;
  }
  // Counts the job's events whatever their name. Tests take it twice and compare, to show that
  // nothing was sent in between.
  size_t count(const std::string& job) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    // The comparison yields a bool, which adds 0 or 1.
    for (const auto& [e, p] : seen_) n += p.value("jobId", "") == job;
    return n;
  }

 private:
  // Mutable because all() and count() are const and still have to lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> seen_;
};

// Polls every 10 ms, returning at once when the condition already holds, so the long limit costs
// time only in a failing test. The condition is called repeatedly, so it must bear repeating.
template <typename F>
bool eventually(F cond, std::chrono::seconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return cond();
}

// Nothing joins these threads. A test has to wait on the job's state or events before it lets go
// of what the job uses.
void run_thread(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

// The mirror comes second here but last in the struct, so that tests without credentials can leave
// out the other arguments.
WarmupRequestSpec cand(const std::string& url, uint32_t mirror = 0, std::optional<std::string> auth = std::nullopt,
                       std::optional<std::string> ua = std::nullopt) {
  return {url, std::move(auth), std::move(ua), mirror};
}

WarmupKindSpec kind_of(WarmupKind k, std::vector<WarmupStepSpec> steps) { return {k, std::move(steps)}; }

// Gives each test its own temporary folder, job state and recorder. The staging root lies below
// that folder and is not created here, so a started job has to make it, which lets a test check
// the permissions it gets.
class Warmup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name into it in place of the Xs.
    char tmpl[] = "/tmp/xt-warmup-XXXXXX";
    base_ = mkdtemp(tmpl);
    root_ = base_ / "warmup";
  }
  // With nullopt the current job is meant, whichever it is, and having no job is no error. The
  // wait afterwards matters because the job's callback points at rec_, which is destroyed with the
  // fixture.
  void TearDown() override {
    // Jobs still running are cancelled and let go before the folder goes.
    cancel(state_, std::nullopt);
    if (auto job = state_.current)
      eventually([&] {
        // The state is shared with the job's own thread, so it is read under the job's mutex and
        // not directly.
        std::lock_guard l(job->state_mu);
        return job->state != "running";
      });
    // The error_code form keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // The spec is filled by position as playlist, force, timeout, kinds, which is not the order of
  // these parameters. The timeout is in milliseconds.
  StartResult go(std::string playlist, std::vector<WarmupKindSpec> kinds, bool force = false, uint64_t timeout = 8000) {
    return start(state_, root_, WarmupJobSpec{std::move(playlist), force, timeout, std::move(kinds)}, rec_.events(), run_thread);
  }
  // Gives an empty string when there is no job or when another one is current, so the state of a
  // successor is not taken for that of the job asked about.
  std::string job_state(const std::string& id) {
    auto s = status(state_);
    return s.is_null() || s["jobId"] != id ? "" : s["state"].get<std::string>();
  }
  // Also true for a job that is no longer the current one, since job_state is then empty. A test
  // that cares how the job ended checks job_state afterwards.
  bool finished(const std::string& id) {
    return eventually([&] { return job_state(id) != "running"; });
  }

  fs::path base_, root_;
  WarmupState state_;
  // Members are destroyed in reverse order, so this goes before state_. The callbacks given to
  // jobs point here, which is why TearDown waits for the current job.
  Recorder rec_;
};

// ---- pure rules -------------------------------------------------------------------------------

TEST(WarmupRules, StagedFileNames) {
  // The name is kind, dash, step and ".dat", with the step in lower case and a dash for each
  // character that is not a plain letter or digit. "../../etc/passwd" therefore turns its first
  // six characters into six dashes and cannot leave the folder. The replacement goes by character,
  // not by byte: "日本" with the space before it gives three dashes.
  struct Case {
    WarmupKind kind;
    const char* step;
    const char* file;
  } cases[] = {
      {WarmupKind::Vod, "streams", "vod-streams.dat"},
      {WarmupKind::Live, "playlist", "live-playlist.dat"},
      {WarmupKind::Vod, "Streams (all)", "vod-streams--all-.dat"},
      {WarmupKind::Series, "../../etc/passwd", "series-------etc-passwd.dat"},
      {WarmupKind::Live, "Kanäle 日本", "live-kan-le---.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(staged_file_name(c.kind, c.step), c.file) << c.step;
}

TEST(WarmupRules, SameOrigin) {
  // Scheme, host and port must all agree, with 80 and 443 filled in as the default ports and the
  // host compared without regard to case. Text that has no origin matches nothing, not even
  // itself, as "/relative" shows.
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"http://a.example/x", "http://a.example:80/y?z", true},
      {"https://a.example/", "https://A.EXAMPLE:443/", true},
      {"http://a.example/", "https://a.example/", false},
      {"http://a.example:8080/", "http://a.example/", false},
      {"http://a.example/", "http://b.example/", false},
      {"/relative", "/relative", false},
      {"not a url", "http://a.example/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_origin(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(WarmupRules, SpecReadsObjectsAndArraysAndRefusesUnknownKinds) {
  // In the JSON library's braces, a list of pairs that each start with a string becomes an object,
  // and a further level around it makes an array. That is why a single kind, step or candidate
  // needs so many braces. The key "extra" is there to show that unknown keys are ignored.
  json obj = {{"playlistId", "p"}, {"force", true}, {"timeoutMs", 9000}, {"extra", 1},
              {"kinds", {{{"kind", "vod"}, {"steps", {{{"name", "streams"}, {"emitBytes", true},
                                                       {"candidates", {{{"url", "http://h/"}, {"mirrorIndex", 2}}}}}}}}}}};
  auto s = parse_job_spec(obj);
  EXPECT_EQ(s.playlist_id, "p");
  // The first access to each list uses at(), which throws on an empty list and so fails the test
  // cleanly. The later lines can then index directly.
  EXPECT_EQ(s.kinds.at(0).kind, WarmupKind::Vod);
  EXPECT_EQ(s.kinds[0].steps.at(0).candidates.at(0).mirror_index, 2u);
  EXPECT_FALSE(s.kinds[0].steps[0].candidates[0].authorization);

  // The array form gives the same fields by position. It is spelled with json::array because
  // {{"live", []}} in braces would become an object with the key "live".
  json arr = json::array({"p", false, 8000, json::array({json::array({"live", json::array()})})});
  EXPECT_EQ(parse_job_spec(arr).kinds.at(0).kind, WarmupKind::Live);

  // Each refusal starts from a fresh copy of the valid spec with one thing changed, so the
  // exception can only come from that change.
  json bad = obj;
  bad["kinds"][0]["kind"] = "radio";
  EXPECT_THROW(parse_job_spec(bad), std::invalid_argument);
  json missing = obj;
  missing.erase("timeoutMs");
  EXPECT_THROW(parse_job_spec(missing), std::invalid_argument);
}

// ---- jobs against a server --------------------------------------------------------------------

TEST_F(Warmup, StagesEachStepPrivatelyAndEqualToWhatCurlFetches) {
  std::string big(300'000, 'x');
  // A letter that varies with the position every 97 bytes, such as 'a' at 0 and 't' at 97, makes
  // lost or swapped chunks visible. A body of only x would hide a swap.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  LoopbackHttp srv([&](const HttpRequest& r) {
    if (r.path == "/cats") return HttpResponse(200, R"([{"category_id":"1"}])");
    return HttpResponse(200, big);
  });
  auto r = go("p1", {kind_of(WarmupKind::Vod, {{"categories", false, {cand(srv.url("/cats"))}},
                                                {"streams", true, {cand(srv.url("/streams"))}}})});
  EXPECT_FALSE(r.joined);
  auto done = rec_.wait("xt:warmup-kind-done", r.job_id);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["kind"], "vod");
  EXPECT_EQ((*done)["winningMirrorIndex"], 0);
  ASSERT_EQ((*done)["stagedFiles"].size(), 2u);
  // Staged files are listed in the order of the steps, so index 1 is "streams".
  std::string streams = (*done)["stagedFiles"][1]["path"];
  EXPECT_EQ(fs::path(streams).filename(), "vod-streams.dat");

  // Curl serves as an independent client, and cmp exits with 0 only if both files are equal byte
  // for byte.
  std::string via_curl = (base_ / "curl.out").string();
  ASSERT_EQ(std::system(("curl -s -o " + via_curl + " " + srv.url("/streams")).c_str()), 0);
  EXPECT_EQ(std::system(("cmp -s " + via_curl + " " + streams).c_str()), 0);
  EXPECT_EQ(read_staged(state_, r.job_id, WarmupKind::Vod, "streams"), big);

  // The mask 0777 drops the file type bits, so only the permissions are compared.
  struct stat st{};
  ASSERT_EQ(::stat(streams.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // playlists carry credentials
  ASSERT_EQ(::stat((root_ / r.job_id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Byte progress was reported for the counted step only, and the job ends "done".
  ASSERT_TRUE(finished(r.job_id));
  // finished() would also accept a job that was cancelled, so the final state is checked by
  // itself.
  EXPECT_EQ(job_state(r.job_id), "done");
  EXPECT_TRUE(rec_.wait("xt:warmup-done", r.job_id));
  auto s = status(state_);
  // Only "streams" asked for byte counts, so the sum is 300,000 and not 300,021 with the 21 bytes
  // of the categories.
  EXPECT_EQ(s["kinds"][0]["bytes"], big.size());
  EXPECT_EQ(s["kinds"][0]["totalBytes"], big.size());

  // Acknowledging deletes the staged file but keeps the kind in the status, now as "ingested".
  ack(state_, r.job_id, WarmupKind::Vod);
  EXPECT_FALSE(fs::exists(streams));
  EXPECT_EQ(status(state_)["kinds"][0]["state"], "ingested");
}

TEST_F(Warmup, ASecondStartJoinsTheRunningJobOfThePlaylistElseCancelsIt) {
  LoopbackHttp srv([](const HttpRequest&) {
    HttpResponse r(200, "[");
    r.drip = "{},";
    return r;
  });
  auto slow = [&] { return std::vector{kind_of(WarmupKind::Live, {{"streams", true, {cand(srv.url("/s"))}}})}; };
  auto first = go("p1", slow());
  // A progress event proves that the first job is in the middle of its transfer, so the next start
  // meets a running job.
  ASSERT_TRUE(rec_.wait("xt:warmup-progress", first.job_id));

  // Same playlist, other kinds, no force: joined, nothing new.
  auto joined = go("p1", {kind_of(WarmupKind::Series, {})});
  EXPECT_TRUE(joined.joined);
  EXPECT_EQ(joined.job_id, first.job_id);
  EXPECT_EQ(joined.status["kinds"].size(), 1u);

  // Forced: the first job is cancelled; its folder stays until its kind stops, then goes.
  fs::path old_dir = root_ / first.job_id;
  auto forced = go("p1", slow(), /*force=*/true);
  EXPECT_FALSE(forced.joined);
  EXPECT_NE(forced.job_id, first.job_id);
  // status() follows the new job by now, so the vanished folder is the sign that the first one has
  // stopped.
  ASSERT_TRUE(eventually([&] { return !fs::exists(old_dir); }));
  // Taken after the first job has stopped, so an equal count later on means that it stayed silent.
  size_t events_of_first = rec_.count(first.job_id);

  // Another playlist cancels the forced one in turn.
  auto other = go("p2", {kind_of(WarmupKind::Live, {{"streams", true, {cand(srv.url("/s"))}}})});
  EXPECT_FALSE(other.joined);
  ASSERT_TRUE(eventually([&] { return !fs::exists(root_ / forced.job_id); }));
  EXPECT_EQ(rec_.count(first.job_id), events_of_first);  // nothing once cancelled
  for (const auto& [e, p] : rec_.all())
    if (p.value("jobId", "") == first.job_id) {
      EXPECT_NE(e, "xt:warmup-kind-done");
    }
}

TEST_F(Warmup, FollowsFiveRedirectsNotSix) {
  LoopbackHttp srv([](const HttpRequest& r) {
    // The + 1 skips the slash. From "/5" the answers are five redirects and then "end". From "/6"
    // the fifth redirect leads to "/1", which answers 302 once more, and that status becomes the
    // error.
    int n = std::atoi(r.path.c_str() + 1);  // "/<hops left>"
    if (n == 0) return HttpResponse(200, "end");
    return HttpResponse(302, "moved", {{"Location", "/" + std::to_string(n - 1)}});
  });
  auto five = go("p", {kind_of(WarmupKind::Live, {{"s", false, {cand(srv.url("/5"))}}})});
  ASSERT_TRUE(rec_.wait("xt:warmup-kind-done", five.job_id));
  EXPECT_EQ(read_staged(state_, five.job_id, WarmupKind::Live, "s"), "end");
  // The next start is for the same playlist without force, so it would join this job if it were
  // still running.
  ASSERT_TRUE(finished(five.job_id));

  auto six = go("p", {kind_of(WarmupKind::Live, {{"s", false, {cand(srv.url("/6"))}}})});
  auto err = rec_.wait("xt:warmup-kind-error", six.job_id);
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"], "OTHER:upstream status 302");
}

TEST_F(Warmup, AuthorizationOnlyOnTheCandidatesOriginUserAgentEverywhere) {
  // Both servers append to the one list, so it shows the order of requests across them. Their
  // handlers run outside the test's thread, hence the mutex.
  std::vector<HttpRequest> seen;
  std::mutex mu;
  // Each handler needs the other server's address. Behind a pointer, home can be created second,
  // and away reads it only when a request arrives.
  std::unique_ptr<LoopbackHttp> home;
  LoopbackHttp away([&](const HttpRequest& r) {
    std::lock_guard l(mu);
    seen.push_back(r);
    return HttpResponse(302, "", {{"Location", home->url("/back")}});
  });
  home = std::make_unique<LoopbackHttp>([&](const HttpRequest& r) {
    std::lock_guard l(mu);
    seen.push_back(r);
    if (r.path == "/start") return HttpResponse(301, "", {{"Location", away.url("/away")}});
    return HttpResponse(200, "ok");
  });
  // The chain is home /start, away /away, home /back, which makes three requests. Both servers are
  // on the same host and differ only in the port.
  auto r = go("p", {kind_of(WarmupKind::Live, {{"playlist", true, {cand(home->url("/start"), 0, "Basic dTpw", "Agent, 1.0")}}})});
  ASSERT_TRUE(rec_.wait("xt:warmup-kind-done", r.job_id));
  std::lock_guard l(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers["authorization"], "Basic dTpw");
  EXPECT_FALSE(seen[1].has("authorization"));  // another origin (port)
  // The header returns once the chain is back on the candidate's origin, so it is decided anew for
  // each hop.
  EXPECT_EQ(seen[2].headers["authorization"], "Basic dTpw");
  for (auto& req : seen) EXPECT_EQ(req.headers["user-agent"], "Agent, 1.0");
}

TEST_F(Warmup, AMirrorWhoseStreamsFailGivesWayToTheNextForEveryStep) {
  // The first mirror answers the categories but fails the streams, so it has already staged one
  // file when it is given up.
  LoopbackHttp m0([](const HttpRequest& r) { return r.path == "/cats" ? HttpResponse(200, "[0]") : HttpResponse(503, "busy"); });
  LoopbackHttp m1([](const HttpRequest& r) { return HttpResponse(200, r.path == "/cats" ? "[1]" : "[11]"); });
  // The second argument is the mirror's own number and not its place in the list. Number 2 is
  // tried first here, and the winner reported is number 0, which stands second.
  auto r = go("p", {kind_of(WarmupKind::Live, {{"categories", false, {cand(m0.url("/cats"), 2), cand(m1.url("/cats"), 0)}},
                                                {"streams", true, {cand(m0.url("/s"), 2), cand(m1.url("/s"), 0)}}})});
  auto done = rec_.wait("xt:warmup-kind-done", r.job_id);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["winningMirrorIndex"], 0);
  // "[0]" was fetched first, from the failed mirror. Finding "[1]" shows that the step was fetched
  // again, so files of two mirrors are not mixed within a kind.
  EXPECT_EQ(read_staged(state_, r.job_id, WarmupKind::Live, "categories"), "[1]");
  EXPECT_EQ(read_staged(state_, r.job_id, WarmupKind::Live, "streams"), "[11]");
  EXPECT_EQ(m1.requests().size(), 2u);
  // Only the winning attempt's two files are left in the job folder.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root_ / r.job_id)) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(Warmup, FailuresEachGiveTheirText) {
  LoopbackHttp srv([](const HttpRequest& r) {
    if (r.path == "/empty") return HttpResponse(200, "");
    if (r.path == "/gone") return HttpResponse(404, "no");
    if (r.path == "/file") return HttpResponse(302, "", {{"Location", "file:///etc/passwd"}});
    // In UTF-8 the byte e9 opens a sequence of three, and nothing follows it here. The download
    // still succeeds, and only read_staged rejects the text.
    if (r.path == "/latin1") return HttpResponse(200, "caf\xe9");
    return HttpResponse(200, std::string(5000, 'b'));
  });
  // Set before the first start. Of the answers above only the 5000 bytes of the last one exceed
  // it.
  state_.limits.max_step_bytes = 4096;
  struct Case {
    std::string url, error;
  } cases[] = {
      {srv.url("/empty"), "OTHER:upstream sent no data"},
      {srv.url("/gone"), "OTHER:upstream status 404"},
      {srv.url("/file"), "OTHER:only http and https addresses can be fetched"},
      {"ftp://127.0.0.1/list", "OTHER:only http and https addresses can be fetched"},
      {srv.url("/big"), "OTHER:answer larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    auto r = go("p", {kind_of(WarmupKind::Series, {{"s", true, {cand(c.url)}}})});
    auto err = rec_.wait("xt:warmup-kind-error", r.job_id);
    ASSERT_TRUE(err) << c.url;
    EXPECT_EQ((*err)["error"], c.error) << c.url;
    EXPECT_EQ(std::string((*err)["error"]).find("127.0.0.1:"), std::string::npos);  // no URL in the text
    // All cases use one playlist, so the next start would join this job if it had not ended.
    ASSERT_TRUE(finished(r.job_id));
    // A failed job keeps its folder but nothing in it, whereas a cancelled one loses the folder.
    // is_empty throws if the path is missing, so both halves are checked.
    EXPECT_TRUE(fs::is_empty(root_ / r.job_id)) << c.url;
  }
  // Each start below is for another playlist, so none joins the one before.
  auto none = go("none", {kind_of(WarmupKind::Vod, {{"s", true, {}}})});
  auto err = rec_.wait("xt:warmup-kind-error", none.job_id);
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"], "OTHER:no candidates available");

  // A refused transport gives the client's text without the address's path.
  auto refused = go("refused", {kind_of(WarmupKind::Vod, {{"s", true, {cand("http://127.0.0.1:1/secret/pass")}}})});
  err = rec_.wait("xt:warmup-kind-error", refused.job_id);
  ASSERT_TRUE(err);
  EXPECT_TRUE(std::string((*err)["error"]).starts_with("OTHER:"));
  EXPECT_EQ(std::string((*err)["error"]).find("secret"), std::string::npos);

  auto latin = go("latin", {kind_of(WarmupKind::Live, {{"s", true, {cand(srv.url("/latin1"))}}})});
  ASSERT_TRUE(rec_.wait("xt:warmup-kind-done", latin.job_id)) << status(state_).dump();
  try {
    read_staged(state_, latin.job_id, WarmupKind::Live, "s");
    // This only records a failure and does not throw, so the handler below runs just for what
    // read_staged throws.
    ADD_FAILURE() << "read a file that is not UTF-8";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("OTHER:")) << e.what();
  }
}

TEST_F(Warmup, CommandErrorsNameWhatIsMissing) {
  // Turns the exception of a command into its text, or "no error" if there was none, so that both
  // outcomes can be compared as strings.
  auto text = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // These checks need a state in which no job has been started, so they come before the first
  // go(). Naming an unknown job is an error, while cancelling without a name is not.
  EXPECT_EQ(text([&] { ack(state_, "x", WarmupKind::Live); }), "NOT_FOUND:job");
  EXPECT_EQ(text([&] { cancel(state_, std::string("x")); }), "NOT_FOUND:job");
  EXPECT_EQ(text([&] { cancel(state_, std::nullopt); }), "no error");
  EXPECT_TRUE(status(state_).is_null());

  LoopbackHttp srv([](const HttpRequest&) { return HttpResponse(200, "[]"); });
  auto r = go("p", {kind_of(WarmupKind::Live, {{"streams", true, {cand(srv.url("/s"))}}})});
  ASSERT_TRUE(rec_.wait("xt:warmup-kind-done", r.job_id));
  // The errors narrow down from job to kind to step. The kind errors use the real job id and the
  // step error also a real kind, so each reaches the lookup it is about.
  EXPECT_EQ(text([&] { ack(state_, "other", WarmupKind::Live); }), "NOT_FOUND:job");
  EXPECT_EQ(text([&] { ack(state_, r.job_id, WarmupKind::Vod); }), "NOT_FOUND:kind");
  EXPECT_EQ(text([&] { read_staged(state_, r.job_id, WarmupKind::Vod, "streams"); }), "NOT_FOUND:kind");
  EXPECT_EQ(text([&] { read_staged(state_, r.job_id, WarmupKind::Live, "categories"); }), "NOT_FOUND:step");
  // The refused commands above must have left the staged file in place.
  EXPECT_EQ(read_staged(state_, r.job_id, WarmupKind::Live, "streams"), "[]");
}

TEST_F(Warmup, AKindAcknowledgedWhileDownloadingStaysIngestedAndKeepsNothing) {
  // Read by the server's handler while the test sets it, hence atomic.
  std::atomic<bool> release{false};
  LoopbackHttp srv([&](const HttpRequest&) {
    while (!release) std::this_thread::sleep_for(5ms);
    return HttpResponse(200, "[1,2,3]");
  });
  auto r = go("p", {kind_of(WarmupKind::Vod, {{"streams", true, {cand(srv.url("/s"))}}})});
  // Once the request is listed, the handler holds back its answer, so the acknowledgement falls
  // into the middle of the download.
  ASSERT_TRUE(eventually([&] { return !srv.requests().empty(); }));
  ack(state_, r.job_id, WarmupKind::Vod);
  release = true;
  ASSERT_TRUE(finished(r.job_id));
  EXPECT_EQ(status(state_)["kinds"][0]["state"], "ingested");
  EXPECT_TRUE(fs::is_empty(root_ / r.job_id));
  // The job has finished, so a look at the recorded events without waiting is enough.
  EXPECT_FALSE(rec_.wait("xt:warmup-kind-done", r.job_id, 0s));
}

TEST_F(Warmup, CancelStopsAJobWaitingForHeadersOrOnASlowBody) {
  LoopbackHttp silent([](const HttpRequest&) { return HttpResponse::held(); });
  LoopbackHttp slow([](const HttpRequest&) {
    HttpResponse r(200, "[");
    r.drip = "1,";
    r.drip_every = 200ms;
    return r;
  });
  // A long idle limit: only the cancel can end these transfers.
  auto r = go("p", {kind_of(WarmupKind::Live, {{"s", true, {cand(silent.url("/s"))}}}),
                    kind_of(WarmupKind::Vod, {{"s", true, {cand(slow.url("/s"))}}})},
              false, 600'000);
  // Both transfers must be open before the cancel, one waiting for headers and the other in its
  // body, or the test would cover only one of the two phases.
  ASSERT_TRUE(eventually([&] { return silent.open_connections() == 1 && slow.open_connections() == 1; }));
  ASSERT_TRUE(rec_.wait("xt:warmup-progress", r.job_id));
  size_t before = rec_.count(r.job_id);
  cancel(state_, r.job_id);
  ASSERT_TRUE(finished(r.job_id));
  EXPECT_EQ(job_state(r.job_id), "cancelled");
  // There is no polling here on purpose: the folder has to be gone by the time the state is no
  // longer "running".
  EXPECT_FALSE(fs::exists(root_ / r.job_id));
  EXPECT_EQ(rec_.count(r.job_id), before);
  // The servers may notice the closed connections a little later than the job ends, so this is
  // polled.
  EXPECT_TRUE(eventually([&] { return silent.open_connections() == 0 && slow.open_connections() == 0; }));
}

TEST_F(Warmup, AnIdleAnswerTimesOut) {
  LoopbackHttp silent([](const HttpRequest&) { return HttpResponse::held(); });
  // With a limit of 300 ms and a server that holds its answer, only the timeout can end the
  // transfer.
  auto r = go("p", {kind_of(WarmupKind::Live, {{"s", true, {cand(silent.url("/s"))}}})}, false, 300);
  auto err = rec_.wait("xt:warmup-kind-error", r.job_id);
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["error"], "OTHER:operation timed out");
}

TEST_F(Warmup, SweepsLeaveOnlyWhatIsKept) {
  fs::create_directories(root_ / "keep1");
  fs::create_directories(root_ / "keep2");
  fs::create_directories(root_ / "stale" / "deep");
  // A plain file beside the folders shows that the foreign sweep removes directories only.
  std::ofstream(root_ / "plain.txt") << "x";
  sweep_foreign_staging_dirs(root_, "keep1", "keep2");
  EXPECT_TRUE(fs::exists(root_ / "keep1"));
  EXPECT_TRUE(fs::exists(root_ / "keep2"));
  EXPECT_FALSE(fs::exists(root_ / "stale"));
  EXPECT_TRUE(fs::exists(root_ / "plain.txt"));

  // This sweep takes the whole root, including the two kept folders and the plain file that the
  // other one left.
  sweep_stale_staging(root_);
  EXPECT_FALSE(fs::exists(root_));
  sweep_stale_staging(root_);  // nothing there: no error
  // The root is already gone, so this checks that the foreign sweep also accepts a missing folder.
  sweep_foreign_staging_dirs(root_, "", "");
}

TEST_F(Warmup, AStagedFileIsServedOnceToThePagesOrigin) {
  std::string text(200'000, 'j');
  fs::path file = base_ / "vod-streams.dat";
  std::ofstream(file, std::ios::binary) << text;
  StagedServer server("tamo://localhost");
  std::string url = server.offer(file.string());
  ASSERT_FALSE(url.empty());
  std::string out = (base_ / "out").string();
  // Gives the HTTP status as text: curl writes the body to the file and only the code to its
  // output, which popen reads. The old file is removed first, so a leftover cannot pass for a new
  // answer.
  auto fetch = [&](const std::string& origin) {
    std::error_code ec;
    fs::remove(out, ec);
    std::string cmd = "curl -s -o " + out + " -w '%{http_code}' " + (origin.empty() ? "" : "-H 'Origin: " + origin + "' ") + url;
    std::string code;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[16] = {};
      code = fgets(buf, sizeof buf, p) ? buf : "";
      ::pclose(p);
    }
    return code;
  };
  // The two refused requests must not use up the offer, since the fetch with the right origin
  // still has to succeed after them.
  EXPECT_NE(fetch(""), "200");  // no page of the program asked
  EXPECT_NE(fetch("http://evil.example"), "200");
  ASSERT_EQ(fetch("tamo://localhost"), "200");
  EXPECT_EQ(std::system(("cmp -s " + out + " " + file.string()).c_str()), 0);
  EXPECT_NE(fetch("tamo://localhost"), "200");  // spent
}

}  // namespace
