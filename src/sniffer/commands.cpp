// The sniffer's commands: a hidden window of its own opens the page, the watching script
// reports back, and a session ends at its time-out or a cancel. Windows are touched on the main
// thread only; the session permit orders starts, time-outs and cancels.
#include "app/app.hpp"
#include "app/modules/curl_url.hpp"
#include "app/text.hpp"
#include "app/window.hpp"
#include "host/commands.hpp"
#include "host/startup.hpp"
#include "sniffer/sniffer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace sniffer {

// Declared ahead of the unnamed namespace because time_out in there calls it, while the definition
// follows further down.
void close_sniffer_window(app::App& a);

namespace {

namespace asio = boost::asio;
using host::json;

constexpr const char* kLabel = "sniffer";

// The payload of "xt:sniff-done". It carries null when no usable icon was reported, and reading it
// leaves the stored icon in place.
json favicon_json(const SnifferState& s) {
  auto f = s.take_favicon();
  return {{"favicon", f ? json(*f) : json(nullptr)}};
}

std::string checked_page_url(const std::string& text) {
  app::modules::CurlUrl u;
  if (CURLUcode rc = u.set(text); rc != CURLUE_OK) throw host::CommandError(std::string("OTHER:") + curl_url_strerror(rc));
  const std::string scheme = app::ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") throw host::CommandError("OTHER:url must be http or https");
  return u.get(CURLUPART_URL).value_or(text);
}

app::WindowConfig sniffer_window(const std::string& url, uint64_t generation) {
  app::WindowConfig cfg;
  cfg.label = kLabel;
  cfg.title = kLabel;
  cfg.width = cfg.height = 1;
  cfg.visible = false;
  cfg.focus = false;
  cfg.center = false;
  cfg.decorations = false;
  // The generation is written into the script itself, so every report from this window names the
  // session it belongs to.
  cfg.isolated = app::IsolatedPages{url, watch_script(generation), kReportChannel, {"sniff_report", "sniff_report_drm"}};
  return cfg;
}

// Runs detached from the command that started it, so it takes pointers and values, no references.
// Its timer is not stopped by a cancel or a new session; an outdated one wakes up, finds another
// generation and leaves.
asio::awaitable<void> time_out(app::App* a, SnifferState* state, uint64_t generation, std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  co_await timer.async_wait(asio::use_awaitable);
  // Taken before the generation is compared and held to the end. Otherwise a new session could
  // start between the check and the close, and its window would be closed.
  auto permit = co_await state->session().acquire();
  // A newer session or a cancel came in between: that one owns the window now.
  if (!state->is_current(generation)) co_return;
  co_await app::on_main_awaited([a] { close_sniffer_window(*a); });
  a->emit("xt:sniff-done", favicon_json(*state));
}

}  // namespace

void close_sniffer_window(app::App& a) {
  if (app::Window* w = a.window(kLabel)) w->close();
}

void register_commands(host::CommandTable& table) {
  table.add_async("sniff_page", [](app::Args args, host::CommandContext ctx) -> asio::awaitable<json> {
    // The arguments are checked before the running session is touched, so a bad address or a
    // missing time-out leaves that session going.
    const std::string url = checked_page_url(args.required<std::string>("url"));
    const auto timeout = session_timeout(args.required<uint64_t>("timeoutMs"));
    if (!ctx.app) throw host::CommandError("OTHER:the runtime is not ready yet");
    app::App* a = ctx.app;
    SnifferState* state = &a->state().get<SnifferState>();
    uint64_t generation = 0;
    {
      // This block limits how long the permit is held. Inside it, the old window goes before a new
      // one with the same label opens, and the generation advances before the script that carries
      // it is built.
      auto permit = co_await state->session().acquire();
      co_await app::on_main_awaited([a] { close_sniffer_window(*a); });
      generation = state->advance();
      // Without this the new session could end with the previous page's icon.
      state->set_favicon(std::nullopt);
      auto cfg = sniffer_window(url, generation);
      // The window's failure reaches the page; the generation stays advanced.
      auto built = [a, &cfg]() -> std::optional<std::string> {
        // The exception is turned into text on the main thread and thrown again in the coroutine.
        // Capturing cfg by reference works because the coroutine stays suspended until this has
        // run.
        try {
          a->open_window(cfg);
          return std::nullopt;
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      };
      if (auto failed = co_await app::on_main_awaited(std::move(built)))
        throw host::CommandError("OTHER:" + *failed);
    }
    // Reached only when the window opened, so a failed start leaves no timer behind.
    a->runtime().spawn([a, state, generation, timeout]() { return time_out(a, state, generation, timeout); });
    co_return nullptr;
  });

  table.add_async("cancel_sniff", [](app::Args, host::CommandContext ctx) -> asio::awaitable<json> {
    if (!ctx.app) throw host::CommandError("OTHER:the runtime is not ready yet");
    app::App* a = ctx.app;
    SnifferState* state = &a->state().get<SnifferState>();
    auto permit = co_await state->session().acquire();
    // Makes the pending time-out and late reports outdated, so this command sends "xt:sniff-done"
    // in the timer's place. It does so even when no session was running.
    state->advance();
    co_await app::on_main_awaited([a] { close_sniffer_window(*a); });
    a->emit("xt:sniff-done", favicon_json(*state));
    co_return nullptr;
  });

  table.add_sync("sniff_report", [](const app::Args& args, host::CommandContext& ctx) -> json {
    const auto generation = args.required<uint64_t>("generation");
    const auto candidates = args.required<std::string>("candidatesJson");
    const auto favicon = args.optional<std::string>("favicon");
    if (!ctx.app) throw host::CommandError("OTHER:the runtime is not ready yet");
    try {
      // A report of an old generation yields an empty list and so a silent success; only malformed
      // or oversized ones become errors.
      for (const auto& c : ctx.app->state().get<SnifferState>().report(generation, candidates, favicon))
        ctx.app->emit("xt:sniff-candidate", to_json(c));
    } catch (const ReportError& e) {
      throw host::CommandError(e.what());
    }
    return nullptr;
  });

  table.add_sync("sniff_report_drm", [](const app::Args& args, host::CommandContext& ctx) -> json {
    const auto generation = args.required<uint64_t>("generation");
    // Outdated calls and calls before the app exists are dropped without an error. Nothing is
    // remembered here, so each current call sends an event.
    if (ctx.app && ctx.app->state().get<SnifferState>().is_current(generation)) ctx.app->emit("xt:sniff-drm", nullptr);
    return nullptr;
  });
}

void contribute_startup(host::Startup& startup) {
  // Created at startup because the commands look the state up and do not create it.
  startup.state(host::StateSlot::Sniffer) = [](app::StateRegistry& r) { r.manage<SnifferState>(); };
}

}  // namespace sniffer
