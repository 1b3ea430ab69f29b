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
    std::string_view name = std::string_view(call.name).substr(key.size() + 1);
    auto it = table->find(name);
    if (it == table->end()) return false;
    try {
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

std::filesystem::path scoped_path(App& app, const Invocation& call, std::string_view module_key,
                                  const std::string& raw) {
  auto canonical = canonical_for_scope(raw);
  if (canonical) {
    ScopeValues scope = app.gate().scope(call.grants, module_key);
    if (path_in_scope(scope, app.path_vars(), *canonical) || app.picked().covers(*canonical)) return *canonical;
  }
  throw ModuleError(fmt::format("forbidden path: {}", raw));
}

}  // namespace app::modules
