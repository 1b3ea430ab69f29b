// The live transcode's commands. The blocking parts (probing ffmpeg, starting it) run on the
// blocking pool; the state is registered at start-up and its sessions end at exit.
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "audio_proxy/audio_proxy.hpp"
#include "host/commands.hpp"
#include "host/startup.hpp"

namespace audio_proxy {
namespace {

using host::json;

// The emitter is set on the first command that asks for the state, and later calls find it and
// leave it alone. Going through here before a session is registered is what gives its watchdog a
// way to reach the pages.
AudioProxyState& state_of(host::CommandContext& ctx) {
  auto& state = ctx.app->state().get<AudioProxyState>();
  app::App* a = ctx.app;
  if (!state.emitter()) state.set_emitter([a](const std::string& e, const json& p) { a->emit(e, p); });
  return state;
}

}  // namespace

void register_commands(host::CommandTable& table) {
  table.add_async("register_audio_transcode",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    // Arguments are read before any blocking work, so a missing url fails the
                    // command without touching the pool.
                    RegisterRequest req;
                    req.url = args.required<std::string>("url");
                    req.user_agent = args.optional<std::string>("userAgent");
                    req.authorization = args.optional<std::string>("authorization");
                    req.ffmpeg_path = args.optional<std::string>("ffmpegPath");
                    AudioProxyState* state = &state_of(ctx);
                    // Named, not a temporary of the co_await (GCC 12 destroys those twice).
                    auto work = [state, req]() -> json {
                      try {
                        const auto r = register_audio_transcode(*state, req);
                        return {{"sessionId", r.session_id}, {"localUrl", r.local_url}};
                      } catch (const ProxyError& e) {
                        // A ProxyError leaves the pool as an ordinary value under "error" and
                        // becomes a CommandError after the await, with its text unchanged. A
                        // successful answer has no such key, which is how the two are told apart.
                        return {{"error", e.what()}};
                      }
                    };
                    json r = co_await app::run_blocking(ctx.app->runtime().blocking_pool(), std::move(work));
                    if (r.contains("error")) throw host::CommandError(r["error"].get<std::string>());
                    co_return r;
                  });

  table.add_async("unregister_audio_transcode",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    const auto id = args.required<std::string>("sessionId");
                    // This runs directly in the coroutine, not on the blocking pool.
                    unregister_audio_transcode(state_of(ctx), id);
                    co_return nullptr;
                  });

  table.add_async("audio_transcode_available",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    auto path = args.optional<std::string>("customPath");
                    // A missing force counts as false.
                    const bool force = args.optional<bool>("force").value_or(false);
                    AudioProxyState* state = &state_of(ctx);
                    auto work = [state, path, force]() -> json {
                      return audio_transcode_available(*state, path, force);
                    };
                    json r = co_await app::run_blocking(ctx.app->runtime().blocking_pool(), std::move(work));
                    co_return r;
                  });
}

void contribute_startup(host::Startup& startup) {
  startup.state(host::StateSlot::AudioProxy) = [](app::StateRegistry& r) { r.manage<AudioProxyState>(); };
  startup.exit(host::ExitSlot::AudioProxy) = [](app::App& a) {
    // try_get lets the exit step pass quietly when the state was not registered.
    if (auto* s = a.state().try_get<AudioProxyState>()) shutdown(*s);
  };
}

}  // namespace audio_proxy
