#pragma once
// Shared plumbing of the layer's ready-made modules: a command table per module key, strict
// argument decoding, and settling a reply from the blocking pool.
#include "app/app.hpp"
#include "app/args.hpp"
#include "app/scope.hpp"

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

// The paths one call may touch: its scope of one module key, and the dialog picks. Safe to use
// from the blocking pool while the application lives.
class PathGrant {
 public:
  PathGrant(ScopeValues scope, const PathVars& vars, const PickedPaths& picked)
      : scope_(std::move(scope)), vars_(vars), picked_(&picked) {}
  // The scope or a pick allows the canonical path.
  bool allows(const std::filesystem::path& canonical) const;
  // The scope itself allows it (a hidden folder only when a value spells it out).
  bool in_scope(const std::filesystem::path& canonical) const;

 private:
  ScopeValues scope_;
  PathVars vars_;
  const PickedPaths* picked_;
};

PathGrant path_grant(App& app, const Invocation& call, std::string_view module_key);

// The canonical form of `raw` when the grant allows it; else "forbidden path: <raw>".
std::filesystem::path scoped_path(const PathGrant& grant, const std::string& raw);
std::filesystem::path scoped_path(App& app, const Invocation& call, std::string_view module_key,
                                  const std::string& raw);

}  // namespace app::modules
