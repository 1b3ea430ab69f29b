/*
 * Routes commands to their handlers and turns outcomes into replies. make_module rejects the reply
 * with the text of whatever a handler throws; on_blocking repeats that on the pool thread, where a
 * throw can no longer reach make_module. The path functions make a path canonical before they test
 * it against the call's scope and the picks, and return that same canonical form.
 */
#include "app/modules/kit.hpp"

#include "app/log.hpp"
#include "app/panic.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace app::modules {

std::string failure_text() { return panic_message(std::current_exception()); }

Module make_module(std::string key, Handlers handlers) {
  Module m;
  m.key = key;
  auto table = std::make_shared<Handlers>(std::move(handlers));
  m.command = [key, table](Invocation& call) {
    // The name must start with the key and a colon: with key "store", "store:get" loses six
    // characters and leaves "get".
    std::string_view name = std::string_view(call.name).substr(key.size() + 1);
    auto it = table->find(name);
    // Returning false leaves the reply unsettled for the caller.
    if (it == table->end()) return false;
    try {
      // Arguments that are no JSON object count as an empty one.
      Args args(call.name, call.args.is_object() ? call.args : nlohmann::json::object());
      it->second(call, args);
    } catch (...) {
      call.reply->reject(failure_text());
    }
    return true;
  };
  return m;
}

void on_blocking(App& app, const ReplyPtr& reply, std::function<nlohmann::json()> fn) {
  boost::asio::post(app.runtime().blocking_pool(), [reply, fn = std::move(fn)] {
    try {
      reply->resolve(fn());
    } catch (...) {
      reply->reject(failure_text());
    }
  });
}

bool PathGrant::in_scope(const std::filesystem::path& canonical) const {
  return path_in_scope(scope_, vars_, canonical);
}

bool PathGrant::allows(const std::filesystem::path& canonical) const {
  return in_scope(canonical) || picked_->covers(canonical);
}

PathGrant path_grant(App& app, const Invocation& call, std::string_view module_key) {
  return PathGrant(app.gate().scope(call.grants, module_key), app.path_vars(), app.picked());
}

std::filesystem::path scoped_path(const PathGrant& grant, const std::string& raw) {
  auto canonical = canonical_for_scope(raw);
  if (canonical && grant.allows(*canonical)) return *canonical;
  throw ModuleError(fmt::format("forbidden path: {}", raw));
}

std::filesystem::path scoped_path(App& app, const Invocation& call, std::string_view module_key,
                                  const std::string& raw) {
  return scoped_path(path_grant(app, call, module_key), raw);
}

}  // namespace app::modules
