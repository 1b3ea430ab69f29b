/*
 * Runs one warm-up job at a time: a JSON spec names kinds, their steps and each step's candidate
 * addresses, and the downloads become files in the job's directory. start joins or replaces the
 * current job and hands every kind to the runner; run_kind tries candidates in rounds,
 * download_step fetches one file, and the last kind to end calls finish_job. The page takes files
 * through staged_path or read_staged and releases them with ack. state.mu guards the current job
 * and is taken before a kind's mu, which guards progress and staged files; cancelling is an atomic
 * flag that the downloads poll.
 */
#include "warmup/warmup.hpp"

#include "app/args.hpp"
#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/modules/curl_url.hpp"
#include "app/text.hpp"
#include "app/unique_fd.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace warmup {

namespace {

constexpr const char* kTarget = "tamo::warmup";
using Clock = std::chrono::steady_clock;

std::runtime_error failure(std::string text) { return std::runtime_error(std::move(text)); }

// ---- reading the page's spec ----------------------------------------------------------------

// A record's field by name, or by position when the record is written as an array.
const json* field(const json& rec, const char* name, size_t index) {
  if (rec.is_object()) {
    auto it = rec.find(name);
    // An explicit null counts as absent, so required reports a missing field and optional gives
    // nullopt.
    return it == rec.end() || it->is_null() ? nullptr : &*it;
  }
  if (rec.is_array()) return index < rec.size() && !rec[index].is_null() ? &rec[index] : nullptr;
  throw std::invalid_argument(fmt::format("invalid type: {}, expected a record", app::describe_json(rec)));
}

template <typename T>
T required(const json& rec, const char* name, size_t index) {
  const json* v = field(rec, name, index);
  if (!v) throw std::invalid_argument(fmt::format("missing field `{}`", name));
  try {
    return app::Decode<T>::from(*v);
  } catch (const std::invalid_argument& e) {
    // The field's name is put in front of the decoder's text, so the page learns which value was
    // refused.
    throw std::invalid_argument(fmt::format("field `{}`: {}", name, e.what()));
  }
}

template <typename T>
std::optional<T> optional(const json& rec, const char* name, size_t index) {
  if (!field(rec, name, index)) return std::nullopt;
  return required<T>(rec, name, index);
}

template <typename T, typename F>
std::vector<T> list_of(const json& rec, const char* name, size_t index, F read) {
  const json* v = field(rec, name, index);
  // The list itself must be present, but it may be empty; run_job and run_kind handle empty lists.
  if (!v) throw std::invalid_argument(fmt::format("missing field `{}`", name));
  if (!v->is_array())
    throw std::invalid_argument(fmt::format("field `{}`: invalid type: {}, expected a sequence", name, app::describe_json(*v)));
  std::vector<T> out;
  out.reserve(v->size());
  for (const json& item : *v) out.push_back(read(item));
  return out;
}

WarmupRequestSpec read_request(const json& r) {
  return {required<std::string>(r, "url", 0), optional<std::string>(r, "authorization", 1),
          optional<std::string>(r, "userAgent", 2), required<uint32_t>(r, "mirrorIndex", 3)};
}

WarmupStepSpec read_step(const json& s) {
  return {required<std::string>(s, "name", 0), required<bool>(s, "emitBytes", 1),
          list_of<WarmupRequestSpec>(s, "candidates", 2, read_request)};
}

WarmupKindSpec read_kind(const json& k) {
  return {parse_kind(required<std::string>(k, "kind", 0)), list_of<WarmupStepSpec>(k, "steps", 1, read_step)};
}

// ---- URLs -------------------------------------------------------------------------------------

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  app::modules::CurlUrl u;
  if (u.set(std::string(url)) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return Origin{app::ascii_lower(*scheme), app::ascii_lower(u.get(CURLUPART_HOST).value_or("")),
                u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

bool fetchable(std::string_view url) {
  auto o = origin_of(url);
  return o && (o->scheme == "http" || o->scheme == "https");
}

// Only visible ASCII and tabs, resolved against the URL it came from.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  if (location.empty()) return std::nullopt;
  for (unsigned char c : location)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  app::modules::CurlUrl u;
  if (u.set(base) != CURLUE_OK || u.set(std::string(location)) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

// Provider URLs carry credentials: an error text never holds one.
std::string without(std::string text, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url.empty()) continue;
    for (size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "<url>");
  }
  return text;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Continuation bytes 0x80 to 0xbf, and 0xc0 and 0xc1,
    // which could only start overlong forms, get 0 and are refused.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (!len || c > 0xf4 || i + len > n) return false;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    // The second byte decides the remaining cases: e0 80 would be overlong, ed a0 would start a
    // surrogate, f0 80 would be overlong and f4 90 would lie above U+10FFFF.
    if ((c == 0xe0 && b1 < 0xa0) || (c == 0xed && b1 > 0x9f) || (c == 0xf0 && b1 < 0x90) || (c == 0xf4 && b1 > 0x8f))
      return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

// ---- one step's download --------------------------------------------------------------------

// One GET: headers noted, a 2xx body streamed into the staged file through an 8 KiB buffer,
// anything else dropped unread; cancel, idle time and size checked as bytes (or silence) come.
struct Transfer {
  Transfer(const std::atomic<bool>& c, int64_t idle, uint64_t max, const fs::path& p,
           std::function<void(uint64_t, uint64_t)> bytes_seen)
      : cancel(c), idle_ms(idle), cap(max), path(p), on_bytes(std::move(bytes_seen)) {}

  // This and path are references, so the flag and the path must outlive the transfer.
  const std::atomic<bool>& cancel;
  int64_t idle_ms;
  uint64_t cap;
  const fs::path& path;
  std::function<void(uint64_t, uint64_t)> on_bytes;  // null: the step counts nothing

  CURL* curl = nullptr;
  std::string location;
  // A callback can only make curl stop with a general error. These flags and file_error keep the
  // real reason for download_step, which looks at them before curl's own result.
  bool cancelled = false, timed_out = false, capped = false;
  std::string file_error;
  app::UniqueFd fd;
  char buf[8192] = {};
  size_t buffered = 0;
  uint64_t bytes = 0, total = 0;
  // The clock starts at construction, so silence while connecting or waiting for the first header
  // counts as idle time too.
  Clock::time_point last_activity = Clock::now();

  // Writes out the whole buffer, going on after a partial write. buffered is reset only on
  // success; on failure the reason is in file_error, with EIO standing in for a write that
  // returned 0.
  bool flush() {
    size_t done = 0;
    while (done < buffered) {
      ssize_t n = ::write(fd.get(), buf + done, buffered - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file_error = std::strerror(n < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    buffered = 0;
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->last_activity = Clock::now();
    std::string_view line(data, size * n);
    // Each status line starts a new header block, so a Location from an interim answer does not
    // carry over to the final one.
    if (line.starts_with("HTTP/")) t->location.clear();
    if (app::starts_with_lower(line, "location:")) {
      std::string_view v = line.substr(9);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      t->location = std::string(v);
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    t->last_activity = Clock::now();
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Returning less than was offered makes curl end the transfer with a write error.
    // download_step judges such answers by their status, so that error does not hide a redirect.
    if (status < 200 || status > 299) return 0;  // a redirect or an error: its body is not wanted
    if (t->cancel.load()) {
      t->cancelled = true;
      return 0;
    }
    // The file is opened at the first wanted bytes, so redirects and error answers create none.
    // O_TRUNC clears what an earlier round may have left under the same name.
    if (!t->fd) {
      t->fd = app::UniqueFd(::open(t->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!t->fd) {
        t->file_error = std::strerror(errno);
        return 0;
      }
      curl_off_t cl = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      // A total of 0 means the length is unknown: curl reports -1 when the answer has no
      // Content-Length.
      t->total = cl > 0 ? static_cast<uint64_t>(cl) : 0;
    }
    // The check comes before the copy, so nothing above the cap is buffered. With a cap of 100 and
    // 90 bytes received, 10 more pass and 11 set capped.
    if (t->bytes + len > t->cap) {
      t->capped = true;
      return 0;
    }
    // A chunk may straddle the buffer's end: with 8000 bytes buffered, a chunk of 500 gives 192, a
    // flush, then the remaining 308. What stays in the buffer after the last chunk is flushed by
    // download_step.
    for (size_t at = 0; at < len;) {
      size_t take = std::min(len - at, sizeof t->buf - t->buffered);
      std::memcpy(t->buf + t->buffered, data + at, take);
      t->buffered += take;
      at += take;
      if (t->buffered == sizeof t->buf && !t->flush()) return 0;
    }
    t->bytes += len;
    if (t->on_bytes) t->on_bytes(t->bytes, t->total);
    return len;
  }

  // curl calls this regularly even when no data moves, which is how a cancel or a silent server is
  // noticed between chunks. A nonzero result aborts the transfer.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->cancel.load()) {
      t->cancelled = true;
      return 1;
    }
    if (Clock::now() - t->last_activity > std::chrono::milliseconds(t->idle_ms)) {
      t->timed_out = true;
      return 1;
    }
    return 0;
  }
};

struct CurlHandle {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    // curl does not copy the header list, so it has to live until the transfer is over and is
    // freed here with the handle.
    curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
  }
};

struct StepContext {
  const std::atomic<bool>& cancel;
  uint64_t timeout_ms;
  const Limits& limits;
  std::function<void(uint64_t, uint64_t)> on_bytes;
};

// Downloads one candidate into `path`, following redirects by hand; throws the step's error
// text. Nothing is left at `path` after a failure.
void download_step(const WarmupRequestSpec& cand, const fs::path& path, const StepContext& sc) {
  std::string url = cand.url;
  // Each address followed is kept here, because curl's text may name a redirect target as well as
  // the first address.
  std::vector<std::string> seen{cand.url};
  // Builds the exception for the caller to throw, after deleting the partial file and masking the
  // addresses. Every failure below goes through it, which is what keeps the path empty after an
  // error.
  auto fail = [&](std::string text) {
    std::error_code ec;
    fs::remove(path, ec);
    return failure(without(std::move(text), seen));
  };
  for (unsigned redirects = 0;; ++redirects) {
    // A provider must never make the program stage a local file (or anything but the web).
    if (!fetchable(url)) throw fail("OTHER:only http and https addresses can be fetched");
    CurlHandle h;
    if (!h.c) throw fail("OTHER:the HTTP client could not be created");
    Transfer t{sc.cancel, static_cast<int64_t>(sc.timeout_ms), sc.limits.max_step_bytes, path, sc.on_bytes};
    t.curl = h.c;
    if (cand.user_agent) h.headers = curl_slist_append(h.headers, ("User-Agent: " + *cand.user_agent).c_str());
    // The comparison is with the candidate's own address, not the previous hop. A redirect to
    // another host goes without the credentials, and one that leads back to the first origin gets
    // them again.
    if (cand.authorization && is_same_origin(url, cand.url))
      h.headers = curl_slist_append(h.headers, ("Authorization: " + *cand.authorization).c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h.c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h.c, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself: each hop has to pass the fetchable check and the
    // origin test for Authorization in this loop.
    curl_easy_setopt(h.c, CURLOPT_FOLLOWLOCATION, 0L);
    // This limits connecting only. No limit is set on the whole transfer, so a long download goes
    // on for as long as on_progress keeps seeing activity.
    curl_easy_setopt(h.c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<uint64_t>(sc.timeout_ms, 0x7fffffff)));
    // Without this curl may use signals for timeouts, which does not suit downloads running on
    // several threads.
    curl_easy_setopt(h.c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h.c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h.c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h.c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h.c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h.c, CURLOPT_XFERINFODATA, &t);
    CURLcode rc = curl_easy_perform(h.c);
    long status = 0;
    curl_easy_getinfo(h.c, CURLINFO_RESPONSE_CODE, &status);

    // The callbacks' reasons come first, since each of them also shows up as a curl error and
    // would otherwise be reported as one. Cancel leads because it outranks whatever else went
    // wrong.
    if (t.cancelled || sc.cancel.load()) throw fail("OTHER:cancelled");
    if (t.timed_out) throw fail("OTHER:operation timed out");
    if (t.capped) throw fail(fmt::format("OTHER:answer larger than {} bytes", sc.limits.max_step_bytes));
    if (!t.file_error.empty()) throw fail("OTHER:" + t.file_error);
    // With max_redirects at 2, hops 0 and 1 may redirect and a third 3xx answer falls through to
    // the upstream status error. So does a redirect whose Location is empty or does not parse.
    if (status >= 300 && status <= 399 && redirects < sc.limits.max_redirects) {
      if (auto next = resolve_location(url, t.location)) {
        url = *next;
        seen.push_back(url);
        continue;
      }
    }
    if (status >= 200 && status <= 299) {
      // A good status is not enough: a connection lost in mid-body still has status 200, and the
      // shortened file must not be staged.
      if (rc != CURLE_OK) throw fail("OTHER:" + std::string(*errbuf ? errbuf : curl_easy_strerror(rc)));
    } else if (status) {
      throw fail(fmt::format("OTHER:upstream status {}", status));
    } else {
      throw fail("OTHER:" + std::string(*errbuf ? errbuf : curl_easy_strerror(rc)));
    }
    // This has to precede the flush and fsync, because the file may never have been opened when no
    // body arrived.
    if (!t.bytes) throw fail("OTHER:upstream sent no data");
    if (!t.flush()) throw fail("OTHER:" + t.file_error);
    // EINVAL is let through because it means the file does not support syncing, not that data was
    // lost.
    if (::fsync(t.fd.get()) != 0 && errno != EINVAL) throw fail("OTHER:" + std::string(std::strerror(errno)));
    // release hands the descriptor over, so it is closed once and a late write error reported by
    // close still fails the step.
    if (::close(t.fd.release()) != 0) throw fail("OTHER:" + std::string(std::strerror(errno)));
    return;
  }
}

// A file that is already gone is no error for fs::remove. A failed removal is only logged, and the
// list is emptied either way.
void remove_files(std::vector<StagedFile>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    fs::remove(f.path, ec);
    if (ec) app::log::warn(kTarget, "[warmup] failed to remove staged file: " + ec.message());
  }
  files.clear();
}

json files_json(const std::vector<StagedFile>& files) {
  json out = json::array();
  for (const auto& f : files) out.push_back({{"step", f.step}, {"path", f.path}});
  return out;
}

json kind_status(const KindState& k) {
  // One lock over all the fields keeps state, counts and files consistent with each other while
  // run_kind changes them.
  std::lock_guard lock(k.mu);
  return {{"kind", kind_name(k.kind)},
          {"state", k.state},
          {"bytes", k.bytes},
          {"totalBytes", k.total_bytes},
          {"winningMirrorIndex", k.winning_mirror_index ? json(*k.winning_mirror_index) : json(nullptr)},
          {"stagedFiles", files_json(k.staged_files)},
          {"error", k.error ? json(*k.error) : json(nullptr)}};
}

// A kind the page acknowledged while it downloaded stays acknowledged: what it stages is
// deleted at once.
bool acknowledged(KindState& ks) {
  std::lock_guard lock(ks.mu);
  return ks.state == "ingested";
}

void run_kind(const std::shared_ptr<WarmupJob>& job, KindState& ks, const WarmupKindSpec& spec, uint64_t timeout_ms,
              const Limits& limits, const WarmupEvents& events) {
  {
    std::lock_guard lock(ks.mu);
    // An ack may arrive before this kind's thread gets going; its "ingested" must not be
    // overwritten.
    if (ks.state == "pending") ks.state = "downloading";
  }
  const auto& cancel = *job->cancel;
  const std::string kind(kind_name(spec.kind));
  auto base = [&] { return json{{"jobId", job->id}, {"playlistId", job->playlist_id}, {"kind", kind}}; };
  size_t attempts = 0;
  // Round r uses candidate r of every step, and the longest list sets the number of rounds. With
  // lists of 3 and 2, round 2 fetches the first step, finds no third candidate for the second,
  // drops the file and ends the search.
  for (const auto& s : spec.steps) attempts = std::max(attempts, s.candidates.size());
  std::optional<std::string> last_error;
  bool exhausted = false;
  for (size_t r = 0; r < attempts && !exhausted; ++r) {
    if (cancel.load() || acknowledged(ks)) return;
    std::vector<StagedFile> staged;
    // The first step's candidate names the mirror for the whole round. steps cannot be empty here,
    // since attempts would then be 0.
    uint32_t mirror = r < spec.steps[0].candidates.size() ? spec.steps[0].candidates[r].mirror_index : 0;
    bool all = true;
    for (const auto& step : spec.steps) {
      if (r >= step.candidates.size()) {
        remove_files(staged);
        exhausted = true;
        all = false;
        break;
      }
      fs::path path = job->dir / staged_file_name(spec.kind, step.name);
      Clock::time_point last_event{};
      bool first = true;
      StepContext sc{cancel, timeout_ms, limits, nullptr};
      if (step.emit_bytes) {
        auto response_at = Clock::now();
        // Every chunk updates the counts that status reports, but events are spaced out. The first
        // interval runs from before the request: at 500 ms, chunks at 300 and 600 ms give one
        // event, at 600, and the next comes no earlier than 1100.
        sc.on_bytes = [&](uint64_t bytes, uint64_t total) {
          {
            std::lock_guard lock(ks.mu);
            ks.bytes = bytes;
            ks.total_bytes = total;
          }
          auto now = Clock::now();
          auto since = now - (first ? response_at : last_event);
          if (since < std::chrono::milliseconds(limits.progress_interval_ms) || cancel.load()) return;
          first = false;
          last_event = now;
          json p = base();
          p["bytes"] = bytes;
          p["totalBytes"] = total;
          events.progress(p);
        };
      }
      try {
        download_step(step.candidates[r], path, sc);
        staged.push_back({step.name, fs::path(path).string()});
      } catch (const std::exception& e) {
        // The steps that had already succeeded are dropped too, so a staged set always comes from
        // a single round. download_step has removed its own partial file.
        remove_files(staged);
        // A cancelled download also throws; leaving here keeps "cancelled" from being recorded and
        // announced as the kind's error.
        if (cancel.load()) return;
        last_error = e.what();
        all = false;
        break;
      }
    }
    if (!all) continue;
    if (cancel.load()) return;
    json done;
    {
      // The check for an ack and the change to "done" share one lock. With a gap between them an
      // ack could find no files to delete, and the files listed afterwards would stay.
      std::lock_guard lock(ks.mu);
      if (ks.state == "ingested") {
        remove_files(staged);
        return;
      }
      ks.state = "done";
      ks.winning_mirror_index = mirror;
      ks.staged_files = staged;
      done = base();
      done["winningMirrorIndex"] = mirror;
      done["stagedFiles"] = files_json(staged);
    }
    // The event goes out after the lock is released, so a listener may ask for the status or
    // acknowledge straight away.
    events.kind_done(done);
    return;
  }
  if (cancel.load()) return;
  // The error of the last failed download is kept. The default text is for kinds in which nothing
  // was tried, such as one without steps.
  std::string error = last_error.value_or("OTHER:no candidates available");
  {
    std::lock_guard lock(ks.mu);
    if (ks.state == "ingested") return;
    ks.state = "error";
    ks.error = error;
  }
  json p = base();
  p["error"] = error;
  events.kind_error(p);
}

// Settles the job once all its kinds have returned, so nothing is writing into the directory when
// a cancelled job's is removed. A cancelled job sends no event; otherwise the job is "done" even
// if some kinds ended in an error, which their own state shows.
void finish_job(const std::shared_ptr<WarmupJob>& job, const WarmupEvents& events) {
  if (job->cancel->load()) {
    {
      std::lock_guard lock(job->state_mu);
      job->state = "cancelled";
    }
    std::error_code ec;
    fs::remove_all(job->dir, ec);
    return;
  }
  {
    std::lock_guard lock(job->state_mu);
    job->state = "done";
  }
  events.job_done({{"jobId", job->id}, {"playlistId", job->playlist_id}});
}

void run_job(const std::shared_ptr<WarmupJob>& job, std::shared_ptr<const WarmupJobSpec> spec, Limits limits,
             const WarmupEvents& events, const BlockingRunner& run) {
  // Without kinds no task would ever bring the counter down, so the job is finished here.
  if (spec->kinds.empty()) return finish_job(job, events);
  auto left = std::make_shared<std::atomic<size_t>>(spec->kinds.size());
  for (size_t i = 0; i < spec->kinds.size(); ++i) {
    // The shared pointers are captured by value because a task may outlive this call. The spec is
    // shared read-only, and kinds[i] of job and spec belong together.
    run([job, spec, limits, events, left, i] {
      try {
        run_kind(job, *job->kinds[i], spec->kinds[i], spec->timeout_ms, limits, events);
      } catch (const std::exception& e) {
        // The exception stops here so that the counter below is still lowered; otherwise the job
        // would stay "running".
        app::log::warn(kTarget, fmt::format("[warmup] kind ended by an error: {}", e.what()));
      }
      // fetch_sub returns the value before the subtraction: three kinds see 3, 2 and 1 in some
      // order of ending, and the one that sees 1 finishes the job.
      if (left->fetch_sub(1) == 1) finish_job(job, events);
    });
  }
}

// The caller must hold state.mu. Only the current job can be found; the id of a replaced one gives
// NOT_FOUND.
std::shared_ptr<WarmupJob> find_job(WarmupState& state, std::string_view id) {
  if (!state.current || state.current->id != id) throw failure("NOT_FOUND:job");
  return state.current;
}

// The kind's lock is released before the reference is returned, so callers take it again before
// touching the fields. The reference lives as long as the job, whose pointer they hold.
KindState& find_kind(WarmupJob& job, WarmupKind kind) {
  for (auto& k : job.kinds) {
    std::lock_guard lock(k->mu);
    if (k->kind == kind) return *k;
  }
  throw failure("NOT_FOUND:kind");
}

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Set explicitly because the mode of a new directory depends on the umask, and an existing one
  // keeps whatever mode it had.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw failure("OTHER:" + ec.message());
}

}  // namespace

void WarmupEvents::send(const std::string& event, const json& p) const {
  // Without an emitter events are dropped, and an exception from it is swallowed below, so a
  // failed delivery cannot change how a download ends.
  if (!emit) return;
  try {
    emit(event, p);
  } catch (...) {
  }
}

std::string_view kind_name(WarmupKind k) {
  switch (k) {
    case WarmupKind::Live: return "live";
    case WarmupKind::Vod: return "vod";
    case WarmupKind::Series: return "series";
  }
  return "live";
}

WarmupKind parse_kind(std::string_view s) {
  if (s == "live") return WarmupKind::Live;
  if (s == "vod") return WarmupKind::Vod;
  if (s == "series") return WarmupKind::Series;
  throw std::invalid_argument(fmt::format("unknown variant `{}`, expected one of `live`, `vod`, `series`", s));
}

WarmupJobSpec parse_job_spec(const json& j) {
  return {required<std::string>(j, "playlistId", 0), required<bool>(j, "force", 1), required<uint64_t>(j, "timeoutMs", 2),
          list_of<WarmupKindSpec>(j, "kinds", 3, read_kind)};
}

// Builds a plain file name from page text: everything but ASCII letters and digits becomes "-", so
// a step cannot add a path separator. For the live kind, "EPG/Data 1" gives "live-epg-data-1.dat".
std::string staged_file_name(WarmupKind kind, std::string_view step) {
  std::string out(kind_name(kind));
  out += '-';
  for (size_t i = 0; i < step.size();) {
    auto c = static_cast<unsigned char>(step[i]);
    if (c < 0x80) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      out += keep ? app::ascii_lower(static_cast<char>(c)) : '-';
      ++i;
      continue;
    }
    // One "-" per character outside ASCII, however many bytes it takes.
    out += '-';
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    i += len;
  }
  return out + ".dat";
}

bool is_same_origin(std::string_view a, std::string_view b) {
  // An address that does not parse has no origin and matches nothing, not even itself.
  auto x = origin_of(a), y = origin_of(b);
  return x && y && *x == *y;
}

json job_status(const WarmupJob& job) {
  std::string state;
  {
    // The job's lock is released before the kinds are read one by one, so kinds may move on
    // between entries.
    std::lock_guard lock(job.state_mu);
    state = job.state;
  }
  json kinds = json::array();
  for (const auto& k : job.kinds) kinds.push_back(kind_status(*k));
  return {{"jobId", job.id}, {"playlistId", job.playlist_id}, {"force", job.force}, {"state", state}, {"kinds", kinds}};
}

StartResult start(WarmupState& state, const fs::path& root, WarmupJobSpec spec, const WarmupEvents& events,
                  const BlockingRunner& run) {
  std::unique_lock lock(state.mu);
  if (auto cur = state.current) {
    bool running;
    {
      std::lock_guard l(cur->state_mu);
      running = cur->state == "running";
    }
    // Only a running job for the same playlist is joined. A finished or cancelled one, another
    // playlist or force leads to a new job.
    if (running && cur->playlist_id == spec.playlist_id && !spec.force) return {cur->id, true, job_status(*cur)};
  }
  std::string previous;
  if (state.current) {
    // The old job is only told to stop, and its tasks may still be writing. Its id is therefore
    // spared by the sweep below; a finished job's directory goes at the following start, when its
    // id is no longer kept.
    state.current->cancel->store(true);
    previous = state.current->id;
  }
  auto job = std::make_shared<WarmupJob>();
  job->id = app::random_id();
  job->playlist_id = spec.playlist_id;
  job->force = spec.force;
  job->dir = root / job->id;
  sweep_foreign_staging_dirs(root, job->id, previous);
  make_private_dir(root);
  make_private_dir(job->dir);
  for (const auto& k : spec.kinds) {
    auto ks = std::make_unique<KindState>();
    ks->kind = k.kind;
    job->kinds.push_back(std::move(ks));
  }
  // Published only once the directories and all the kind records exist, so other commands never
  // find a half-built job.
  state.current = job;
  Limits limits = state.limits;
  // Released before the runner is called: a runner that works in place, or a listener that asks
  // for the status, would otherwise block on state.mu. limits was copied under the lock for the
  // same reason.
  lock.unlock();
  json st = job_status(*job);
  run_job(job, std::make_shared<const WarmupJobSpec>(std::move(spec)), limits, events, run);
  return {job->id, false, std::move(st)};
}

json status(WarmupState& state) {
  std::lock_guard lock(state.mu);
  return state.current ? job_status(*state.current) : json(nullptr);
}

// Deletes the kind's files and marks it "ingested", whatever its state was. A second ack finds an
// empty list and changes nothing; one sent during a download makes run_kind discard its result.
void ack(WarmupState& state, std::string_view job_id, WarmupKind kind) {
  std::lock_guard lock(state.mu);
  auto job = find_job(state, job_id);
  KindState& ks = find_kind(*job, kind);
  std::lock_guard k(ks.mu);
  remove_files(ks.staged_files);
  ks.state = "ingested";
}

// The list is filled only when the whole kind is done and emptied by ack, so before and after that
// the answer is NOT_FOUND:step. The path is a copy, and the file may be deleted once the locks are
// released.
std::string staged_path(WarmupState& state, std::string_view job_id, WarmupKind kind, std::string_view step) {
  std::lock_guard lock(state.mu);
  auto job = find_job(state, job_id);
  KindState& ks = find_kind(*job, kind);
  std::lock_guard k(ks.mu);
  for (const auto& f : ks.staged_files)
    if (f.step == step) return f.path;
  throw failure("NOT_FOUND:step");
}

std::string read_staged(WarmupState& state, std::string_view job_id, WarmupKind kind, std::string_view step) {
  // The locks are held only for the lookup, so reading a large file does not hold up status or the
  // downloads.
  std::string path = staged_path(state, job_id, kind, step);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure("OTHER:" + std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw failure("OTHER:the staged file could not be read");
  // The text goes to the page as a JSON string, and JSON cannot carry invalid UTF-8.
  if (!valid_utf8(text)) throw failure("OTHER:stream did not contain valid UTF-8");
  return text;
}

// Only raises the flag and returns at once; the callbacks and run_kind notice it, and finish_job
// then sets the state and removes the directory. Without an id it is no error if there is no job.
void cancel(WarmupState& state, const std::optional<std::string>& job_id) {
  std::lock_guard lock(state.mu);
  if (!job_id) {
    if (state.current) state.current->cancel->store(true);
    return;
  }
  find_job(state, *job_id)->cancel->store(true);
}

// Removes the whole root, including the current job's directory if there is one, so it belongs
// before the first start, which creates the root again.
void sweep_stale_staging(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    app::log::warn(kTarget, "[warmup] failed to sweep stale staging dir: " + ec.message());
}

void sweep_foreign_staging_dirs(const fs::path& root, std::string_view keep_a, std::string_view keep_b) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A root that does not exist yet, as on a first start, simply leaves nothing to sweep.
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    // is_directory follows links, so links are ruled out separately; plain files and links are
    // left alone.
    if (!entry.is_directory(e) || e || entry.is_symlink(e)) continue;
    std::string name = entry.path().filename().string();
    if (!valid_utf8(name) || name == keep_a || name == keep_b) continue;
    fs::remove_all(entry.path(), e);
    if (e) app::log::warn(kTarget, "[warmup] failed to sweep stale staging subdir: " + e.message());
  }
}

}  // namespace warmup
