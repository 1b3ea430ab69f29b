#include "app/panic.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

namespace app {

namespace {
std::mutex g_mu;
std::shared_ptr<const PanicHook> g_hook;
}  // namespace

void default_panic_report(const PanicInfo& info) {
  std::fprintf(stderr, "panicked at %s:\n%s\n", info.location.c_str(), info.message.c_str());
  std::fflush(stderr);
}

PanicHook panic_hook() {
  std::lock_guard lock(g_mu);
  if (g_hook) return *g_hook;
  return default_panic_report;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_mu);
  g_hook = std::make_shared<const PanicHook>(std::move(hook));
}

std::string panic_message(std::exception_ptr e) {
  if (!e) return "non-string panic payload";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

std::string location_text(const std::source_location& loc) {
  std::string_view file = loc.file_name();
#ifdef TAMO_SOURCE_ROOT
  // Locations read relative to the source tree, as in the repository.
  constexpr std::string_view root = TAMO_SOURCE_ROOT;
  if (file.substr(0, root.size()) == root) file.remove_prefix(root.size());
#endif
  // A compiler cache may compile with paths relative to the build folder ("../src/x.cpp"):
  // that folder sits in the source tree, so the rest is the repository's path.
  while (file.substr(0, 3) == "../") file.remove_prefix(3);
  return std::string(file) + ":" + std::to_string(loc.line());
}

void report_panic(const PanicInfo& info) noexcept {
  try {
    std::shared_ptr<const PanicHook> hook;
    {
      std::lock_guard lock(g_mu);
      hook = g_hook;
    }
    if (hook && *hook)
      (*hook)(info);
    else
      default_panic_report(info);
  } catch (...) {
  }
}

void report_exception(std::exception_ptr e, const std::string& context, std::source_location loc) noexcept {
  try {
    std::string msg = panic_message(e);
    report_panic({context.empty() ? msg : context + ": " + msg, location_text(loc)});
  } catch (...) {
  }
}

}  // namespace app
