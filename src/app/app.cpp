/*
 * Builds the windows and web contexts, routes page calls to modules or the program's handler, and
 * carries the process from start to exit or restart. Construction must happen on the thread that
 * will run the GUI loop, and modules, handler and setup have to be registered before run, which
 * makes the shared web context and then the windows. A page call enters at invoke, passes the gate
 * and is answered through its reply. exit quits the loop, after which finish_run sends the last
 * events and ends or replaces the process. The window and module lists have no lock and belong to
 * the main thread.
 */
#include "app/app.hpp"

#include "app/asset.hpp"
#include "app/bridge.hpp"
#include "app/log.hpp"
#include "app/page_extension_dir.hpp"
#include "app/panic.hpp"
#include "app/scheme.hpp"
#include "app/window.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace app {

namespace {
// Set by the App constructor. Until then it holds the id of no thread, so is_main_thread answers
// false everywhere.
std::thread::id g_main_thread_id;

// Runs once, as G_SOURCE_REMOVE drops the source. The function is freed by free_closure as the
// source's destroy notify, which also covers a source removed before it ran.
gboolean run_closure(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }
// Later on the main loop, never inside the caller's frame.
void on_idle(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_closure, new std::function<void()>(std::move(fn)), free_closure);
}
}  // namespace

bool App::is_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

// From another thread this returns without waiting, so fn must own or outlive what it uses. On the
// main thread fn runs inside the caller's frame, before on_main returns.
void App::on_main(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(fn)),
                             free_closure);
}

// path_vars_ is computed from the member dirs_, not from the moved-from parameter, so dirs_ must
// stay declared before path_vars_.
App::App(Context ctx, AppDirs dirs, bool automation)
    : ctx_(std::move(ctx)),
      dirs_(std::move(dirs)),
      path_vars_(app::path_vars(dirs_)),
      automation_(automation),
      runtime_(std::make_unique<Runtime>()) {
  g_main_thread_id = std::this_thread::get_id();
  for (const auto& p : ctx_.config.asset_scope) asset_scope_.allow.push_back({{"path", p}});
}

// Nothing here resolves symlinks or dot segments, so the caller has to pass a canonical path.
// Either the configured scope or a path picked in a dialog is enough.
bool App::asset_allowed(const std::filesystem::path& canonical) const {
  return path_in_scope(asset_scope_, path_vars_, canonical) || picked_.covers(canonical);
}

// Defined here because the header only forward-declares Window, and destroying the unique_ptrs
// needs the full type.
App::~App() = default;

void App::add_module(Module m) { modules_.push_back(std::move(m)); }

void App::set_command_handler(std::function<bool(Invocation&)> handler, std::function<bool(std::string_view)> knows) {
  handler_ = std::move(handler);
  knows_ = std::move(knows);
}

void App::set_setup(std::function<void(App&)> setup) { setup_ = std::move(setup); }

void App::set_restart_image(std::vector<std::string> argv, std::vector<std::string> envp) {
  restart_argv_ = std::move(argv);
  restart_envp_ = std::move(envp);
}

// Skips windows that are no longer alive, so a label can be used again while the closed window's
// object is still in the list.
Window* App::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->alive() && w->label() == label) return w.get();
  return nullptr;
}

Window& App::open_window(const WindowConfig& cfg) {
  // Refused and not handed to on_main, because the caller needs the reference at once and on_main
  // may return before the work is done.
  if (!is_main_thread()) throw std::runtime_error("windows are built on the main thread");
  if (window(cfg.label)) throw std::runtime_error(fmt::format("a window labelled {} exists already", cfg.label));
  if (cfg.isolated) {
    // g_autoptr drops this function's reference at the end of the block; the window's side has to
    // keep the context alive. The empty script list keeps module scripts out of remote pages.
    g_autoptr(WebKitWebContext) ctx = make_isolated_context();
    windows_.push_back(std::make_unique<Window>(*this, cfg, ctx, std::vector<std::string>{}));
  } else {
    // web_context_ is null until run has made it, so windows of this kind can be opened from the
    // Ready event or setup onwards, not before run.
    std::vector<std::string> scripts;
    for (const auto& m : modules_)
      if (!m.page_script.empty()) scripts.push_back(m.page_script);
    windows_.push_back(std::make_unique<Window>(*this, cfg, web_context_, scripts));
  }
  Window* w = windows_.back().get();
  w->on_destroyed = [this](Window* win) { window_closed(win); };
  return *w;
}

// Unlike window(), this includes closed windows still in the list. The pointers do not own, and an
// isolated window's one dangles once its object is dropped.
std::vector<Window*> App::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void App::emit(const std::string& event, const nlohmann::json& payload) {
  // Event and payload are captured by copy, since the closure may run after the caller has
  // returned.
  on_main([this, event, payload] {
    for (auto& w : windows_)
      if (!w->isolated()) w->emit(event, payload);
  });
}

void App::invoke(Window& window, Invocation call) {
  const std::string& name = call.name;
  // Module commands are "<key>:<command>"; the program's own carry no colon.
  Module* module = nullptr;
  // The text before the first colon must equal the key: "fs:read" gives colon 2 and matches key
  // "fs". There is no break, so among modules sharing a key the last one with a command is taken.
  if (auto colon = name.find(':'); colon != std::string::npos) {
    for (auto& m : modules_)
      if (m.command && name.compare(0, colon, m.key) == 0 && m.key.size() == colon) module = &m;
    if (!module) {
      call.reply->reject(fmt::format("Command {} not found", name));
      return;
    }
  } else if (!knows_ || !knows_(name)) {
    call.reply->reject(fmt::format("Command {} not found", name));
    return;
  }
  // An empty result is a refusal. Otherwise the matching entries travel with the call, so that the
  // command can narrow what it does by them.
  auto grants = ctx_.gate->check(name, call.window_label, call.page_url);
  if (!grants) {
    call.reply->reject(Gate::refusal(name));
    return;
  }
  call.grants = std::move(*grants);
  // Copied first because the command gets the call by mutable reference and may move the reply
  // out; the rejection below still needs it.
  ReplyPtr reply = call.reply;
  bool served = module ? module->command(call) : (handler_ && handler_(call));
  if (!served) reply->reject(fmt::format("Command {} not found", name));
}

// Isolated windows and those without an open bridge are turned away before any module is asked.
// The first module that has a message handler and the matching key decides, even when it answers
// false.
bool App::page_message(Window& window, PageMessage& message) {
  if (window.isolated() || !window.bridge_open()) return false;
  auto colon = message.name.find(':');
  if (colon == std::string::npos) return false;
  for (auto& m : modules_)
    if (m.on_page_message && m.key.size() == colon && message.name.compare(0, colon, m.key) == 0)
      return m.on_page_message(message);
  return false;
}

// The web process's module for bodies in shared memory; without it bodies take the loopback
// endpoint, which works, only slower.
void App::use_page_extension(WebKitWebContext* ctx) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto found = ec ? PageExtensionDir{std::nullopt, "the program's path is unknown"} : page_extension_dir(exe.parent_path());
  if (!found.dir) {
    log::info("app::window", fmt::format("[window] no page extension: {}", found.why));
    return;
  }
  // Has to be set before the first view loads, because web processes take the directory and the
  // data as they start.
  webkit_web_context_set_web_extensions_directory(ctx, found.dir->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_new_string(config().origin().c_str()));
}

WebKitWebContext* App::make_web_context() {
  // Website data lives under the application directories so local storage and IndexedDB
  // survive restarts.
  std::string data_dir = (dirs_.local_data / "webview").string();
  std::string cache_dir = (dirs_.cache / "webview").string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  // This model turns WebKit's caching off, which keeps memory use down.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_internal_scheme(*this, ctx);
  use_page_extension(ctx);
  if (ctx_.config.asset_enabled) register_asset_scheme(*this, ctx);
  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    // A session asking for a view gets an existing one: the window labelled "main", else the first
    // in the list, else null. No window is built for it.
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
                       auto* self = static_cast<App*>(user);
                       g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->config().executable_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer u) -> WebKitWebView* {
                                          auto* a = static_cast<App*>(u);
                                          Window* w = a->window("main");
                                          if (!w && !a->windows_.empty()) w = a->windows_.front().get();
                                          return w ? w->view() : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
  return ctx;
}

// For a window of remote pages: website data in memory only, gone with the context; no
// internal or asset scheme; nothing it fetches is saved as a download.
WebKitWebContext* App::make_isolated_context() {
  // The reference goes to the caller, which must release it. The handlers use no App pointer, so
  // they do not depend on its lifetime.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  g_signal_connect(ctx, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     WebKitURIRequest* req = webkit_download_get_request(download);
                     const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
                     log::info("app::window", fmt::format("[window] a download was refused: {}", uri ? uri : ""));
                     // Cancelled before any destination exists, and refused one should it be asked.
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return ctx;
}

void App::create_windows() {
  std::vector<std::string> scripts;
  // Scripts are collected in the order modules were added, and a module added later does not reach
  // windows already built.
  for (const auto& m : modules_)
    if (!m.page_script.empty()) scripts.push_back(m.page_script);
  for (const auto& cfg : ctx_.config.windows) {
    if (!cfg.create) continue;
    auto w = std::make_unique<Window>(*this, cfg, web_context_, scripts);
    w->on_destroyed = [this](Window* win) { window_closed(win); };
    windows_.push_back(std::move(w));
  }
}

void App::window_closed(Window* w) {
  // The native window is gone; when it was the last of the program's own the program exits
  // (a hidden window of remote pages keeps nothing open). An isolated window's object goes
  // after the signal that told us has returned.
  if (w->isolated()) {
    // w is only compared, never read, so the closure does no harm if that object has already gone.
    on_idle([this, w] {
      std::erase_if(windows_, [w](const std::unique_ptr<Window>& x) { return x.get() == w; });
    });
    return;
  }
  // The closing window is left out by pointer, since it may still count as alive during its own
  // signal. If only an isolated window remains, any stays false and the program exits.
  bool any = false;
  for (auto& x : windows_)
    if (x.get() != w && x->alive() && !x->isolated()) any = true;
  if (!any) exit(0);
}

void App::exit(int code) {
  on_main([this, code] {
    // The first call wins: exit(3) followed by exit(0) ends with code 3, and the ExitRequested
    // hooks run once.
    if (exiting_.exchange(true)) return;
    exit_code_ = code;
    for (auto& m : modules_)
      if (m.on_event) m.on_event(RunEvent::ExitRequested);
    if (exit_hook_) exit_hook_(*this, RunEvent::ExitRequested);
    gtk_main_quit();
  });
}

void App::restart() {
  // Set before exit, because finish_run reads it after the loop. If an exit is already under way
  // the second exit does nothing, but the flag can still turn it into a restart.
  restart_ = true;
  exit(0);
}

// The Exit hooks run while the runtime is still up, then it is stopped. Output is flushed by hand
// because execve and _exit both skip stdio buffers and destructors, so anything to be saved must
// be saved in the hooks.
void App::finish_run() {
  for (auto& m : modules_)
    if (m.on_event) m.on_event(RunEvent::Exit);
  if (exit_hook_) exit_hook_(*this, RunEvent::Exit);
  runtime_->stop();
  std::fflush(nullptr);
  if (restart_ && !restart_argv_.empty()) {
    // execve wants null-terminated pointer arrays. They point into the stored strings, which must
    // not change before the call; on success it does not return, so the log line means failure.
    std::vector<char*> argv, envp;
    for (auto& a : restart_argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : restart_envp_) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Every descriptor we open is close-on-exec, so the new image starts clean.
    execve("/proc/self/exe", argv.data(), envp.data());
    log::error("app", fmt::format("restart failed: {}", g_strerror(errno)));
  }
  _exit(exit_code_.load());
}

void App::run(std::function<void(App&, RunEvent)> exit_hook) {
  exit_hook_ = std::move(exit_hook);
  web_context_ = make_web_context();
  create_windows();
  // Queued so that Ready and setup run inside the loop, ahead of default idle work. Modules hear
  // Ready before setup is called.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer user) -> gboolean {
        auto* self = static_cast<App*>(user);
        for (auto& m : self->modules_)
          if (m.on_event) m.on_event(RunEvent::Ready);
        if (self->setup_) {
          try {
            self->setup_(*self);
          } catch (...) {
            // An exception must not unwind through GLib's C frames, so every one is caught here
            // and ends the process.
            report_exception(std::current_exception(), "Failed to setup app");
            std::fflush(nullptr);
            _exit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  finish_run();
}

}  // namespace app
