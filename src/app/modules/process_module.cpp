/*
 * Lets a page end or restart the program. Both handlers resolve the reply before they call the
 * App, so the answer is handed over before the shutdown is requested. They hold the App by
 * reference, so it must outlive the module.
 */
#include "app/modules/process_module.hpp"

#include "app/args.hpp"
#include "app/modules/kit.hpp"

namespace app {

Module process_module(App& a) {
  return modules::make_module("process", {
                                             {"exit",
                                              [&a](Invocation& call, const Args& args) {
                                                // Without a code the program exits with 0.
                                                int64_t code = args.optional<int64_t>("code").value_or(0);
                                                call.reply->resolve(nullptr);
                                                a.exit(static_cast<int>(code));
                                              }},
                                             {"restart",
                                              [&a](Invocation& call, const Args&) {
                                                call.reply->resolve(nullptr);
                                                a.restart();
                                              }},
                                         });
}

}  // namespace app
