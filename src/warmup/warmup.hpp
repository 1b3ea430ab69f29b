#pragma once
// Catalogue warm-up: downloads a provider's catalogue answers in the background and stages each
// one as a file, so a large catalogue arrives while pages load and reload; the page reads each
// staged file once and acknowledges it. A job is described entirely by the page (steps, mirror
// candidates, headers); this module knows nothing of the provider's API.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace warmup {

using nlohmann::json;
namespace fs = std::filesystem;

enum class WarmupKind { Live, Vod, Series };

std::string_view kind_name(WarmupKind k);
// "live", "vod" or "series"; anything else throws std::invalid_argument.
WarmupKind parse_kind(std::string_view s);

struct WarmupRequestSpec {
  std::string url;
  std::optional<std::string> authorization;
  std::optional<std::string> user_agent;
  uint32_t mirror_index = 0;
};

struct WarmupStepSpec {
  std::string name;
  bool emit_bytes = false;
  std::vector<WarmupRequestSpec> candidates;
};

struct WarmupKindSpec {
  WarmupKind kind = WarmupKind::Live;
  std::vector<WarmupStepSpec> steps;
};

struct WarmupJobSpec {
  std::string playlist_id;
  bool force = false;
  uint64_t timeout_ms = 0;
  std::vector<WarmupKindSpec> kinds;
};

// Reads the page's spec (objects by field name, or arrays of the values in field order);
// throws std::invalid_argument naming what is wrong.
WarmupJobSpec parse_job_spec(const json& j);

struct StagedFile {
  std::string step;
  std::string path;
};

struct KindState {
  mutable std::mutex mu;
  WarmupKind kind = WarmupKind::Live;
  std::string state = "pending";
  uint64_t bytes = 0;
  uint64_t total_bytes = 0;
  std::optional<uint32_t> winning_mirror_index;
  std::optional<std::string> error;
  std::vector<StagedFile> staged_files;
};

struct WarmupJob {
  std::string id;
  std::string playlist_id;
  bool force = false;
  mutable std::mutex state_mu;
  std::string state = "running";
  std::vector<std::unique_ptr<KindState>> kinds;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  fs::path dir;
};

// The events a job sends to every window; a failed emission is ignored.
struct WarmupEvents {
  std::function<void(const std::string& event, const json& payload)> emit;
  void progress(const json& p) const { send("xt:warmup-progress", p); }
  void kind_done(const json& p) const { send("xt:warmup-kind-done", p); }
  void kind_error(const json& p) const { send("xt:warmup-kind-error", p); }
  void job_done(const json& p) const { send("xt:warmup-done", p); }

 private:
  void send(const std::string& event, const json& p) const;
};

// Runs one kind's downloads to their end on a thread that may block.
using BlockingRunner = std::function<void(std::function<void()>)>;

struct Limits {
  // A runaway body neither fills the disk nor becomes one string in the page.
  uint64_t max_step_bytes = uint64_t{1} << 30;
  unsigned max_redirects = 5;
  int64_t progress_interval_ms = 150;
};

struct WarmupState {
  std::mutex mu;
  std::shared_ptr<WarmupJob> current;
  Limits limits;
};

struct StartResult {
  std::string job_id;
  bool joined = false;
  json status;
};

// The kind, "-", the step name with ASCII letters lowered, digits kept, every other character
// (one per character, also outside ASCII) replaced by "-", and ".dat".
std::string staged_file_name(WarmupKind kind, std::string_view step);

// Same scheme, host and port (a missing port is the scheme's default); false for a text that
// is not an absolute URL.
bool is_same_origin(std::string_view a, std::string_view b);

json job_status(const WarmupJob& job);

// Starts a job under `root` (the staging root), or joins the running one of the same playlist
// when `force` is false. Throws std::runtime_error("OTHER:…") when the job directory cannot be
// made.
StartResult start(WarmupState& state, const fs::path& root, WarmupJobSpec spec, const WarmupEvents& events,
                  const BlockingRunner& run);

json status(WarmupState& state);
// Each throws std::runtime_error with the page's error text ("NOT_FOUND:job", …).
void ack(WarmupState& state, std::string_view job_id, WarmupKind kind);
std::string read_staged(WarmupState& state, std::string_view job_id, WarmupKind kind, std::string_view step);
// Where that staged file is, for a reader that streams it.
std::string staged_path(WarmupState& state, std::string_view job_id, WarmupKind kind, std::string_view step);
void cancel(WarmupState& state, const std::optional<std::string>& job_id);

// Start-up: removes the whole staging root left by an earlier run.
void sweep_stale_staging(const fs::path& root);
// Removes every job directory under `root` but the two named.
void sweep_foreign_staging_dirs(const fs::path& root, std::string_view keep_a, std::string_view keep_b);

}  // namespace warmup
