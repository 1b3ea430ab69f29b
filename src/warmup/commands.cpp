// The warm-up's commands and its part of the set-up step.
#include "host/commands.hpp"
#include "host/startup.hpp"
#include "warmup/staged_server.hpp"
#include "warmup/warmup.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

namespace app {
template <>
struct Decode<warmup::WarmupJobSpec> {
  static warmup::WarmupJobSpec from(const json& v) { return warmup::parse_job_spec(v); }
};
template <>
struct Decode<warmup::WarmupKind> {
  static warmup::WarmupKind from(const json& v) { return warmup::parse_kind(Decode<std::string>::from(v)); }
};
}  // namespace app

namespace warmup {

namespace {

fs::path staging_root(const app::App& a) { return a.dirs().data / "warmup"; }

WarmupState& state_of(const host::CommandContext& ctx) {
  WarmupState* s = ctx.app ? ctx.app->state().try_get<WarmupState>() : nullptr;
  if (!s) throw host::CommandError("OTHER:the warm-up is not ready yet");
  return *s;
}

// The module's own texts reach the page unchanged.
template <typename F>
auto answering(F&& f) {
  try {
    return f();
  } catch (const host::CommandError&) {
    throw;
  } catch (const app::ArgError&) {
    throw;
  } catch (const std::exception& e) {
    throw host::CommandError(e.what());
  }
}

// A download can last minutes: each kind gets a thread of its own rather than holding one of
// the shared blocking pool's few.
void run_detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

// The endpoint for staged files, started by the first page that streams one.
struct StagedEndpoint {
  std::once_flag once;
  std::unique_ptr<StagedServer> server;
  StagedServer& get(const app::App& a) {
    std::call_once(once, [&] { server = std::make_unique<StagedServer>(a.config().origin()); });
    return *server;
  }
};

}  // namespace

void contribute_startup(host::Startup& s) {
  s.state(host::EarlyStateSlot::Warmup) = [](app::StateRegistry& reg) {
    reg.manage<WarmupState>();
    reg.manage<StagedEndpoint>();
  };
  s.sweep_stale_staging = [](const app::App& a) { sweep_stale_staging(staging_root(a)); };
}

void register_commands(host::CommandTable& t) {
  t.add_async("warmup_start", [](app::Args args, host::CommandContext ctx) -> boost::asio::awaitable<host::json> {
    auto spec = args.required<WarmupJobSpec>("spec");
    WarmupState& st = state_of(ctx);
    app::App* a = ctx.app;
    WarmupEvents events{[a](const std::string& e, const json& p) { a->emit(e, p); }};
    StartResult r = answering([&] { return start(st, staging_root(*a), std::move(spec), events, run_detached); });
    co_return host::json{{"jobId", r.job_id}, {"joined", r.joined}, {"status", r.status}};
  });
  t.add_sync("warmup_status", [](const app::Args&, host::CommandContext& ctx) { return status(state_of(ctx)); });
  t.add_sync("warmup_ack", [](const app::Args& args, host::CommandContext& ctx) {
    auto id = args.required<std::string>("jobId");
    auto kind = args.required<WarmupKind>("kind");
    answering([&] { ack(state_of(ctx), id, kind); });
    return host::json(nullptr);
  });
  t.add_sync("warmup_read_staged", [](const app::Args& args, host::CommandContext& ctx) {
    auto id = args.required<std::string>("jobId");
    auto kind = args.required<WarmupKind>("kind");
    auto step = args.required<std::string>("step");
    // A page that can stream asks for the file's one-time address instead of its text.
    if (args.optional<std::string>("as") == "url" && ctx.app) {
      std::string path = answering([&] { return staged_path(state_of(ctx), id, kind, step); });
      auto* endpoint = ctx.app->state().try_get<StagedEndpoint>();
      std::string url = endpoint ? endpoint->get(*ctx.app).offer(path) : "";
      if (!url.empty()) return host::json{{"url", url}};
    }
    return host::json(answering([&] { return read_staged(state_of(ctx), id, kind, step); }));
  });
  t.add_sync("warmup_cancel", [](const app::Args& args, host::CommandContext& ctx) {
    auto id = args.optional<std::string>("jobId");
    answering([&] { cancel(state_of(ctx), id); });
    return host::json(nullptr);
  });
}

}  // namespace warmup
