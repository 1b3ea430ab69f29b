// The VOD proxy's commands. Its state is made once, with the command table at start-up, and
// lives as long as the table; events go to every window of the application that called.
#include "app/app.hpp"
#include "host/commands.hpp"
#include "vod/vod_proxy.hpp"

#include <atomic>

namespace vod {
namespace {

using host::json;

class AppEvents : public vod_proxy::VodProxyEvents {
 public:
  void attach(app::App* app) {
    if (app) app_.store(app);
  }
  void tracks(const json& payload) override { send("xt:vodproxy-tracks", payload); }
  void cues(const json& payload) override { send("xt:vodproxy-cues", payload); }

 private:
  void send(const char* event, const json& payload) {
    if (app::App* a = app_.load()) a->emit(event, payload);
  }
  std::atomic<app::App*> app_{nullptr};
};

// The user's download, video and home folders and the application's data folders. Kept out
// of the coroutine bodies: GCC 12 destroys the temporaries of a braced list there twice.
std::vector<std::filesystem::path> standard_folders(const app::App* app) {
  std::vector<std::filesystem::path> folders;
  if (!app) return folders;
  const auto& d = app->dirs();
  if (d.download) folders.push_back(*d.download);
  if (d.video) folders.push_back(*d.video);
  folders.push_back(d.home);
  folders.push_back(d.data);
  folders.push_back(d.local_data);
  return folders;
}

json response(const vod_proxy::RegisterVodProxyResponse& r) {
  return {{"proxyUrl", r.proxy_url}, {"sessionId", r.session_id}};
}

}  // namespace

void register_commands(host::CommandTable& table) {
  auto events = std::make_shared<AppEvents>();
  auto state = std::make_shared<vod_proxy::VodProxyState>(events);

  table.add_async("register_vod_proxy",
                  [state, events](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    events->attach(ctx.app);
                    const auto url = args.required<std::string>("url");
                    auto user_agent = args.optional<std::string>("userAgent");
                    try {
                      co_return response(vod_proxy::register_remote(state, url, std::move(user_agent)));
                    } catch (const vod_proxy::ProxyError& e) {
                      throw host::CommandError(e.what());
                    }
                  });

  table.add_async("register_vod_proxy_file",
                  [state, events](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    events->attach(ctx.app);
                    const auto path = args.required<std::string>("path");
                    const auto extra = args.optional<std::string>("extraAllowedRoot");
                    // Canonicalising and reading the file's metadata are short local calls; they
                    // run in the task (GCC 12 mis-destroys the captures of a closure handed to the
                    // blocking pool from a coroutine here).
                    try {
                      co_return response(vod_proxy::register_local(
                          state, path, extra, vod_proxy::local_file_allowed_roots(standard_folders(ctx.app))));
                    } catch (const vod_proxy::ProxyError& e) {
                      throw host::CommandError(e.what());
                    }
                  });

  table.add_sync("unregister_vod_proxy", [state](const app::Args& args, host::CommandContext&) -> json {
    vod_proxy::unregister_vod_proxy(*state, args.required<std::string>("sessionId"));
    return nullptr;
  });
}

}  // namespace vod
