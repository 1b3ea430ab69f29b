#pragma once
// Shared plumbing of the layer's ready-made modules: a command table per module key, strict
// argument decoding, and settling a reply from the blocking pool.
#include "app/app.hpp"
#include "app/args.hpp"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace app::modules {

// A module's failure text, handed to the page unchanged.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Handler = std::function<void(Invocation&, const Args&)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

// A module serving "<key>:<name>" for each handler; other names are not found.
Module make_module(std::string key, Handlers handlers);

// The text a page receives for the exception being handled.
std::string failure_text();

// Runs fn on the blocking pool and settles the reply with its value or its failure.
void on_blocking(App& app, const ReplyPtr& reply, std::function<nlohmann::json()> fn);

// The canonical form of `raw` when the call's scope of `module_key` (or a dialog pick)
// allows it; else "forbidden path: <raw>".
std::filesystem::path scoped_path(App& app, const Invocation& call, std::string_view module_key,
                                  const std::string& raw);

}  // namespace app::modules
