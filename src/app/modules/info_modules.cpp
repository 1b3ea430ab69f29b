/*
 * Builds three command tables that answer pages from what the application holds in memory: its
 * configuration, its windows and its directories. The event and directory handlers keep a plain
 * App pointer, so the App must outlive the modules. Handlers decode their arguments first and
 * settle the reply before they return; when one throws, make_module turns that into a rejection.
 * The path commands work on the text of a path and don't check that it exists.
 */
#include "app/modules/info_modules.hpp"

#include "app/modules/kit.hpp"
#include "app/window.hpp"

namespace app::modules {

namespace fs = std::filesystem;

Module app_module(App& app) {
  App* a = &app;
  // The value is read once, while the module is built, and copied into the handler, so a later
  // change of the configuration doesn't show in the answers.
  auto constant = [](nlohmann::json v) -> Handler {
    return [v](Invocation& call, const Args&) { call.reply->resolve(v); };
  };
  return make_module("app", {
                                {"name", constant(a->config().product_name)},
                                {"version", constant(a->config().version)},
                                {"identifier", constant(a->config().identifier)},
                                {"supports_multiple_windows", constant(true)},
                            });
}

Module event_module(App& app) {
  App* a = &app;
  return make_module(
      "event",
      {
          {"emit",
           [a](Invocation& call, const Args& args) {
             // A missing payload is sent as JSON null.
             a->emit(args.required<std::string>("event"), args.optional<nlohmann::json>("payload").value_or(nullptr));
             call.reply->resolve(nullptr);
           }},
          {"emit_to",
           [a](Invocation& call, const Args& args) {
             Window* w = a->window(args.required<std::string>("target"));
             // A target without a window is not an error: nothing is sent and the reply still
             // resolves with null.
             if (w) w->emit(args.required<std::string>("event"), args.optional<nlohmann::json>("payload").value_or(nullptr));
             call.reply->resolve(nullptr);
           }},
      });
}

std::optional<fs::path> named_directory(const AppDirs& d, std::string_view name) {
  if (name == "AppData") return d.data;
  if (name == "AppLocalData") return d.local_data;
  if (name == "AppConfig") return d.config;
  if (name == "AppCache") return d.cache;
  if (name == "AppLog") return d.log;
  if (name == "Home") return d.home;
  if (name == "Download") return d.download;
  if (name == "Video") return d.video;
  return std::nullopt;
}

Module path_module(App& app) {
  App* a = &app;
  auto text = [](std::function<nlohmann::json(const fs::path&)> fn) -> Handler {
    return [fn](Invocation& call, const Args& args) { call.reply->resolve(fn(fs::path(args.required<std::string>("path")))); };
  };
  return make_module(
      "path",
      {
          {"resolve_directory",
           [a](Invocation& call, const Args& args) {
             auto name = args.required<std::string>("directory");
             auto dir = named_directory(a->dirs(), name);
             if (!dir) throw ModuleError("unknown directory " + name);
             fs::path p = *dir;
             // An empty rest is skipped, since appending it would leave a separator at the end of
             // the directory.
             if (auto rest = args.optional<std::string>("path"); rest && !rest->empty()) p /= *rest;
             call.reply->resolve(p.lexically_normal().string());
           }},
          {"basename", text([](const fs::path& p) -> nlohmann::json { return p.filename().string(); })},
          {"dirname", text([](const fs::path& p) -> nlohmann::json { return p.parent_path().string(); })},
          {"extname", text([](const fs::path& p) -> nlohmann::json {
             // The extension comes with its dot: "a.tar.gz" gives ".gz" and the page gets "gz". An
             // empty one is returned early because substr(1) would throw on it.
             auto e = p.extension().string();
             return e.empty() ? e : e.substr(1);
           })},
          {"is_absolute", text([](const fs::path& p) -> nlohmann::json { return p.is_absolute(); })},
          {"normalize", text([](const fs::path& p) -> nlohmann::json { return p.lexically_normal().string(); })},
          {"join",
           [](Invocation& call, const Args& args) {
             // Parts are appended in order and normalised at the end: "/a", "b", "../c" give
             // "/a/c". An empty list gives an empty string.
             fs::path p;
             for (const auto& part : args.required<std::vector<std::string>>("paths")) p /= part;
             call.reply->resolve(p.lexically_normal().string());
           }},
      });
}

}  // namespace app::modules
