/*
 * Finds, tests, starts and steers the external video players mpv and vlc. A launch request either
 * probes the player, checks its path or starts it; with reuse on, the running player is kept in a
 * slot per kind, and later streams go to it through mpv's IPC socket or VLC's single-instance
 * hand-over. A permit per kind keeps reusing launches from overlapping, and a timer-driven watch
 * clears the slot and tells the pages when the player ends. Sandbox detection, executable
 * discovery and the removal of old socket files stand beside this path. Error texts begin with a
 * class such as "NOT_FOUND:".
 */
#include "external_player/external_player.hpp"

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "app/content.hpp"
#include "external_player/mpv_ipc.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace external_player {

namespace {

constexpr const char* kLogTarget = "app_lib::external_player";
// pick_mpv_endpoint builds socket names from this prefix and suffix and the orphan sweep
// recognises them by the same pair, so both must change together.
constexpr std::string_view kSocketPrefix = "xt-mpv-";
constexpr std::string_view kSocketSuffix = ".sock";

std::atomic<uint64_t> g_endpoint_counter{0};

host::CommandError fail(std::string text) { return host::CommandError(std::move(text)); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool reusable_kind(const std::string& k) { return k == "mpv" || k == "vlc"; }

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// symlink_status does not follow links, so a dangling link counts as present. A path that cannot
// be examined, for example below an unreadable directory, counts as absent.
bool entry_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Lookup and removal happen under one lock, so when two callers race for a slot only one of them
// gets it, and only that one unlinks the socket.
std::optional<Slot> take_slot(ExternalPlayerState& s, const std::string& kind) {
  std::lock_guard lock(s.slots_mu);
  auto it = s.slots.find(kind);
  if (it == s.slots.end()) return std::nullopt;
  Slot slot = std::move(it->second);
  s.slots.erase(it);
  return slot;
}

// Returns a copy, so the caller can use it across a co_await without the lock; the slot in the map
// may have changed by then.
std::optional<Slot> peek_slot(ExternalPlayerState& s, const std::string& kind) {
  std::lock_guard lock(s.slots_mu);
  auto it = s.slots.find(kind);
  if (it == s.slots.end()) return std::nullopt;
  return it->second;
}

void put_slot(ExternalPlayerState& s, const std::string& kind, Slot slot) {
  std::lock_guard lock(s.slots_mu);
  s.slots[kind] = std::move(slot);
}

void drop_slot(ExternalPlayerState& s, const std::string& kind) {
  if (auto slot = take_slot(s, kind)) unlink_unix_socket(slot->endpoint);
}

// A slot is usable only with a real pid and a child that has not ended.
bool alive(const Slot& slot) { return slot.pid != 0 && slot.child && !slot.child->exited(); }

// The permit for a kind is created on first request and stays in the map, so all launches of that
// kind wait on the same object.
std::shared_ptr<app::OnePermit> launch_lock(ExternalPlayerState& s, const std::string& kind) {
  std::lock_guard lock(s.locks_mu);
  auto& p = s.launch_locks[kind];
  if (!p) p = std::make_shared<app::OnePermit>();
  return p;
}

// Blocking work on the pool; a task that fails to complete for any other reason than its own
// error text is "OTHER:join: …". Callers keep the callable in a named variable: GCC 12 destroys
// lambda temporaries inside a co_await expression twice.
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn>> joined(const Env& env, Fn fn) {
  // The optional lets the result be filled inside the try without needing a default constructor.
  std::optional<std::invoke_result_t<Fn>> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await app::run_blocking(*env.blocking, std::move(fn)));
  } catch (const host::CommandError&) {
    // A CommandError already carries its class, so it passes through unchanged instead of gaining
    // the join prefix.
    failure = std::current_exception();
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(fail(std::string("OTHER:join: ") + e.what()));
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Every launched process is reaped when it ends, followed or not.
std::shared_ptr<app::process::Child> start_player(const Env& env, const std::string& path,
                                                  const std::vector<std::string>& args) {
  auto child = spawn_launch_inner(path, args);
  app::process::reap_on_exit(env.executor, child);
  return child;
}

}  // namespace

// Process arguments are NUL-terminated, so an embedded NUL would cut the value short. The error
// names the argument but does not repeat its value.
void validate_arg(std::string_view value, std::string_view name) {
  if (value.find('\0') != std::string_view::npos) throw fail(fmt::format("OTHER:{} contains NUL byte", name));
  if (value.find_first_of("\r\n") != std::string_view::npos) throw fail(fmt::format("OTHER:{} contains newline", name));
}

// Puts the class in front of the system's message. Both "permission denied" and "operation not
// permitted" become PERMISSION; whatever is not listed becomes OTHER.
std::string classify_io_error(const std::error_code& ec) {
  std::string text = ec.message();
  if (ec == std::errc::no_such_file_or_directory) return "NOT_FOUND:" + text;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return "PERMISSION:" + text;
  return "OTHER:" + text;
}

std::vector<std::string> guard_media_arg(std::vector<std::string> args) {
  if (args.empty()) return args;
  const std::string& media = args.back();
  if (starts_with(media, "-")) throw fail("OTHER:the media argument must not begin with '-'");
  if (args.size() < 2 || args[args.size() - 2] != "--") args.insert(args.end() - 1, "--");
  return args;
}

std::vector<std::string> augment_mpv_args(std::vector<std::string> args, const std::string& endpoint) {
  std::erase_if(args, [](const std::string& a) {
    return a == "--idle" || starts_with(a, "--idle=") || starts_with(a, "--input-ipc-server=") ||
           starts_with(a, "--input-ipc-server-path=");
  });
  std::optional<std::string> url;
  if (!args.empty()) {
    url = std::move(args.back());
    args.pop_back();
  }
  args.push_back("--input-ipc-server=" + endpoint);
  // Idle mode keeps mpv running after a stream ends or is stopped, which is what leaves a process
  // for the next launch to reuse.
  args.push_back("--idle=yes");
  args.push_back("--force-window=immediate");
  if (url) args.push_back(std::move(*url));
  return args;
}

// --play-and-exit would end the instance after its stream and leave nothing to reuse, so it is
// removed. As with mpv, the last argument is lifted out and put back at the end.
std::vector<std::string> augment_vlc_args(std::vector<std::string> args) {
  std::erase_if(args, [](const std::string& a) { return a == "--play-and-exit"; });
  std::optional<std::string> url;
  if (!args.empty()) {
    url = std::move(args.back());
    args.pop_back();
  }
  args.push_back("--one-instance");
  args.push_back("--no-playlist-enqueue");
  if (url) args.push_back(std::move(*url));
  return args;
}

// Gives the text after the prefix of the first match: prefix "--user-agent=" on "--user-agent=abc"
// yields "abc". A later duplicate is ignored.
std::optional<std::string> extract_arg(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (starts_with(a, prefix)) return a.substr(prefix.size());
  return std::nullopt;
}

// Runs the player with --version and returns the first line it prints. It blocks for up to the
// timeout, so launch calls it through joined().
json spawn_detect(const std::string& path, std::vector<std::string> args, std::chrono::milliseconds timeout) {
  if (path.empty()) throw fail("NOT_FOUND:player path is empty");
  validate_arg(path, "path");
  for (const auto& a : args) validate_arg(a, "arg");
  if (std::find(args.begin(), args.end(), "--version") == args.end()) args.push_back("--version");
  std::shared_ptr<app::process::Child> child;
  try {
    child = app::process::spawn(path, args, {.capture_output = true});
  } catch (const std::system_error& e) {
    throw fail(classify_io_error(e.code()));
  }
  app::process::Collected got;
  try {
    got = app::process::collect_until_exit(*child, timeout, kDetectPoll);
  } catch (const std::exception& e) {
    child->kill();
    // The killed process still has to be waited for. A detached thread does that so the caller
    // gets its error at once, and the captured shared_ptr keeps the child alive until the wait
    // returns.
    std::thread([child] { child->wait(); }).detach();
    throw fail(std::string("OTHER:") + e.what());
  }
  if (!got.exited) {
    child->kill();
    std::thread([child] { child->wait(); }).detach();
    throw fail(fmt::format("TIMEOUT:{} did not exit within {}ms", path, timeout.count()));
  }
  // Standard error is used when standard output is empty or holds only whitespace.
  const std::string& raw = trim(got.out).empty() ? got.err : got.out;
  // The text goes into JSON, whose serialiser rejects invalid UTF-8, so the bytes are repaired
  // first.
  std::string text = app::make_valid_utf8(raw);
  std::string_view first = text;
  if (size_t nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return {{"version", trim(first)}};
}

// Only looks for the path and does not run it. The answer has the same shape as spawn_detect's, so
// callers read both in the same way.
json check_path_exists(const std::string& path) {
  if (path.empty()) throw fail("NOT_FOUND:player path is empty");
  validate_arg(path, "path");
  if (!entry_exists(path)) throw fail("NOT_FOUND:no file at " + path);
  return {{"version", "(path verified)"}};
}

std::shared_ptr<app::process::Child> spawn_launch_inner(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty()) throw fail("NOT_FOUND:player path is empty");
  validate_arg(path, "path");
  for (const auto& a : args) validate_arg(a, "arg");
  // The arguments are settled before the path is looked up, so a refused media argument is
  // reported even if the player is missing.
  auto final_args = guard_media_arg(args);
  if (!entry_exists(path)) throw fail("NOT_FOUND:no file at " + path);
  try {
    // Output is not captured, since nothing here would read it while the player runs.
    return app::process::spawn(path, final_args, {.capture_output = false, .new_session = true});
  } catch (const std::system_error& e) {
    throw fail(classify_io_error(e.code()));
  }
}

// The name joins process id, time in nanoseconds and a counter, as in
// xt-mpv-4242-1700000000000000000-0.sock. The counter keeps two calls apart even when the clock
// gives both the same time; a clock set before 1970 yields 0 instead of a negative number.
std::string pick_mpv_endpoint() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  uint64_t n = g_endpoint_counter.fetch_add(1);
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return (dir / fmt::format("{}{}-{}-{}{}", kSocketPrefix, ::getpid(), nanos, n, kSocketSuffix)).string();
}

std::vector<std::string> linux_static_candidates(const std::string& name, const std::optional<std::string>& home) {
  std::vector<std::string> c = {"/usr/bin/" + name, "/usr/local/bin/" + name, "/snap/bin/" + name};
  if (name == "vlc") {
    c.push_back("/var/lib/flatpak/exports/bin/org.videolan.VLC");
    if (home) c.push_back(*home + "/.local/share/flatpak/exports/bin/org.videolan.VLC");
  }
  return c;
}

// Walks the colon-separated list and skips empty entries: for mpv, "/a::/b" gives /a/mpv and
// /b/mpv. After the last colon find returns npos, so substr takes the whole remainder and the loop
// ends.
std::vector<std::string> build_path_candidates(const std::string& name, const std::optional<std::string>& path_env) {
  std::vector<std::string> c;
  if (!path_env) return c;
  std::string_view rest = *path_env;
  for (;;) {
    size_t colon = rest.find(':');
    std::string dir = app::make_valid_utf8(std::string(rest.substr(0, colon)));
    if (!dir.empty()) c.push_back((std::filesystem::path(dir) / name).string());
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return c;
}

// The first occurrence keeps its place, so the order of preference survives. The search is linear
// per entry, which suits the short candidate lists it is given.
std::vector<std::string> dedupe_preserve_order(std::vector<std::string> list) {
  std::vector<std::string> out;
  for (auto& s : list)
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  return out;
}

// Fixed locations come before those from PATH, and paths that do not exist are dropped last.
// Nothing is run, so a listed path is known to exist but not to work.
DiscoveredPlayers discover_external_players_sync(const std::optional<std::string>& path_env,
                                                 const std::optional<std::string>& home) {
  auto found = [&](const std::string& name) {
    auto c = linux_static_candidates(name, home);
    auto p = build_path_candidates(name, path_env);
    c.insert(c.end(), p.begin(), p.end());
    c = dedupe_preserve_order(std::move(c));
    std::erase_if(c, [](const std::string& s) { return !entry_exists(s); });
    return c;
  };
  return {found("mpv"), found("vlc")};
}

namespace {
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

DiscoveredPlayers discover_external_players_sync() { return discover_external_players_sync(env_var("PATH"), env_var("HOME")); }

// SNAP alone is not enough, because child processes inherit it from a snapped parent; the
// executable must also lie under that directory. With SNAP=/snap/foo/12, /snap/foo/12/bin/app
// counts as inside, while /snap/foo/123/bin/app does not, since whole components are compared.
// Snap is tested before Flatpak.
std::optional<std::string> sandbox_kind_from(const SandboxProbe& probe) {
  auto snap = probe.getenv("SNAP");
  if (probe.exe && snap && !snap->empty() && probe.getenv("SNAP_NAME")) {
    // Inside when the executable's components begin with all of SNAP's.
    std::filesystem::path root = std::filesystem::path(*snap).lexically_normal();
    std::filesystem::path exe = probe.exe->lexically_normal();
    auto r = root.begin(), e = exe.begin();
    for (; r != root.end() && e != exe.end(); ++r, ++e) {
      // A trailing separator gives the root an empty last component with no partner in the
      // executable's path. Stepping e back cancels the loop's advance, so only r moves on.
      if (r->empty()) { --e; continue; }  // a trailing separator
      if (*r != *e) break;
    }
    if (r == root.end()) return "snap";
  }
  if (probe.getenv("FLATPAK_ID") || probe.flatpak_info) return "flatpak";
  return std::nullopt;
}

std::optional<std::string> sandbox_runtime_kind() {
  SandboxProbe p;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, exe stays unset, which rules out the snap answer but not the
  // Flatpak one.
  if (!ec) p.exe = exe;
  p.getenv = env_var;
  p.flatpak_info = entry_exists("/.flatpak-info");
  return sandbox_kind_from(p);
}

// Produces a statement such as window.__XT_SANDBOX__ = "snap"; or assigns null outside a sandbox.
// The JSON dump supplies the quotes and escaping.
std::string sandbox_bootstrap_script(const std::optional<std::string>& kind) {
  return "window.__XT_SANDBOX__ = " + (kind ? json(*kind).dump() : std::string("null")) + ";";
}

app::Module sandbox_bootstrap_plugin() {
  app::Module m;
  m.key = "xt-sandbox-bootstrap";
  m.page_script = sandbox_bootstrap_script(sandbox_runtime_kind());
  return m;
}

// Deletes files in the directory whose names match our socket pattern and whose last change is
// longer ago than kOrphanSocketAge; one exactly that old stays. A directory that cannot be read
// ends the sweep quietly.
void sweep_orphan_mpv_sockets(const std::filesystem::path& dir, std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    // The length test comes before the suffix comparison, so its start position cannot underflow
    // and prefix and suffix cannot share characters.
    if (!starts_with(name, kSocketPrefix) || name.size() < kSocketPrefix.size() + kSocketSuffix.size() ||
        name.compare(name.size() - kSocketSuffix.size(), kSocketSuffix.size(), kSocketSuffix) != 0)
      continue;
    // A separate error code keeps one unreadable or already removed entry from ending the whole
    // sweep.
    std::error_code mec;
    auto mtime = fs::last_write_time(it->path(), mec);
    if (mec) continue;
    auto modified = std::chrono::file_clock::to_sys(mtime);
    // A time in the future gives no usable age, for example after the clock was set back, so the
    // file is left.
    if (modified > now) continue;
    if (now - modified > kOrphanSocketAge) fs::remove(it->path(), mec);
  }
}

void sweep_orphan_mpv_sockets() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (!ec) sweep_orphan_mpv_sockets(dir, std::chrono::system_clock::now());
}

// Follows one process per kind by polling, and reports its end with "xt:external-player-exited".
// Kinds other than mpv and vlc are ignored. The detached coroutine keeps its own copy of env and a
// reference to state, so state must outlive it.
void watch_for_exit(ExternalPlayerState& state, const Env& env, const std::string& kind,
                    std::shared_ptr<app::process::Child> child) {
  if (!reusable_kind(kind) || !child || child->pid() == 0) return;
  uint32_t pid = static_cast<uint32_t>(child->pid());
  {
    std::lock_guard lock(state.watched_mu);
    // Returning before the generation moves matters: reusing a player calls this again with the
    // same pid, and a new generation would retire the watch that already follows it.
    if (state.watched[kind] == pid) return;  // the running watch goes on
    state.watched[kind] = pid;
  }
  uint64_t generation;
  {
    std::lock_guard lock(state.generations_mu);
    // Each new watch takes the next number, and an older one finds itself outdated at its next
    // wake-up and ends without an event.
    generation = ++state.generations[kind];
  }
  auto current = [&state, kind, generation] {
    std::lock_guard lock(state.generations_mu);
    return state.generations[kind] == generation;
  };
  boost::asio::co_spawn(
      env.executor,
      [&state, env, kind, child, pid, current]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(env.executor);
        for (;;) {
          timer.expires_after(env.watch_interval);
          co_await timer.async_wait(boost::asio::use_awaitable);
          if (!current()) co_return;
          if (!child->exited()) continue;
          break;
        }
        // Asked again because a newer watch may have started while the exit was being checked.
        if (!current()) co_return;
        // A player started without reuse may end while another one holds the slot. If the slot has
        // pid 100 and this watch follows 200, the slot stays and no event is sent. With no slot at
        // all, the event still goes out.
        if (auto slot = peek_slot(state, kind); slot && slot->pid != pid) co_return;  // not the reusable one
        // The slot goes before the event is sent, so a page that launches again in response does
        // not find the ended player.
        drop_slot(state, kind);
        {
          std::lock_guard lock(state.watched_mu);
          // Cleared only while it still names this process, so a newer watch's entry is not wiped.
          if (state.watched[kind] == pid) state.watched[kind] = 0;
        }
        if (env.emit) env.emit("xt:external-player-exited", {{"kind", kind}});
      },
      boost::asio::detached);
}

// The mode chooses the path: "detect" and "exists" answer without a slot, and "launch" starts a
// player or reuses one. The answer's pid is that of the player showing the stream, and "reused"
// tells whether it was already running. Callers must keep state and env alive until the coroutine
// ends, because both are references.
boost::asio::awaitable<json> launch(ExternalPlayerState& state, const Env& env, std::string path,
                                    std::vector<std::string> args, std::string mode, std::optional<ReuseConfig> reuse) {
  if (mode == "detect") {
    auto task = [path, args] { return spawn_detect(path, args); };
    json r = co_await joined(env, std::move(task));
    co_return r;
  }
  if (mode == "exists") {
    auto task = [path] { return check_path_exists(path); };
    json r = co_await joined(env, std::move(task));
    co_return r;
  }
  if (mode != "launch") throw fail("OTHER:unknown mode '" + mode + "'");

  // Reuse needs the switch on, a URL and a kind of mpv or vlc; otherwise the launch is a plain
  // start with the arguments as given.
  bool reusing = reuse && reuse->enabled && !reuse->url.empty() && reusable_kind(reuse->kind);
  if (!reusing) {
    auto task = [&env, path, args] { return start_player(env, path, args); };
    auto child = co_await joined(env, std::move(task));
    // Even with reuse switched off, the given kind lets the pages hear when this player ends.
    if (reuse) watch_for_exit(state, env, reuse->kind, child);
    co_return json{{"pid", child->pid()}, {"reused", false}};
  }

  const std::string kind = reuse->kind;
  // Named, not a temporary of the co_await: see joined().
  std::shared_ptr<app::OnePermit> lock = launch_lock(state, kind);
  // Held to the end of the coroutine. Without it, two quick launches could both see an empty slot
  // and start two players. The permit is declared after the shared_ptr, so it is released before
  // that pointer goes.
  auto permit = co_await lock->acquire();
  std::optional<Slot> slot = peek_slot(state, kind);
  // A player that ended between two polls of its watch still has a slot; removing it here also
  // unlinks its socket.
  if (slot && !alive(*slot)) {
    drop_slot(state, kind);
    slot.reset();
  }

  if (kind == "mpv") {
    if (slot) {
      // The running mpv will not see this command line, so the two values that belong to the
      // stream are taken from it and sent with the load command.
      auto ua = extract_arg(args, "--user-agent=");
      auto referer = extract_arg(args, "--referrer=");
      std::string endpoint = slot->endpoint, url = reuse->url;
      std::optional<std::string> error;
      auto send = [endpoint, url, ua, referer] {
        send_mpv_loadfile(endpoint, url, ua, referer);
        return true;
      };
      try {
        co_await app::run_blocking(*env.blocking, std::move(send));
      } catch (const std::exception& e) {
        // A failed send is not the caller's failure: the text is kept for the log, the slot is
        // dropped and control falls through to a fresh start.
        error = e.what();
      }
      if (!error) {
        watch_for_exit(state, env, kind, slot->child);
        co_return json{{"pid", slot->pid}, {"reused", true}};
      }
      app::log::warn(kLogTarget, "[external-player] mpv reuse send failed: " + *error);
      drop_slot(state, kind);
    }
    std::string endpoint = pick_mpv_endpoint();
    auto augmented = augment_mpv_args(std::move(args), endpoint);
    auto task = [&env, path, augmented] { return start_player(env, path, augmented); };
    auto child = co_await joined(env, std::move(task));
    uint32_t pid = static_cast<uint32_t>(child->pid());
    // Stored only after the start succeeded, so a failed start leaves no slot, and before the
    // watch begins, so the watch finds a slot with its own pid.
    put_slot(state, kind, Slot{endpoint, pid, child});
    watch_for_exit(state, env, kind, child);
    co_return json{{"pid", pid}, {"reused", false}};
  }

  // VLC: a second process started with --one-instance hands the stream to the first and ends.
  auto augmented = augment_vlc_args(std::move(args));
  auto task = [&env, path, augmented] { return start_player(env, path, augmented); };
  auto child = co_await joined(env, std::move(task));
  // The process just started only delivers the stream, so the answer and the watch refer to the
  // first instance, not to child.
  if (slot) {
    watch_for_exit(state, env, kind, slot->child);
    co_return json{{"pid", slot->pid}, {"reused", true}};
  }
  uint32_t pid = static_cast<uint32_t>(child->pid());
  put_slot(state, kind, Slot{"", pid, child});
  watch_for_exit(state, env, kind, child);
  co_return json{{"pid", pid}, {"reused", false}};
}

// Works for mpv alone. True means the stop command was sent without an error; false means there
// was no slot or the send failed. After a failure the slot is dropped, so the next launch starts a
// new player.
boost::asio::awaitable<bool> stop(ExternalPlayerState& state, const Env& env, std::string kind) {
  if (kind != "mpv") co_return false;
  auto slot = peek_slot(state, kind);
  if (!slot) co_return false;
  std::string endpoint = slot->endpoint;
  auto send = [endpoint] {
    send_mpv_stop(endpoint);
    return true;
  };
  std::optional<std::string> error;
  try {
    co_await app::run_blocking(*env.blocking, std::move(send));
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error) co_return true;
  app::log::warn(kLogTarget, "[external-player] mpv stop failed, dropping reuse slot: " + *error);
  drop_slot(state, kind);
  co_return false;
}

namespace {

// A missing or null reuse means none was asked for. Any other non-object is an argument error, and
// an object must hold all three fields.
std::optional<ReuseConfig> decode_reuse(const app::Args& args) {
  const json& raw = args.raw();
  auto it = raw.find("reuse");
  if (it == raw.end() || it->is_null()) return std::nullopt;
  if (!it->is_object())
    throw app::ArgError(fmt::format("invalid args `reuse` for command `{}`: expected a record, found {}",
                                    args.command(), app::describe_json(*it)));
  app::Args r(args.command(), *it);
  return ReuseConfig{r.required<std::string>("kind"), r.required<bool>("enabled"), r.required<std::string>("url")};
}

Env env_of(app::App& a) {
  Env env;
  env.executor = a.runtime().executor();
  env.blocking = &a.runtime().blocking_pool();
  // The emitter refers to the app, so the app must outlive every copy of this Env, including those
  // held by exit watches.
  env.emit = [&a](const std::string& e, const json& p) { a.emit(e, p); };
  return env;
}

}  // namespace

void register_commands(host::CommandTable& table) {
  table.add_async("launch_external_player", [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
    auto path = args.required<std::string>("path");
    auto list = args.required<std::vector<std::string>>("args");
    auto mode = args.required<std::string>("mode");
    auto reuse = decode_reuse(args);
    auto& state = ctx.app->state().get<ExternalPlayerState>();
    // This Env lives in the coroutine's frame until launch has finished, which the references to
    // it inside launch rely on.
    Env env = env_of(*ctx.app);
    json r = co_await launch(state, env, std::move(path), std::move(list), std::move(mode), std::move(reuse));
    co_return r;
  });
  table.add_async("stop_external_player", [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
    auto kind = args.required<std::string>("kind");
    Env env = env_of(*ctx.app);
    bool stopped = co_await stop(ctx.app->state().get<ExternalPlayerState>(), env, std::move(kind));
    co_return json(stopped);
  });
  table.add_async("discover_external_players", [](app::Args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
    DiscoveredPlayers found;
    auto search = [] { return discover_external_players_sync(); };
    try {
      found = co_await app::run_blocking(ctx.app->runtime().blocking_pool(), std::move(search));
    } catch (const std::exception&) {
      // a lost search answers empty lists; the command never fails
    }
    co_return json{{"mpv", found.mpv}, {"vlc", found.vlc}};
  });
  table.add_sync("sandbox_runtime", [](const app::Args&, host::CommandContext&) -> json {
    auto kind = sandbox_runtime_kind();
    return kind ? json(*kind) : json(nullptr);
  });
}

}  // namespace external_player

namespace external_player {

// Only fills in the start-up hooks; the state, page script and sweep come about when the host
// calls them.
void contribute_startup(host::Startup& startup) {
  startup.state(host::StateSlot::ExternalPlayer) = [](app::StateRegistry& r) { r.manage<ExternalPlayerState>(); };
  startup.sandbox_bootstrap = [] { return sandbox_bootstrap_plugin(); };
  startup.sweep_orphan_mpv_sockets = [] { sweep_orphan_mpv_sockets(); };
}

}  // namespace external_player
