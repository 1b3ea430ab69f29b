/*
 * Names the log file, formats its lines, writes the session banner and reports panics before
 * passing them to the earlier handlers. One UTC offset is captured at set-up, so the file's date
 * and the line times agree even if the local offset changes during the run.
 */
#include "host/logging.hpp"

#include "app/app.hpp"
#include "app/panic.hpp"

#include <fmt/format.h>

#include <ctime>
#include <exception>

namespace host {

namespace {

int local_offset_seconds(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The offset is in seconds east of UTC, so UTC+2 gives 7200.
  return static_cast<int>(tm.tm_gmtoff);
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  std::exception_ptr e = std::current_exception();
  // There is no current exception when std::terminate is called directly, hence the fixed text.
  std::string message = e ? app::panic_message(e) : "std::terminate called without an active exception";
  app::log::error(kTarget, fmt::format("[panic] {} at {}", message, "std::terminate"));
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string log_file_base(std::chrono::system_clock::time_point now, int offset_seconds) {
  // The prefix begins with the bracketed local date.
  std::string prefix = app::log_line_prefix(now, offset_seconds, "", app::log::Level::Info);
  // Skips the bracket and takes ten characters, the length of YYYY-MM-DD.
  return "app-" + prefix.substr(1, 10);
}

app::LogModuleConfig build_log_plugin(const app::AppDirs& dirs) {
  auto now = std::chrono::system_clock::now();
  const int offset = local_offset_seconds(now);
  app::LogModuleConfig cfg;
  cfg.file.dir = dirs.log;
  cfg.file.base = log_file_base(now, offset);
  cfg.file.max_bytes = 50'000'000;
  cfg.min = app::log::Level::Info;
  cfg.format = [offset](app::log::Level level, std::string_view target, std::string_view message) {
    return app::log_line_prefix(std::chrono::system_clock::now(), offset, target, level) + std::string(message);
  };
  return cfg;
}

void install_panic_hook() {
  app::PanicHook previous = app::panic_hook();
  app::set_panic_hook([previous](const app::PanicInfo& info) {
    app::log::error(kTarget, fmt::format("[panic] {} at {}", info.message, info.location));
    if (previous) previous(info);
  });
  // Install this once: a second call would store on_terminate as its own predecessor, and it would
  // then call itself without end.
  g_previous_terminate = std::set_terminate(on_terminate);
}

void log_session_banner(app::App& app) {
  std::string dir = app.dirs().log.empty() ? "unavailable" : app.dirs().log.string();
#ifdef NDEBUG
  constexpr const char* profile = "release";
#else
  constexpr const char* profile = "debug";
#endif
  app::log::info(kTarget, fmt::format("[session] {} {} start on {} {} ({} build), logs at {}",
                                      app.config().product_name, app.config().version, "linux", "x86_64", profile,
                                      dir));
}

}  // namespace host
