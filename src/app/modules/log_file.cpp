/*
 * Writes log lines to a size-limited file and lets pages add their own. install_log_module makes a
 * LogFile the sink of the logging facade, so program and page lines take one path: format, line
 * feed, then append under the file's mutex. The file is opened by the first append and closed by a
 * rotation, after which the next open creates a new one. The helpers ending in _locked rely on
 * append holding the mutex.
 */
#include "app/modules/log_file.hpp"

#include "app/args.hpp"
#include "app/dirs.hpp"
#include "app/redact.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace app {

LogFile::LogFile(LogFileOptions options) : options_(std::move(options)) {}

LogFile::~LogFile() = default;

bool LogFile::open_locked() {
  if (fd_) return true;
  ensure_private_dir(options_.dir);
  fd_.reset(::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  return static_cast<bool>(fd_);
}

void LogFile::rotate_locked() {
  // Closing comes first because open_locked returns early while a descriptor is set; lines would
  // otherwise keep going into the renamed file.
  fd_.reset();
  std::time_t t = std::chrono::system_clock::to_time_t(options_.clock());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  // Never replace an earlier rotation of the same second.
  for (int n = 0; n < 10000; ++n) {
    std::string name = n == 0 ? fmt::format("{}_{}.log", options_.base, stamp)
                              : fmt::format("{}_{}_{}.log", options_.base, stamp, n);
    std::filesystem::path to = options_.dir / name;
    // The kernel refuses an existing target with EEXIST, which moves on to the next number. After
    // another error the file keeps its name, and append reopens it and carries on.
    if (::renameat2(AT_FDCWD, path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST) break;
  }
}

void LogFile::append(std::string_view line) {
  std::lock_guard lock(mu_);
  if (!open_locked()) return;
  // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates.
  // An empty file is not rotated, so a line longer than the limit is still written.
  struct stat st{};
  // Another run of the same day may append too, so the size comes from the file itself.
  if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + line.size() > options_.max_bytes) {
    rotate_locked();
    if (!open_locked()) return;
  }
  const char* p = line.data();
  size_t left = line.size();
  // A write may take only part of the line, so the loop goes on from where it stopped. An
  // interrupted write is retried; another failure drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string log_line_prefix(std::chrono::system_clock::time_point now, int offset_seconds, std::string_view target,
                            log::Level level) {
  using namespace std::chrono;
  auto local = now + seconds(offset_seconds);
  auto ms = duration_cast<milliseconds>(local.time_since_epoch()).count();
  // Rounds down for times before 1970 too: -1 ms gives second -1 and 999 ms, where plain division
  // would give second 0 and -1 ms.
  auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  std::tm tm{};
  // The offset is already added, so the UTC conversion yields local fields without consulting the
  // process time zone.
  gmtime_r(&secs, &tm);
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is printed apart, so the parts are taken from the absolute value: -19800 becomes
  // "-05:30".
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}][{}][{}] ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, sign, off / 3600,
                     (off % 3600) / 60, target, log::level_name(level));
}

std::string page_target(std::string_view location) {
  if (location.empty()) return "webview";
  std::string t = "webview:";
  // The location comes from the page: keep it on one line.
  for (char c : location) t += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return t;
}

Module install_log_module(LogModuleConfig config) {
  auto file = std::make_shared<LogFile>(std::move(config.file));
  LineFormat format = std::move(config.format);
  log::set_sink(
      [file, format](log::Level level, std::string_view target, std::string_view message) {
        std::string line = format(level, target, message);
        line += '\n';
        file->append(line);
      },
      config.min);

  Module m;
  m.key = "log";
  m.command = [](Invocation& call) {
    if (call.name != "log:log") return false;
    try {
      Args args(call.name, call.args);
      // Pages count levels from 1; one is subtracted before the cast, so 3 becomes the enum value
      // 2. The range check must come before that cast.
      auto level = args.required<uint32_t>("level");
      auto message = args.required<std::string>("message");
      auto location = args.optional<std::string>("location");
      if (level < 1 || level > 5)
        throw ArgError(fmt::format("invalid args `level` for command `log:log`: level {} is not 1 to 5", level));
      // The location is the page's word too: it is masked like the message.
      log::write(static_cast<log::Level>(level - 1), page_target(redact_secrets(location.value_or(""))), message);
      call.reply->resolve(nullptr);
    } catch (const std::exception& e) {
      call.reply->reject(e.what());
    }
    return true;
  };
  return m;
}

}  // namespace app
