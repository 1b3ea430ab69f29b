#pragma once
// The in-house application layer: one GTK process hosting web views on the internal origin,
// with named commands from the pages, events back to them, shared state, the async runtime,
// program modules, and the run loop with exit and restart.
#include "app/config.hpp"
#include "app/content.hpp"
#include "app/dirs.hpp"
#include "app/gate.hpp"
#include "app/reply.hpp"
#include "app/runtime.hpp"
#include "app/scope.hpp"
#include "app/state.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GVariant GVariant;

namespace app {

class Window;

// Everything fixed at build time that the layer is started with.
struct Context {
  AppConfig config;
  ContentTable content;
  std::shared_ptr<Gate> gate;
};

// One call from a page, after the bridge has checked its token.
struct Invocation {
  std::string name;
  nlohmann::json args;
  std::string window_label;
  std::string page_url;
  std::vector<GrantEntry> grants;  // the gate's matching entries
  ReplyPtr reply;
};

// A message from the web process of an internal page (the page extension's side of a call
// that needs more than the bridge carries, such as descriptors), answered at most once.
struct PageMessage {
  std::string name;            // "<key>:<name>"
  GVariant* params = nullptr;  // borrowed; may be null
  // Answers "ok" or "error" with `params` (a floating or owned reference, taken) and copies of
  // `fds`.
  std::function<void(bool ok, GVariant* params, const std::vector<int>& fds)> reply;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// A program-defined or ready-made module: an optional script run in every internal page
// before its own scripts, optional commands under "<key>:<command>", and run events.
struct Module {
  std::string key;
  std::string page_script;
  std::function<bool(Invocation&)> command;
  std::function<void(RunEvent)> on_event;
  // True when it took the message (and answers it).
  std::function<bool(PageMessage&)> on_page_message;
};

class App {
 public:
  App(Context ctx, AppDirs dirs, bool automation);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void add_module(Module m);
  // handler answers false for a name it does not serve; knows says whether a name is one of
  // the program's commands at all (unknown names are "not found", known ones pass the gate).
  void set_command_handler(std::function<bool(Invocation&)> handler, std::function<bool(std::string_view)> knows);
  // Called once when the loop is ready, after the configured windows exist; throwing is fatal.
  void set_setup(std::function<void(App&)> setup);
  // Creates the configured windows, runs the GUI loop; ends the process itself.
  [[noreturn]] void run(std::function<void(App&, RunEvent)> exit_hook);

  // Ask for the exit event (any thread). The process ends with `code` after the hooks.
  void exit(int code);
  // Exit, then start the program again with its original arguments and environment.
  void restart();
  // What a restart re-executes; taken before anything changes the environment.
  void set_restart_image(std::vector<std::string> argv, std::vector<std::string> envp);

  // Sends an event with a JSON payload to every live web view of the program's own pages;
  // isolated windows get none (any thread).
  void emit(const std::string& event, const nlohmann::json& payload);

  // Builds one more window (main thread). An isolated one gets a web context of its own and
  // is dropped once its native window is gone; it keeps the program from exiting no more than
  // a closed window does. Throws std::runtime_error when it cannot be built or a live window
  // holds the label already.
  Window& open_window(const WindowConfig& cfg);

  // The live window with that label, or null.
  Window* window(std::string_view label);
  std::vector<Window*> windows();

  StateRegistry& state() { return state_; }
  Runtime& runtime() { return *runtime_; }
  const AppConfig& config() const { return ctx_.config; }
  const Context& context() const { return ctx_; }
  const AppDirs& dirs() const { return dirs_; }
  Gate& gate() { return *ctx_.gate; }
  const PathVars& path_vars() const { return path_vars_; }
  // Files and folders picked in the dialogs: readable through fs and the asset protocol.
  PickedPaths& picked() { return picked_; }
  bool asset_allowed(const std::filesystem::path& canonical) const;
  bool automation() const { return automation_; }

  // Runs fn on the GUI main thread (now, when called there).
  static void on_main(std::function<void()> fn);
  static bool is_main_thread();

  // Bridge entry: a message from the page of `window` (main thread).
  void invoke(Window& window, Invocation call);
  // A message from the web process of `window`'s internal page (main thread); false when no
  // module takes it.
  bool page_message(Window& window, PageMessage& message);

 private:
  void create_windows();
  void window_closed(Window* w);
  [[noreturn]] void finish_run();
  WebKitWebContext* make_web_context();
  WebKitWebContext* make_isolated_context();
  void use_page_extension(WebKitWebContext* ctx);

  Context ctx_;
  AppDirs dirs_;
  PathVars path_vars_;
  PickedPaths picked_;
  ScopeValues asset_scope_;
  bool automation_;
  StateRegistry state_;
  std::unique_ptr<Runtime> runtime_;
  std::vector<Module> modules_;
  std::function<bool(Invocation&)> handler_;
  std::function<bool(std::string_view)> knows_;
  std::function<void(App&)> setup_;
  std::function<void(App&, RunEvent)> exit_hook_;
  std::vector<std::unique_ptr<Window>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> restart_{false};
  std::vector<std::string> restart_argv_, restart_envp_;
};

// Runs fn on the GUI main thread and resumes the awaiting coroutine on its own executor with
// fn's result; an exception thrown by fn is rethrown in the coroutine.
template <typename Fn>
auto on_main_awaited(Fn fn) -> asio::awaitable<detail::blocking_result_t<std::invoke_result_t<Fn>>> {
  auto outcome = co_await detail::run_elsewhere([](std::function<void()> work) { App::on_main(std::move(work)); }, &fn);
  co_return detail::unwrap<Fn>(std::move(outcome));
}

}  // namespace app
