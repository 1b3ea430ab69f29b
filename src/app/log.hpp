#pragma once
// The native logging facade. Every module writes through it with its module path as target;
// the sink decides where lines go (the log file once the logging module is installed, standard
// error before that).
#include <functional>
#include <string_view>

namespace app::log {

enum class Level { Trace, Debug, Info, Warn, Error };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; thread-safe. Lines below `min` are dropped before the sink is called; the
// sink gets each message with its credentials and every known secret masked.
void set_sink(Sink sink, Level min);

void write(Level level, std::string_view target, std::string_view message);
inline void debug(std::string_view t, std::string_view m) { write(Level::Debug, t, m); }
inline void info(std::string_view t, std::string_view m) { write(Level::Info, t, m); }
inline void warn(std::string_view t, std::string_view m) { write(Level::Warn, t, m); }
inline void error(std::string_view t, std::string_view m) { write(Level::Error, t, m); }

std::string_view level_name(Level level);

}  // namespace app::log
