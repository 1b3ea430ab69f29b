/*
 * Builds the application context from embedded resources: it parses the configuration, loads the
 * page table, then fills a gate with the grants resolved from the permission manifest. A missing
 * key or a value of the wrong type throws out of build_context, so the caller never receives a
 * half-filled context.
 */
#include "host/context.hpp"

#include <stdexcept>

namespace host {

namespace {
nlohmann::json resource_json(const char* path) { return nlohmann::json::parse(app::required_resource(path)); }
}  // namespace

void load_permissions(app::Gate& gate, const nlohmann::json& manifest) {
  const auto& permissions = manifest.at("permissions");
  for (const auto& cap : manifest.at("capabilities")) {
    app::GrantEntry entry;
    entry.local = cap.at("local").get<bool>();
    entry.windows = cap.at("windows").get<std::vector<std::string>>();
    // The scheme list is mandatory for a non-local capability; for a local one it is not read and
    // stays empty.
    if (!entry.local) entry.remote_schemes = cap.at("remoteSchemes").get<std::vector<std::string>>();
    for (const auto& perm : cap.at("permissions"))
      for (const auto& cmd : permissions.at(perm.get<std::string>())) gate.grant(cmd.get<std::string>(), entry);
    // Commands of the layer's modules are granted by their full name "<module>:<command>".
    if (auto mods = cap.find("moduleCommands"); mods != cap.end())
      for (const auto& [module, cmds] : mods->items())
        for (const auto& cmd : cmds) gate.grant(module + ":" + cmd.get<std::string>(), entry);
  }
}

app::Context build_context() {
  app::Context ctx{app::AppConfig::parse(resource_json("/app/app.json")),
                   app::ContentTable::from_resources("/web"), nullptr};
  // The gate needs the parsed configuration's origin, so the context starts with a null gate.
  ctx.gate = std::make_shared<app::Gate>(ctx.config.origin());
  load_permissions(*ctx.gate, resource_json("/app/permissions.json"));
  if (!ctx.content.contains("/index.html")) throw std::runtime_error("the embedded page set has no /index.html");
  return ctx;
}

}  // namespace host
