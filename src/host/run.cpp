/*
 * Takes the program from process start through single-instance check, rendering mode, GTK and
 * module registration into the GUI loop. The order of the steps in run matters, because later ones
 * read or change what earlier ones captured. The feature slots, lock, application and command
 * table are static locals, so the callbacks handed to the application can use them for as long as
 * the process runs. Those callbacks lead back into setup, bring_forward and exit_hook.
 */
#include "host/run.hpp"

#include "app/app.hpp"
#include "app/modules/notification.hpp"
#include "app/modules/process_module.hpp"
#include "app/modules/window_state.hpp"
#include "host/compositing.hpp"
#include "host/logging.hpp"
#include "host/tray.hpp"
#include "app/instance_lock.hpp"
#include "app/log.hpp"
#include "app/panic.hpp"
#include "app/modules/desktop_modules.hpp"
#include "app/modules/fs_module.hpp"
#include "app/modules/http_module.hpp"
#include "app/modules/info_modules.hpp"
#include "app/modules/store_module.hpp"
#include "app/modules/window_module.hpp"
#include "app/window.hpp"
#include "host/commands.hpp"
#include "host/context.hpp"
#include "host/startup.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace host {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// _exit skips destructors and atexit handlers and does not flush stdio, so the streams are flushed
// by hand first.
[[noreturn]] void fatal(const std::string& message, int code = 101) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  _exit(code);
}

// Building the context parses and checks the whole built-in data; it gets a large stack of its
// own so deep structures never depend on the main thread's stack size.
app::Context build_context_on_big_stack() {
  // The thread writes into this local object through a pointer. The join below keeps it alive
  // until the thread is done and makes the result visible here.
  struct Job {
    std::optional<app::Context> ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving the thread's function would end the process through std::terminate,
        // so it is carried back as text and reported after the join.
        try {
          j->ctx.emplace(build_context());
        } catch (...) {
          j->error = app::panic_message(std::current_exception());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.ctx) fatal(fmt::format("error while creating the built-in context: {}", job.error));
  return std::move(*job.ctx);
}

std::vector<std::string> snapshot(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Copies each "NAME=value" entry up to the closing null pointer, so later setenv calls do not
// change the snapshot.
std::vector<std::string> environment_snapshot() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Does nothing without a "main" window. The calls share one try block, so the first failure skips
// the rest.
void bring_forward(app::App& a) {
  if (app::Window* w = a.window("main")) {
    try {
      w->unminimize();
      w->show();
      w->set_focus();
    } catch (const std::exception& e) {
      app::log::warn(kTarget, fmt::format("[window] bring forward failed: {}", e.what()));
    }
  }
}

// The set-up step, once the loop is ready and the configured windows exist.
void setup(app::App& a, const Startup& features) {
  // Goes first so that a panic in the later set-up steps is already logged.
  install_panic_hook();
  log_session_banner(a);
  if (features.sweep_orphan_mpv_sockets) features.sweep_orphan_mpv_sockets();
  tray::install(a);
  if (app::Window* w = a.window("main")) {
    // Each window call has its own try block: a failure to drop the decorations or add a shadow
    // must not keep the window from being shown.
    try {
      w->set_decorations(false);
    } catch (const std::exception& e) {
      app::log::warn(kTarget, fmt::format("[window] set_decorations(false) failed: {}", e.what()));
    }
    try {
      w->set_shadow(true);
    } catch (const std::exception& e) {
      app::log::warn(kTarget, fmt::format("[window] set_shadow(true) failed: {}", e.what()));
    }
    try {
      w->show();
    } catch (const std::exception& e) {
      app::log::warn(kTarget, fmt::format("[window] show() failed: {}", e.what()));
    }
    try {
      w->set_focus();
    } catch (...) {
    }
  }
  if (features.sweep_stale_staging) features.sweep_stale_staging(a);
}

void exit_hook(app::App& a, app::RunEvent event, const Startup& features) {
  if (event != app::RunEvent::Exit) return;
  // Runs the slots in ExitSlot order and skips those no feature has filled.
  for (const auto& step : features.at_exit)
    if (step) step(a);
}

gboolean on_signal(gpointer user) {
  static_cast<app::App*>(user)->exit(0);
  // Keeps the source installed, so a repeated signal is handled too. GLib calls this from the main
  // loop, not in signal context, so ordinary code may run here.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(int argc, char** argv) {
  // A peer closing a socket must not kill the process; writes report EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // What a restart re-executes: taken before anything changes the environment.
  auto restart_argv = snapshot(argc, argv);
  auto restart_env = environment_snapshot();

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  app::Context ctx = build_context_on_big_stack();
  app::AppDirs dirs = app::AppDirs::resolve(ctx.config.identifier);

  // One instance per user: a second start brings the first window forward and leaves.
  app::ensure_private_dir(dirs.data);
  // Static, so the lock is held until the process ends. A null result is taken to mean that
  // another instance has it.
  static std::unique_ptr<app::InstanceLock> lock = app::InstanceLock::acquire(dirs.data);
  if (!lock) {
    // Reaches the listener the first instance registers in its set-up callback, which calls
    // bring_forward there.
    app::InstanceLock::signal_running(dirs.data);
    std::fflush(nullptr);
    _exit(0);
  }

  // Before any window or web view exists: it may set variables the web view reads. The restart
  // image above was taken first, so a restart never sees them as the user's own.
  compositing::initialize(ctx.config.identifier, restart_argv);

  // GTK may remove options it recognises from argv, so the restart arguments and the automation
  // flag were read before this call. A failure here exits with 1, unlike the default 101.
  if (!gtk_init_check(&argc, &argv)) fatal("error while running the application: cannot open the display", 1);

  static Startup features;
  contribute_features(features);

  // ctx and dirs are moved from here; code below has to read the directories through a.dirs().
  static app::App application(std::move(ctx), std::move(dirs), automation);
  app::App& a = application;
  a.set_restart_image(std::move(restart_argv), std::move(restart_env));

  // The layer's own modules, then the ready-made ones in start-up order.
  a.add_module(app::modules::window_module(a));
  a.add_module(app::modules::app_module(a));
  a.add_module(app::modules::event_module(a));
  a.add_module(app::modules::path_module(a));
  a.add_module(app::notification_module(a));                                           // 1
  a.add_module(app::modules::clipboard_module(a));                                     // 2
  a.add_module(app::modules::store_module(a));                                         // 3
  a.add_module(app::modules::http_module(a));                                          // 4
  a.add_module(app::modules::fs_module(a));                                            // 5
  a.add_module(app::modules::dialog_module(a));                                        // 6
  a.add_module(app::modules::opener_module(a));                                        // 7
  // Runs before the logging module is added, in EarlyStateSlot order; empty slots are skipped.
  for (const auto& register_state : features.early_states)
    if (register_state) register_state(a.state());
  a.add_module(app::install_log_module(build_log_plugin(a.dirs())));                   // 8
  if (features.sandbox_bootstrap) a.add_module(features.sandbox_bootstrap());          // 9
  a.add_module(app::window_state_module(a, a.dirs().config / ".window-state.json"));  // 10
  // 11: self-update.
  a.add_module(app::process_module(a));                                                // 12
  for (const auto& register_state : features.states)
    if (register_state) register_state(a.state());

  static CommandTable table = build_command_table();
  // The first callback serves a call, the second only tells whether a name is listed in
  // kCommandNames. A listed name without a body therefore passes the second but gets false from
  // dispatch.
  a.set_command_handler(
      [&a](app::Invocation& call) {
        CommandContext cctx{&a, call.window_label};
        // The arguments are moved out of the call, so they must not be read from it afterwards.
        // The last argument starts async bodies on the application's runtime.
        return table.dispatch(call.name, std::move(call.args), call.reply, cctx,
                              [&a](std::function<boost::asio::awaitable<void>()> task) {
                                a.runtime().spawn(std::move(task));
                              });
      },
      [](std::string_view name) { return command_index(name) >= 0; });
  // Listening begins after setup returns, so a second start cannot bring the window forward
  // halfway through it.
  a.set_setup([](app::App& self) {
    setup(self, features);
    lock->listen([&self] { bring_forward(self); });
  });

  g_unix_signal_add(SIGTERM, on_signal, &a);
  g_unix_signal_add(SIGINT, on_signal, &a);
  g_unix_signal_add(SIGHUP, on_signal, &a);

  a.run([](app::App& self, app::RunEvent event) { exit_hook(self, event, features); });
}

}  // namespace host
