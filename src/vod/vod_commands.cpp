// The VOD proxy's commands. Its state is made once, with the command table at start-up, and
// lives as long as the table; events go to every window of the application that called.
#include "app/app.hpp"
#include "app/runtime.hpp"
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
                    std::vector<std::filesystem::path> folders;
                    if (ctx.app) {
                      const auto& d = ctx.app->dirs();
                      folders = {d.download.value_or(""), d.video.value_or(""), d.home, d.data, d.local_data};
                    }
                    auto work = [state, path, extra, folders] {
                      try {
                        return response(vod_proxy::register_local(
                            state, path, extra, vod_proxy::local_file_allowed_roots(folders)));
                      } catch (const vod_proxy::ProxyError& e) {
                        throw host::CommandError(e.what());
                      }
                    };
                    if (!ctx.app) co_return work();
                    co_return co_await app::run_blocking(ctx.app->runtime().blocking_pool(), work);
                  });

  table.add_sync("unregister_vod_proxy", [state](const app::Args& args, host::CommandContext&) -> json {
    vod_proxy::unregister_vod_proxy(*state, args.required<std::string>("sessionId"));
    return nullptr;
  });
}

}  // namespace vod
