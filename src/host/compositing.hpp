#pragma once
// The web view's rendering mode, chosen once per start before any web view exists: "fast" (the
// default renderer) or "safe" (DMA-BUF off or forced onto shared memory through WebKitGTK's
// environment variables), from user-set variables, "--safe-rendering", the stored choice in
// "compositing.json" and a probe for hardware known to render badly.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {
class CommandTable;
}

namespace compositing {

inline constexpr const char* kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kForceShm = "WEBKIT_DMABUF_RENDERER_FORCE_SHM";
inline constexpr const char* kSafeFlag = "--safe-rendering";

// Everything the decision reads, gathered first so the decision itself is pure.
struct Inputs {
  std::optional<std::string> disable_dmabuf;  // environment values (unset or not UTF-8: nothing)
  std::optional<std::string> force_shm;
  bool safe_flag = false;
  bool have_dir = false;
  std::optional<std::string> file_text;  // nothing when the file cannot be read
  std::optional<std::string> detection;  // "raspberry-pi", "nvidia", "vm"
};

struct Decision {
  std::string active;  // "fast" or "safe"
  bool env_override = false;
  bool trial_active = false;
  std::optional<std::string> write_setting;             // stored when there is a directory
  std::optional<std::pair<std::string, std::string>> set_env;  // variable and value
};

struct StartupState {
  std::string active = "fast";
  std::optional<std::string> detection;
  bool env_override = false;
  bool trial_active = false;
};

Decision decide(const Inputs& in);

bool contains_vm_marker(std::string_view text);
std::string parse_setting_file(std::string_view text);  // "auto" for anything not valid
bool is_setting(std::string_view s);
// Creates the directory with its parents and replaces the file atomically; throws on failure.
void write_setting(const std::filesystem::path& config_dir, const std::string& setting);

// The hardware probe over a root directory ("/" in the program, a fake tree in tests).
std::optional<std::string> detect(const std::filesystem::path& root);

// "$XDG_CONFIG_HOME" when absolute, else "$HOME/.config"; then the identifier.
std::optional<std::filesystem::path> config_dir_from_env(const std::string& identifier);

// Reads the inputs, decides, writes the file when the decision says so, sets the variable of the
// mode in this process, and keeps the start-up state. Call once, before any thread exists.
void initialize(const std::string& identifier, const std::vector<std::string>& argv,
                const std::filesystem::path& root = "/");

// The start-up state, or nothing before initialize ran.
const StartupState* startup_state();

// The reply of compositing_state for a state and the stored setting.
nlohmann::json state_reply(const StartupState* state, const std::string& setting);

void register_commands(host::CommandTable& table);

}  // namespace compositing
