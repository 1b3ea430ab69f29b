// The external player manager against fake executables: detection, checks, launches and their
// final argument lists, reuse of a running mpv over its socket, the exit watch, discovery, the
// sandbox kind and the sweep of stale sockets.
#include "external_player/external_player.hpp"
#include "external_player/mpv_ipc.hpp"
#include "temp_dir.hpp"  // tests/native

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace external_player;
using nlohmann::json;

namespace {

struct TempDir : testing_support::TempDir {
  TempDir() : testing_support::TempDir("xt-ext-test") {}
  std::string script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
    fs::path p = path / name;
    // The stream is a temporary, so the file is closed at the end of this statement. That matters
    // on Linux, which refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, perms);
    return p.string();
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls every 20 ms and asks once more after the deadline, so a condition that came true during
// the last sleep is not counted as a miss.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Gone and reaped: a zombie still answers signal 0.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Turns success into the text (no error), so a table can hold accepted and refused input in the
// same column.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Runs the manager's coroutines on a real runtime and lets a plain test thread wait for them.
// Events are emitted from the runtime's side, so mu guards the list.
struct Harness {
  app::Runtime rt{2, 2};
  ExternalPlayerState state;
  std::mutex mu;
  std::vector<json> events;
  Env env;
  Harness() {
    env.executor = rt.executor();
    env.blocking = &rt.blocking_pool();
    env.emit = [this](const std::string& e, const json& p) {
      std::lock_guard l(mu);
      events.push_back({{"event", e}, {"payload", p}});
    };
  }
  json launch_now(std::string path, std::vector<std::string> args, std::string mode,
                  std::optional<ReuseConfig> reuse = std::nullopt) {
    std::promise<json> done;
    auto f = done.get_future();
    // The coroutine uses this function's parameters by reference. That holds because f.get() below
    // blocks until the result is set. An exception is passed through the promise and thrown again
    // in the test, where error_of can read it.
    rt.spawn([&]() -> boost::asio::awaitable<void> {
      try {
        done.set_value(co_await launch(state, env, path, args, mode, reuse));
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return f.get();
  }
  bool stop_now(std::string kind) {
    std::promise<bool> done;
    auto f = done.get_future();
    rt.spawn([&]() -> boost::asio::awaitable<void> { done.set_value(co_await stop(state, env, kind)); });
    return f.get();
  }
  size_t event_count() {
    std::lock_guard l(mu);
    return events.size();
  }
};

}  // namespace

TEST(ExternalPlayerArgs, ValidateArgRefusesNulAndLineBreaks) {
  // Values with a NUL byte are built with an explicit length, since a plain literal would end at
  // the NUL. The row with both a line break and a NUL shows that the NUL is reported first
  // although it comes second.
  struct Case {
    std::string value, name, error;
  } cases[] = {
      {std::string("a\0b", 3), "arg", "OTHER:arg contains NUL byte"},
      {"a\nb", "arg", "OTHER:arg contains newline"},
      {"a\rb", "path", "OTHER:path contains newline"},
      {std::string("\n\0", 2), "arg", "OTHER:arg contains NUL byte"},
      {"--user-agent=Mozilla/5.0 (X11; Linux)", "arg", "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { validate_arg(c.value, c.name); }), c.error) << c.value;
}

TEST(ExternalPlayerArgs, ClassifyIoError) {
  EXPECT_EQ(classify_io_error(std::make_error_code(std::errc::no_such_file_or_directory)).substr(0, 10), "NOT_FOUND:");
  EXPECT_EQ(classify_io_error(std::make_error_code(std::errc::permission_denied)).substr(0, 11), "PERMISSION:");
  // A code with no class of its own falls to OTHER.
  EXPECT_EQ(classify_io_error(std::make_error_code(std::errc::executable_format_error)).substr(0, 6), "OTHER:");
}

TEST(ExternalPlayerArgs, ReuseRewritingKeepsTheUrlLastAndDropsThePagesOwnSocket) {
  std::vector<std::string> page = {"--no-terminal", "--idle=once", "--idle", "--input-ipc-server=/tmp/evil",
                                   "--input-ipc-server-path=/x", "--hwdec=auto", "http://h/a.ts"};
  // The page's --idle=once, --idle and both socket options are removed, and the program's own go
  // in just before the URL, which has to stay last. Unrelated options such as --hwdec keep their
  // place.
  EXPECT_EQ(augment_mpv_args(page, "/tmp/xt-mpv-1.sock"),
            (std::vector<std::string>{"--no-terminal", "--hwdec=auto", "--input-ipc-server=/tmp/xt-mpv-1.sock",
                                      "--idle=yes", "--force-window=immediate", "http://h/a.ts"}));
  // --play-and-exit is dropped because an instance that quits after one item could not take the
  // next.
  EXPECT_EQ(augment_vlc_args({"--no-fullscreen", "--play-and-exit", "http://h/a.ts"}),
            (std::vector<std::string>{"--no-fullscreen", "--one-instance", "--no-playlist-enqueue", "http://h/a.ts"}));
  // The -- ends option parsing in the player, so the last argument can only be read as media. One
  // that is already there is not doubled.
  EXPECT_EQ(guard_media_arg({"--no-terminal", "http://h/a.ts"}),
            (std::vector<std::string>{"--no-terminal", "--", "http://h/a.ts"}));
  EXPECT_EQ(guard_media_arg({"--", "http://h/a.ts"}), (std::vector<std::string>{"--", "http://h/a.ts"}));
  // The guard does not rely on -- alone: a last argument with a leading dash is refused outright.
  EXPECT_EQ(error_of([] { guard_media_arg({"--no-terminal", "--script=/tmp/x.lua"}); }),
            "OTHER:the media argument must not begin with '-'");
  // The first match wins and its comma stays part of the value. On the next line the option has no
  // equals sign, so the prefix does not match and nothing is found.
  EXPECT_EQ(extract_arg({"--user-agent=A,B", "--user-agent=C"}, "--user-agent="), "A,B");
  EXPECT_EQ(extract_arg({"--referrer"}, "--referrer="), std::nullopt);
}

TEST(ExternalPlayerIpc, LoadfileQuotesOptionsByLengthAndOffersTheOlderForm) {
  auto plain = build_mpv_loadfile("http://h/1", std::nullopt, std::nullopt);
  EXPECT_EQ(plain.first.dump(), R"({"command":["loadfile","http://h/1","replace"]})");
  EXPECT_FALSE(plain.fallback);
  // mpv separates options by commas, so each value carries its length: %19% announces the 19
  // characters of 'VLC/3.0, like Gecko', comma included, and %9% the nine of the referrer. The
  // first form has the index -1 before the options; the fallback leaves it out for an mpv that
  // does not know that parameter.
  auto with = build_mpv_loadfile("http://h/1", "VLC/3.0, like Gecko", "http://r/");
  EXPECT_EQ(with.first.dump(),
            R"({"command":["loadfile","http://h/1","replace",-1,"user-agent=%19%VLC/3.0, like Gecko,referrer=%9%http://r/"]})");
  EXPECT_EQ(with.fallback->dump(),
            R"({"command":["loadfile","http://h/1","replace","user-agent=%19%VLC/3.0, like Gecko,referrer=%9%http://r/"]})");
  // An empty user agent counts as none, so no options, index or fallback are needed.
  EXPECT_EQ(build_mpv_loadfile("u", "", std::nullopt).first.dump(), R"({"command":["loadfile","u","replace"]})");
}

TEST(ExternalPlayerIpc, FirstErrorSkipsEventsAndNoise) {
  // A reply is a series of lines. Events, blank lines and text that is no JSON are passed over,
  // and success does not end the search: in the fourth row the error on the second line is still
  // found. An error that is not a string, such as 42, does not count.
  struct Case {
    std::string reply;
    std::optional<std::string> error;
  } cases[] = {
      {"", std::nullopt},
      {"{\"error\":\"success\"}\n", std::nullopt},
      {"{\"event\":\"idle\"}\n\nnot json\n{\"error\":\"invalid parameter\"}\n", "invalid parameter"},
      {"{\"error\":\"success\"}\n{\"error\":\"error running command\"}", "error running command"},
      {"{\"error\":42}\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_mpv_error(c.reply), c.error) << c.reply;
}

TEST(ExternalPlayerDetect, FakeExecutables) {
  TempDir d;
  // The version is the first line without its carriage return; the second line must not appear in
  // it.
  std::string out_only = d.script("out", "printf 'mpv 0.35.1 Copyright\\r\\nbuilt on\\n'");
  // Standard output holds nothing but blanks, so the version has to come from standard error,
  // trimmed at both ends.
  std::string err_only = d.script("err", "printf '  \\n' ; echo '  VLC media player 3.0.24  ' >&2");
  // Prints its own arguments, which makes the final list visible as the version. --version is
  // added after the given arguments, but not a second time when it is already among them.
  std::string echo_args = d.script("args", "echo \"$@\"");
  std::string not_exec = d.script("plain", "echo hi", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string expect;  // the version, or the error
  } cases[] = {
      {out_only, {}, "mpv 0.35.1 Copyright"},
      {err_only, {}, "VLC media player 3.0.24"},
      {echo_args, {"--version"}, "--version"},
      {echo_args, {"--no-config"}, "--no-config --version"},
      {"", {}, "NOT_FOUND:player path is empty"},
      {(d.path / "missing").string(), {}, "NOT_FOUND:No such file or directory"},
      {not_exec, {}, "PERMISSION:Permission denied"},
      {echo_args, {std::string("a\0", 2)}, "OTHER:arg contains NUL byte"},
      {echo_args + "\n", {}, "OTHER:path contains newline"},
  };
  // A version and an error text land in the same variable, so one column can describe both
  // outcomes.
  for (const auto& c : cases) {
    std::string got;
    try {
      got = spawn_detect(c.path, c.args).at("version").get<std::string>();
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expect) << c.path;
  }
}

TEST(ExternalPlayerDetect, NeverExitingChildTimesOutAndIsGone) {
  TempDir d;
  fs::path pidfile = d.path / "pid";
  // exec replaces the shell with sleep under the same pid, so the number in the file is that of
  // the process which must be gone afterwards.
  std::string hang = d.script("hang", "echo $$ > " + pidfile.string() + "\nexec sleep 600");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { spawn_detect(hang, {}); }), "TIMEOUT:" + hang + " did not exit within 2000ms");
  // Ten milliseconds of slack under the 2000 ms limit absorb rounding in the timers, yet still
  // show that the child was given its full time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990));
  pid_t pid = std::stoi(read_file(pidfile));
  EXPECT_TRUE(wait_for([&] { return process_gone(pid); })) << pid;
}

TEST(ExternalPlayerLaunch, ChecksAndFinalArgumentList) {
  Harness h;
  TempDir d;
  fs::path out = d.path / "argv";
  // Writes to a temporary name and renames it at the end, so once the file exists its content is
  // complete and can be read at once.
  std::string player = d.script("player", "for a in \"$@\"; do echo \"$a\"; done > " + out.string() + ".tmp; mv " +
                                              out.string() + ".tmp " + out.string());
  std::string not_exec = d.script("plain", "", fs::perms::owner_read);
  // The rows cover both modes: a missing file is reported alike for launch and exists, and an
  // unknown mode is refused even though the player itself is fine. A lone dash as the media
  // argument is refused too.
  struct Case {
    std::string path;
    std::vector<std::string> args;
    std::string mode, error;
  } cases[] = {
      {(d.path / "nope").string(), {"u"}, "launch", "NOT_FOUND:no file at " + (d.path / "nope").string()},
      {(d.path / "nope").string(), {}, "exists", "NOT_FOUND:no file at " + (d.path / "nope").string()},
      {"", {}, "launch", "NOT_FOUND:player path is empty"},
      {not_exec, {"http://h/"}, "launch", "PERMISSION:Permission denied"},
      {player, {"--no-terminal", "-"}, "launch", "OTHER:the media argument must not begin with '-'"},
      {player, {"--title=a\nb", "http://h/"}, "launch", "OTHER:arg contains newline"},
      {player, {}, "play", "OTHER:unknown mode 'play'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { h.launch_now(c.path, c.args, c.mode); }), c.error) << c.path << " " << c.mode;
  // In this mode the file is checked but not started, so the reply carries a fixed text instead of
  // a version.
  EXPECT_EQ(h.launch_now(player, {}, "exists"), (json{{"version", "(path verified)"}}));

  json r = h.launch_now(player, {"--no-terminal", "--user-agent=A, B", "http://h/live/1/2/3.ts"}, "launch");
  EXPECT_EQ(r.at("reused"), false);
  pid_t pid = r.at("pid").get<pid_t>();
  ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
  // One line per argument: the value with a comma and a blank arrived whole, and -- was put in
  // before the URL.
  EXPECT_EQ(read_file(out), "--no-terminal\n--user-agent=A, B\n--\nhttp://h/live/1/2/3.ts\n");
  // Not waited for by the launch, yet reaped once it ends: no zombie is left behind.
  EXPECT_TRUE(wait_for([&] { return process_gone(pid); }));
}

TEST(ExternalPlayerLaunch, MpvReuseOverTheSocketAndTheExitWatch) {
  Harness h;
  // A short interval lets the exit be noticed quickly and gives the final sleep of 600 ms room for
  // about three more rounds.
  h.env.watch_interval = std::chrono::milliseconds(200);
  TempDir d;
  fs::path log = d.path / "log";
  ::setenv("FAKE_MPV_LOG", log.c_str(), 1);
  // Its refusal of the index form comes late, as from a busy mpv: it must still be waited for.
  ::setenv("FAKE_MPV_REFUSE_DELAY", "0.6", 1);
  std::string fake = TAMO_SOURCE_DIR "/tests/native/external_player/fake_mpv.py";
  // The page asks for --idle=no, which would let mpv quit after the file. The logged argument list
  // must show --idle=yes in its place.
  ReuseConfig first{"mpv", true, "http://h/1.ts"};
  json a = h.launch_now(fake, {"--no-terminal", "--idle=no", "http://h/1.ts"}, "launch", first);
  EXPECT_EQ(a.at("reused"), false);
  std::string endpoint;
  {
    // The slots are shared with the manager's coroutines on the runtime, so even a read takes the
    // lock.
    std::lock_guard l(h.state.slots_mu);
    endpoint = h.state.slots.at("mpv").endpoint;
  }
  // The name carries this program's pid behind a fixed beginning. That beginning is also what the
  // sweep of stale sockets goes by.
  EXPECT_EQ(fs::path(endpoint).filename().string().rfind("xt-mpv-" + std::to_string(::getpid()) + "-", 0), 0u);
  // The player creates its socket some time after the launch has returned. Without this wait the
  // second launch might find nothing to connect to.
  ASSERT_TRUE(wait_for([&] { return fs::exists(endpoint); }));

  ReuseConfig second{"mpv", true, "http://h/2.ts"};
  json b = h.launch_now(fake, {"--no-terminal", "--user-agent=UA, with comma", "http://h/2.ts"}, "launch", second);
  // The same pid with reused set shows that the URL went to the running player and no second
  // process was started.
  EXPECT_EQ(b, (json{{"pid", a.at("pid")}, {"reused", true}}));

  std::vector<json> lines;
  // Reads the log afresh on each round until it holds four entries: the start arguments, the
  // loadfile with an index, the older form, and the unpause.
  ASSERT_TRUE(wait_for([&] {
    lines.clear();
    std::istringstream in(read_file(log));
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    return lines.size() >= 4;
  }));
  EXPECT_EQ(lines[0].at("argv"), (json{"--no-terminal", "--input-ipc-server=" + endpoint, "--idle=yes",
                                       "--force-window=immediate", "--", "http://h/1.ts"}));
  // The index form is refused by this mpv, the older form follows on the same connection.
  EXPECT_EQ(lines[1].at("request").at("command").size(), 5u);
  // The length prefix counts the comma and both blanks in 'UA, with comma', which gives 14.
  EXPECT_EQ(lines[2].at("request"),
            (json{{"command", {"loadfile", "http://h/2.ts", "replace", "user-agent=%14%UA, with comma"}}}));
  // A player the user had paused would otherwise load the new file and stay paused.
  EXPECT_EQ(lines[3].at("request"), (json{{"command", {"set_property", "pause", false}}}));

  // Stopping answers true while a slot for that kind exists and false for a kind that was not
  // launched. The player is still running afterwards, since the quit below goes to the same
  // socket.
  EXPECT_TRUE(h.stop_now("mpv"));
  EXPECT_FALSE(h.stop_now("vlc"));

  // The user closes the player: one exit event, the slot and its socket are gone, no zombie.
  {
    // Sends quit from outside the manager, so that only the exit watch can notice that the player
    // has ended.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, endpoint.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string quit = "{\"command\":[\"quit\"]}\n";
    ASSERT_EQ(::write(fd, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    ::close(fd);
  }
  // The event is the last step of the cleanup: the checks that follow do not wait, so socket,
  // process and slot must already be gone when it arrives.
  ASSERT_TRUE(wait_for([&] { return h.event_count() > 0; }));
  EXPECT_EQ(h.events.at(0), (json{{"event", "xt:external-player-exited"}, {"payload", {{"kind", "mpv"}}}}));
  EXPECT_FALSE(fs::exists(endpoint));
  EXPECT_TRUE(process_gone(a.at("pid").get<pid_t>()));
  {
    std::lock_guard l(h.state.slots_mu);
    EXPECT_EQ(h.state.slots.count("mpv"), 0u);
  }
  // With the slot gone there is nothing left to stop, so the same call that answered true before
  // now answers false.
  EXPECT_FALSE(h.stop_now("mpv"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a second report would land here
  EXPECT_EQ(h.event_count(), 1u);
}

TEST(ExternalPlayerDiscover, PathDuplicatesAndEmptyDirectories) {
  TempDir d;
  fs::create_directories(d.path / "a");
  fs::create_directories(d.path / "b");
  // The file is empty and not executable, yet it is expected in the result: discovery goes by the
  // file being there, not by whether it can run.
  std::ofstream(d.path / "a" / "mpv") << "";
  std::string a = (d.path / "a").string(), b = (d.path / "b").string();
  // Directory a is listed twice but must give one entry, and b holds no player and must give none.
  // /usr/bin is repeated as well; since the test machine may or may not have mpv, at most one hit
  // is allowed there.
  auto found = discover_external_players_sync(a + ":" + b + ":" + a + ":/usr/bin:/usr/bin", std::nullopt);
  EXPECT_EQ(std::count(found.mpv.begin(), found.mpv.end(), a + "/mpv"), 1);
  for (const auto& p : found.mpv) EXPECT_NE(p.rfind(b, 0), 0u) << p;
  EXPECT_LE(std::count(found.mpv.begin(), found.mpv.end(), "/usr/bin/mpv"), 1);
  // The empty entry between the two colons is skipped. A shell would take it for the current
  // directory.
  EXPECT_EQ(build_path_candidates("vlc", "/x::/y"), (std::vector<std::string>{"/x/vlc", "/y/vlc"}));
  EXPECT_EQ(linux_static_candidates("vlc", "/home/u").back(), "/home/u/.local/share/flatpak/exports/bin/org.videolan.VLC");
}

TEST(ExternalPlayerSandbox, KindFromTheEnvironment) {
  using Vars = std::map<std::string, std::string>;
  // A snap needs three things: SNAP, SNAP_NAME and a program that lies below SNAP. The path under
  // /snap/tamo/123 begins with the text /snap/tamo/12 but is in another directory, so the
  // comparison must stop at a whole path component; a trailing slash on SNAP makes no difference.
  // For flatpak either the variable or the info flag is enough.
  struct Case {
    std::optional<std::string> exe;
    Vars vars;
    bool info;
    std::optional<std::string> kind;
  } cases[] = {
      {"/snap/tamo/12/bin/tamo-iptv", {{"SNAP", "/snap/tamo/12"}, {"SNAP_NAME", "tamo"}}, false, "snap"},
      {"/snap/tamo/12/bin/tamo-iptv", {{"SNAP", "/snap/tamo/12/"}, {"SNAP_NAME", "tamo"}}, false, "snap"},
      {"/snap/tamo/123/bin/tamo-iptv", {{"SNAP", "/snap/tamo/12"}, {"SNAP_NAME", "tamo"}}, false, std::nullopt},
      {"/snap/tamo/12/bin/tamo-iptv", {{"SNAP", "/snap/tamo/12"}}, false, std::nullopt},
      {"/snap/tamo/12/bin/tamo-iptv", {{"SNAP", ""}, {"SNAP_NAME", "tamo"}}, false, std::nullopt},
      {std::nullopt, {{"SNAP", "/snap/tamo/12"}, {"SNAP_NAME", "tamo"}}, false, std::nullopt},
      {"/app/bin/tamo-iptv", {{"FLATPAK_ID", "org.example.Tamo"}}, false, "flatpak"},
      {"/app/bin/tamo-iptv", {}, true, "flatpak"},
      {"/usr/bin/tamo-iptv", {{"SNAP_NAME", "x"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SandboxProbe p;
    if (c.exe) p.exe = *c.exe;
    // Variables are looked up in the row's own map, so the environment of the test process has no
    // influence.
    p.getenv = [&](const char* n) -> std::optional<std::string> {
      auto it = c.vars.find(n);
      return it == c.vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    p.flatpak_info = c.info;
    EXPECT_EQ(sandbox_kind_from(p), c.kind) << c.exe.value_or("-");
  }
  EXPECT_EQ(sandbox_bootstrap_script("flatpak"), "window.__XT_SANDBOX__ = \"flatpak\";");
  // No sandbox is written as the bare word null and not as a quoted string, so the page can test
  // it directly.
  EXPECT_EQ(sandbox_bootstrap_script(std::nullopt), "window.__XT_SANDBOX__ = null;");
}

TEST(ExternalPlayerSweep, OnlyOurSocketsOlderThanAnHour) {
  TempDir d;
  // The same moment is used to date the files and as the sweep's idea of now, so the rows at 3599
  // and 3601 seconds sit exactly one second on either side of the hour, however slow the machine
  // is.
  auto now = std::chrono::system_clock::now();
  auto plant = [&](const std::string& name, std::chrono::seconds age) {
    // Plain files will do, because the sweep goes by name and age. Both ends of the name count:
    // the .bak file and the one with another beginning stay although they are two hours old.
    std::ofstream(d.path / name) << "";
    auto t = std::chrono::file_clock::from_sys(now - age);
    fs::last_write_time(d.path / name, t);
  };
  plant("xt-mpv-1-2-0.sock", std::chrono::seconds(3599));
  plant("xt-mpv-1-2-1.sock", std::chrono::seconds(3601));
  // A time ten minutes in the future gives a negative age, which must count as young and not as
  // very old.
  plant("xt-mpv-1-2-2.sock", std::chrono::seconds(-600));
  plant("xt-mpv-1-2-3.sock.bak", std::chrono::seconds(7200));
  plant("other-1.sock", std::chrono::seconds(7200));
  sweep_orphan_mpv_sockets(d.path, now);
  EXPECT_TRUE(fs::exists(d.path / "xt-mpv-1-2-0.sock"));
  EXPECT_FALSE(fs::exists(d.path / "xt-mpv-1-2-1.sock"));
  EXPECT_TRUE(fs::exists(d.path / "xt-mpv-1-2-2.sock"));
  EXPECT_TRUE(fs::exists(d.path / "xt-mpv-1-2-3.sock.bak"));
  EXPECT_TRUE(fs::exists(d.path / "other-1.sock"));
  sweep_orphan_mpv_sockets(d.path / "missing", now);  // an unreadable directory ends quietly
}
