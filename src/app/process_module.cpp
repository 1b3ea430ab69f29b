/*
 * Answers two page commands, one exiting and one restarting the application, and returns false for
 * other names so the caller can tell they were not handled.
 */
#include "app/process_module.hpp"

#include "app/args.hpp"

namespace app {

Module process_module(App& a) {
  Module m;
  m.key = "process";
  m.command = [&a](Invocation& call) {
    try {
      if (call.name == "process:exit") {
        Args args(call.name, call.args);
        int64_t code = args.optional<int64_t>("code").value_or(0);
        // Settled first, so the page has its answer before shutdown is requested.
        call.reply->resolve(nullptr);
        a.exit(static_cast<int>(code));
        return true;
      }
      if (call.name == "process:restart") {
        call.reply->resolve(nullptr);
        a.restart();
        return true;
      }
    } catch (const std::exception& e) {
      call.reply->reject(e.what());
      return true;
    }
    return false;
  };
  return m;
}

}  // namespace app
