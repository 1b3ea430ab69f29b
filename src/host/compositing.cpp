/*
 * Gathers the environment values, the command-line flag, the stored setting and a hardware probe
 * into one Inputs, lets decide turn them into a Decision, then applies it by writing the file and
 * setting a variable. The outcome is kept in g_state for later readers, so initialize has to run
 * before startup_state returns anything. The two commands work on the stored file: one reports it
 * beside the start-up state, the other replaces it, which affects a later start and leaves the
 * running mode alone.
 */
#include "host/compositing.hpp"

#include "app/atomic_file.hpp"
#include "app/log.hpp"
#include "app/text.hpp"

#include "host/commands.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace compositing {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kSettings = {"auto", "fast", "safe", "fast-trial"};
constexpr const char* kFile = "compositing.json";

std::string trim(std::string_view s) {
  // The cast matters: isspace is undefined for negative values, which bytes from 0x80 up become
  // where char is signed.
  auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file yields an empty string, not nothing: inserting no characters sets failbit on ss,
  // while only the state of in is tested.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not UTF-8 counts as unset, but an empty one is returned as present, and decide
  // treats presence as an override.
  if (!v || !g_utf8_validate(v, -1, nullptr)) return std::nullopt;
  return std::string(v);
}

StartupState g_state;
// The release store in initialize pairs with the acquire load in startup_state, so a reader that
// sees true also sees a completely written g_state.
std::atomic<bool> g_state_set{false};

}  // namespace

bool is_setting(std::string_view s) { return std::find(kSettings.begin(), kSettings.end(), s) != kSettings.end(); }

bool contains_vm_marker(std::string_view text) {
  std::string t = app::ascii_lower(text);
  for (const char* m : {"qemu", "kvm", "vmware", "virtualbox", "innotek", "bochs", "parallels", "virtual machine"})
    if (t.find(m) != std::string::npos) return true;
  return false;
}

std::string parse_setting_file(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value that is not an object, so
  // it takes the same "auto" path as a wrong shape.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return "auto";
  auto it = j.find("setting");
  if (it == j.end() || !it->is_string()) return "auto";
  std::string s = it->get<std::string>();
  return is_setting(s) ? s : "auto";
}

void write_setting(const fs::path& config_dir, const std::string& setting) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  // An existing directory is not an error for create_directories, so this throws only when the
  // directory cannot be made or checked.
  if (ec) throw std::system_error(ec);
  app::write_file_atomic(config_dir / kFile, nlohmann::json{{"setting", setting}}.dump());
}

std::optional<std::string> detect(const fs::path& root) {
  if (auto model = read_file(root / "proc/device-tree/model")) {
    std::string text(model->data(), model->size());
    g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.find("Raspberry Pi") != std::string::npos) return "raspberry-pi";
  }
  // Only the path's status is asked for, not its content. It comes before the DMI strings, so a
  // virtual machine with this driver entry reports "nvidia", not "vm".
  std::error_code ec;
  (void)fs::status(root / "proc/driver/nvidia/version", ec);
  if (!ec) return "nvidia";
  for (const char* f : {"sys/class/dmi/id/sys_vendor", "sys/class/dmi/id/product_name"})
    if (auto t = read_file(root / f); t && contains_vm_marker(trim(*t))) return "vm";
  return std::nullopt;
}

std::optional<fs::path> config_dir_from_env(const std::string& identifier) {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute())
    return fs::path(x) / identifier;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config" / identifier;
  return std::nullopt;
}

// The first source that applies wins: a user-set variable, then the flag, then a stored "safe" or
// "fast", then the trial, and last the detection.
Decision decide(const Inputs& in) {
  Decision d;
  if (in.disable_dmabuf || in.force_shm) {
    // With both variables present the first one decides. " FALSE " becomes "false" and gives
    // "fast"; "1" gives "safe". The return below leaves set_env empty, so the user's own variable
    // stays untouched.
    std::string v = app::ascii_lower(trim(in.disable_dmabuf ? *in.disable_dmabuf : *in.force_shm));
    d.active = (v.empty() || v == "0" || v == "false") ? "fast" : "safe";
    d.env_override = true;
    // The flag is still stored for later starts, even though the variable decides this one.
    if (in.safe_flag) d.write_setting = "safe";
    return d;
  }
  if (in.safe_flag) {
    d.active = "safe";
    d.write_setting = "safe";
  } else {
    std::string setting = in.have_dir && in.file_text ? parse_setting_file(*in.file_text) : "auto";
    if (setting == "safe" || setting == "fast") {
      d.active = setting;
    } else if (setting == "fast-trial") {
      d.active = "fast";
      d.trial_active = true;
      // Putting "auto" back makes the trial last a single start: initialize writes it at once, so
      // if this run dies in fast mode, the next start goes by the detection again.
      d.write_setting = "auto";
    } else {
      d.active = in.detection ? "safe" : "fast";
    }
  }
  if (d.active == "safe") {
    // "nvidia" and "vm" turn DMA-BUF off; "raspberry-pi", or safe mode with no detection at all,
    // forces shared memory instead. An empty optional compares unequal to both strings.
    bool disable = in.detection == "nvidia" || in.detection == "vm";
    d.set_env = std::make_pair(std::string(disable ? kDisableDmabuf : kForceShm), std::string("1"));
  }
  return d;
}

void initialize(const std::string& identifier, const std::vector<std::string>& argv, const fs::path& root) {
  Inputs in;
  in.disable_dmabuf = env_text(kDisableDmabuf);
  in.force_shm = env_text(kForceShm);
  for (size_t i = 1; i < argv.size(); ++i)
    if (argv[i] == kSafeFlag) in.safe_flag = true;
  in.detection = detect(root);
  auto dir = config_dir_from_env(identifier);
  in.have_dir = dir.has_value();
  if (dir) {
    // A run killed while writing the setting leaves its temporary behind; a live writer's is kept.
    for (const auto& name : app::sweep_atomic_temps_of(*dir / kFile))
      app::log::info("app_lib::compositing", fmt::format("[compositing] removed {}, left by an interrupted write", name));
    in.file_text = read_file(*dir / kFile);
  }

  Decision d = decide(in);
  if (d.write_setting && dir) {
    try {
      write_setting(*dir, *d.write_setting);
    } catch (...) {
      // The run still uses the decided mode.
    }
  }
  // Overwriting only matters for a value env_text rejected as not UTF-8, since a readable one
  // makes decide return without set_env.
  if (d.set_env) setenv(d.set_env->first.c_str(), d.set_env->second.c_str(), 1);
  g_state = StartupState{d.active, in.detection, d.env_override, d.trial_active};
  g_state_set.store(true, std::memory_order_release);
}

const StartupState* startup_state() { return g_state_set.load(std::memory_order_acquire) ? &g_state : nullptr; }

nlohmann::json state_reply(const StartupState* s, const std::string& setting) {
  nlohmann::json j;
  j["active"] = s ? s->active : "fast";
  j["detection"] = s && s->detection ? nlohmann::json(*s->detection) : nlohmann::json(nullptr);
  j["envOverride"] = s ? s->env_override : false;
  j["platformSupported"] = true;
  j["setting"] = setting;
  j["trialActive"] = s ? s->trial_active : false;
  return j;
}

void register_commands(host::CommandTable& table) {
  table.add_sync("compositing_state", [](const app::Args&, host::CommandContext& ctx) -> host::json {
    std::string setting = "auto";
    // The file is read again on each call, so a choice just stored shows under "setting" while
    // "active" still tells the mode of this run.
    if (ctx.app && !ctx.app->dirs().config.empty())
      if (auto text = read_file(ctx.app->dirs().config / kFile)) setting = parse_setting_file(*text);
    return state_reply(startup_state(), setting);
  });
  table.add_sync("compositing_set", [](const app::Args& args, host::CommandContext& ctx) -> host::json {
    std::string setting = args.required<std::string>("setting");
    if (!is_setting(setting)) throw host::CommandError(fmt::format("OTHER:invalid compositing setting '{}'", setting));
    if (!ctx.app || ctx.app->dirs().config.empty())
      throw host::CommandError("OTHER:the configuration directory is unknown");
    try {
      write_setting(ctx.app->dirs().config, setting);
    } catch (const std::system_error& e) {
      throw host::CommandError(fmt::format("OTHER:{}", e.code().message()));
    }
    return nullptr;
  });
}

}  // namespace compositing
