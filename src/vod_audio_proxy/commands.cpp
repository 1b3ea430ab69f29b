// The remux's commands. The blocking parts (probing ffmpeg, starting it) run on the blocking
// pool; the state is registered at start-up and its sessions end at exit.
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "host/commands.hpp"
#include "host/startup.hpp"
#include "vod_audio_proxy/vod_audio_proxy.hpp"

namespace vod_audio_proxy {
namespace {

using host::json;

// Fetches the shared state and, on first use, gives it an emitter that forwards its events to the
// application. The three commands below get the state through here, so the emitter is in place
// before any of them works with it. The emitter keeps a bare pointer to the app, so it must not be
// called once the app is gone.
VodAudioProxyState& state_of(host::CommandContext& ctx) {
  auto& state = ctx.app->state().get<VodAudioProxyState>();
  app::App* a = ctx.app;
  if (!state.emitter()) state.set_emitter([a](const std::string& e, const json& p) { a->emit(e, p); });
  return state;
}

}  // namespace

void register_commands(host::CommandTable& table) {
  table.add_async("register_vod_audio_remux",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    RegisterRequest req;
                    req.url = args.required<std::string>("url");
                    req.user_agent = args.optional<std::string>("userAgent");
                    req.authorization = args.optional<std::string>("authorization");
                    req.audio_stream_index = args.required<std::uint32_t>("audioStreamIndex");
                    req.start_seconds = args.required<double>("startSeconds");
                    req.transcode_audio = args.required<bool>("transcodeAudio");
                    req.ffmpeg_path = args.optional<std::string>("ffmpegPath");
                    // An absent container leaves the request's default in place, while a name that
                    // doesn't parse ends the command before any work reaches the pool.
                    if (const auto container = args.optional<std::string>("container")) {
                      const auto parsed = parse_container(*container);
                      if (!parsed) throw host::CommandError("OTHER:container must be mpegts or webm");
                      req.container = *parsed;
                    }
                    // The state is looked up here, on the coroutine, so the pool thread never
                    // touches the command context. The job holds only a pointer to the state,
                    // which the registry owns and must keep until the job is done, but it has its
                    // own copy of the request.
                    VodAudioProxyState* state = &state_of(ctx);
                    // Named, not a temporary of the co_await (GCC 12 destroys those twice).
                    auto work = [state, req]() -> json {
                      try {
                        const auto r = register_vod_audio_remux(*state, req);
                        return {{"sessionId", r.session_id}, {"playbackUrl", r.playback_url}, {"contentType", r.content_type}};
                      } catch (const RemuxError& e) {
                        // A RemuxError crosses back from the pool as a plain value under the key
                        // "error". The success object has no such key, so the check after the
                        // co_await can tell the two apart and raise the text as a command error.
                        return {{"error", e.what()}};
                      }
                    };
                    json r = co_await app::run_blocking(ctx.app->runtime().blocking_pool(), std::move(work));
                    if (r.contains("error")) throw host::CommandError(r["error"].get<std::string>());
                    co_return r;
                  });

  table.add_async("unregister_vod_audio_remux",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    const auto id = args.required<std::string>("sessionId");
                    // Runs directly in the coroutine, not on the blocking pool as the other two
                    // commands do.
                    unregister_vod_audio_remux(state_of(ctx), id);
                    co_return nullptr;
                  });

  table.add_async("vod_audio_remux_available",
                  [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<json> {
                    auto path = args.optional<std::string>("ffmpegPath");
                    VodAudioProxyState* state = &state_of(ctx);
                    auto work = [state, path]() -> json {
                      // Has no error branch: a missing ffmpeg is an ordinary answer with
                      // "available" false.
                      const auto r = vod_audio_remux_available(*state, path);
                      return {{"available", r.available}, {"customPathIgnored", r.custom_path_ignored}};
                    };
                    json r = co_await app::run_blocking(ctx.app->runtime().blocking_pool(), std::move(work));
                    co_return r;
                  });
}

void contribute_startup(host::Startup& startup) {
  startup.state(host::StateSlot::VodAudioProxy) = [](app::StateRegistry& r) { r.manage<VodAudioProxyState>(); };
  startup.exit(host::ExitSlot::VodAudioProxy) = [](app::App& a) {
    // Uses try_get because exit may come when the state was never registered; there is then
    // nothing to shut down.
    if (auto* s = a.state().try_get<VodAudioProxyState>()) shutdown(*s);
  };
}

}  // namespace vod_audio_proxy
