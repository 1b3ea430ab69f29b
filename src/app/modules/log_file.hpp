#pragma once
// The layer's logging module: lines go to one size-limited file, rotated aside when full and
// never deleted, and pages log into it through "log:log".
#include "app/app.hpp"
#include "app/log.hpp"
#include "app/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace app {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LogFileOptions {
  std::filesystem::path dir;
  std::string base;  // without ".log"
  uint64_t max_bytes = 50'000'000;
  Clock clock = [] { return std::chrono::system_clock::now(); };  // names rotated files
};

// Appends whole lines under one lock. A full file is renamed to
// "<base>_<UTC %Y-%m-%d_%H-%M-%S>[_N].log" (N counts rotations within one second) and a new one
// started. Failures to open or write are swallowed: logging never fails its caller.
class LogFile {
 public:
  explicit LogFile(LogFileOptions options);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void append(std::string_view line);  // line ends with '\n'
  std::filesystem::path path() const { return options_.dir / (options_.base + ".log"); }

 private:
  bool open_locked();
  void rotate_locked();

  LogFileOptions options_;
  std::mutex mu_;
  UniqueFd fd_;
};

// "[%Y-%m-%d][%H:%M:%S.mmm+HH:MM][target][LEVEL] " for `now` shifted by the fixed offset.
std::string log_line_prefix(std::chrono::system_clock::time_point now, int offset_seconds, std::string_view target,
                            log::Level level);

using LineFormat = std::function<std::string(log::Level, std::string_view target, std::string_view message)>;

struct LogModuleConfig {
  LogFileOptions file;
  log::Level min = log::Level::Info;
  LineFormat format;  // the whole line without its line feed
};

// Makes the file the facade's only output and returns the module serving "log:log"
// {level: 1..5 (trace..error), message, location?} for the pages.
Module install_log_module(LogModuleConfig config);

// The target of a page line: "webview:<location>", or "webview" without one.
std::string page_target(std::string_view location);

}  // namespace app
