#pragma once
// The program's logging set-up: the per-start-date log file with its line layout, the session
// banner and the panic report.
#include "app/modules/log_file.hpp"

#include <string>

namespace app {
class App;
struct AppDirs;
}  // namespace app

namespace host {

inline constexpr const char* kTarget = "app_lib";

// Reads the local clock once: the file is "app-<local date>.log" for the whole run and every
// line shows the UTC offset of this moment.
app::LogModuleConfig build_log_plugin(const app::AppDirs& dirs);

// "app-" + the local date of `now` at `offset_seconds`.
std::string log_file_base(std::chrono::system_clock::time_point now, int offset_seconds);

// Logs "[panic] <message> at <location>" at error level, then the default report. Covers
// exceptions escaping command bodies and tasks, and std::terminate.
void install_panic_hook();

void log_session_banner(app::App& app);

}  // namespace host
