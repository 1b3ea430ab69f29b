// The guarded fetch's command. Its lookups and transfers run on the runtime's blocking pool.
#include "fetch/safe_fetch.hpp"
#include "host/commands.hpp"

namespace fetch {

void register_commands(host::CommandTable& table) {
  table.add_async("probe_manifest", [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<host::json> {
    safe_fetch::ProbeRequest req;
    req.url = args.required<std::string>("url");
    req.user_agent = args.optional<std::string>("userAgent");
    req.referer = args.optional<std::string>("referer");
    // Both numbers go on as the page gave them; probe_manifest clamps them to its own limits.
    req.timeout_ms = args.required<uint64_t>("timeoutMs");
    req.max_bytes = args.required<uint64_t>("maxBytes");
    // The blocking pool is reached through ctx.app, so a null one must be refused before the call
    // below.
    if (!ctx.app) throw host::CommandError("OTHER:the runtime is not ready yet");
    try {
      safe_fetch::ManifestProbe probe = co_await safe_fetch::probe_manifest(ctx.app->runtime().blocking_pool(), req);
      co_return safe_fetch::to_json(probe);
    } catch (const safe_fetch::FetchError& e) {
      throw host::CommandError(e.what());
    }
  });
}

}  // namespace fetch
