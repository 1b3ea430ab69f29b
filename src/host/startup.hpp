#pragma once
// What feature folders add to start-up, each at its fixed place in run's sequence. The host
// cannot link a feature, so a feature with a part in start-up fills these slots from its
// contribute_startup(host::Startup&), which the generated feature registry calls.
#include "app/app.hpp"

#include <array>
#include <functional>

namespace host {

// The state objects registered before the logging module, in this order.
enum class EarlyStateSlot { Warmup, Receiver, Count };

// The state objects registered after the process module, in this order.
enum class StateSlot { AudioProxy, Rpc, ExternalPlayer, PendingUpdate, Sniffer, VodAudioProxy, VodProxy, Count };

// What the exit hook runs, in this order, once the loop has ended.
enum class ExitSlot { AudioProxy, VodAudioProxy, Count };

struct Startup {
  std::array<std::function<void(app::StateRegistry&)>, static_cast<size_t>(EarlyStateSlot::Count)> early_states;
  std::array<std::function<void(app::StateRegistry&)>, static_cast<size_t>(StateSlot::Count)> states;
  // Module 9, between logging and the window state.
  std::function<app::Module()> sandbox_bootstrap;
  // Set-up step 3: stale player sockets.
  std::function<void()> sweep_orphan_mpv_sockets;
  // Set-up step 6: staging a killed run left behind.
  std::function<void(const app::App&)> sweep_stale_staging;
  std::array<std::function<void(app::App&)>, static_cast<size_t>(ExitSlot::Count)> at_exit;

  std::function<void(app::StateRegistry&)>& state(StateSlot s) { return states[static_cast<size_t>(s)]; }
  std::function<void(app::StateRegistry&)>& state(EarlyStateSlot s) { return early_states[static_cast<size_t>(s)]; }
  std::function<void(app::App&)>& exit(ExitSlot s) { return at_exit[static_cast<size_t>(s)]; }
};

// Fills the slots of every feature folder that has a part in start-up (generated).
void contribute_features(Startup& startup);

}  // namespace host
