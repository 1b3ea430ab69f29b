#pragma once
// The panic report. An exception that escapes a command body, a task or a thread has no
// caller left to handle it; it is reported through the installed hook (the program logs a
// "[panic]" line and then hands over to the default report on standard error).
#include <exception>
#include <functional>
#include <source_location>
#include <string>

namespace app {

struct PanicInfo {
  std::string message;   // the exception's text, or "non-string panic payload"
  std::string location;  // "file:line"
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook in force (the default report until one is installed).
PanicHook panic_hook();
void set_panic_hook(PanicHook hook);

// The default report: one paragraph on standard error.
void default_panic_report(const PanicInfo& info);

// What an exception says: what() of a std::exception, a thrown string, else
// "non-string panic payload".
std::string panic_message(std::exception_ptr e);

// "src/host/commands.cpp:42": the path inside the source tree.
std::string location_text(const std::source_location& loc);

// Reports through the hook; never throws.
void report_panic(const PanicInfo& info) noexcept;
void report_exception(std::exception_ptr e, const std::string& context,
                      std::source_location loc = std::source_location::current()) noexcept;

}  // namespace app
