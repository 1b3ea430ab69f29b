#include "host/context.hpp"

#include <stdexcept>

namespace host {

namespace {
nlohmann::json resource_json(const char* path) { return nlohmann::json::parse(app::required_resource(path)); }
}  // namespace

void load_permissions(app::Gate& gate, const nlohmann::json& manifest) {
  const auto& permissions = manifest.at("permissions");
  for (const auto& cap : manifest.at("capabilities")) {
    app::GrantEntry base;
    base.local = cap.at("local").get<bool>();
    base.windows = cap.at("windows").get<std::vector<std::string>>();
    // A remote capability gives one entry per page URL pattern.
    std::vector<app::GrantEntry> entries;
    if (base.local) {
      entries.push_back(base);
    } else {
      for (const auto& url : cap.at("remoteUrls")) {
        app::GrantEntry e = base;
        e.remote_url = url.get<std::string>();
        entries.push_back(std::move(e));
      }
    }
    const nlohmann::json no_scopes = nlohmann::json::object();
    const auto& scopes = cap.contains("commandScopes") ? cap.at("commandScopes") : no_scopes;
    auto grant = [&](const std::string& full_name) {
      for (app::GrantEntry e : entries) {
        if (auto s = scopes.find(full_name); s != scopes.end()) e.scope = s->get<int>();
        gate.grant(full_name, std::move(e));
      }
    };
    for (const auto& perm : cap.at("permissions"))
      for (const auto& cmd : permissions.at(perm.get<std::string>())) grant(cmd.get<std::string>());
    // Commands of the layer's modules are granted by their full name "<module>:<command>".
    if (auto mods = cap.find("moduleCommands"); mods != cap.end())
      for (const auto& [module, cmds] : mods->items())
        for (const auto& cmd : cmds) grant(module + ":" + cmd.get<std::string>());
  }
  if (auto s = manifest.find("scopes"); s != manifest.end())
    for (const auto& [number, values] : s->items()) gate.set_command_scope(std::stoi(number), app::ScopeValues::parse(values));
  if (auto g = manifest.find("globalScopes"); g != manifest.end())
    for (const auto& [module, values] : g->items()) gate.set_global_scope(module, app::ScopeValues::parse(values));
}

app::Context build_context() {
  app::Context ctx{app::AppConfig::parse(resource_json("/app/app.json")),
                   app::ContentTable::from_resources("/web"), nullptr};
  ctx.gate = std::make_shared<app::Gate>(ctx.config.origin());
  load_permissions(*ctx.gate, resource_json("/app/permissions.json"));
  if (!ctx.content.contains("/index.html")) throw std::runtime_error("the embedded page set has no /index.html");
  return ctx;
}

}  // namespace host
