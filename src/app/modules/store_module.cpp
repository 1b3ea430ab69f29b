/*
 * Serves JSON key-value documents to pages, holding each in memory and writing it on request or at
 * exit. A page loads a name and gets a resource id, which the other commands need to find the
 * store. KvStores maps names to ids and ids to shared stores under one mutex, while each KvStore
 * guards its data with its own. The load and save commands run on the blocking pool because they
 * touch the disk; the others work on memory at once. Change counts tell which stores still need a
 * write at exit.
 */
#include "app/modules/store_module.hpp"

#include "app/atomic_file.hpp"
#include "app/log.hpp"
#include "app/modules/kit.hpp"
#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace app::modules {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the file in blocks. An interrupted read is retried; another error throws, so
// a partly read text is never returned.
std::string read_fd(int fd, const fs::path& file) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ModuleError(fmt::format("failed to read {}: {}", file.string(), std::strerror(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// "<file>.corrupt-<seconds>", with "-2", "-3"... when that name is taken: an older copy is
// never replaced.
fs::path keep_aside(const fs::path& file) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int n = 1; n < 100; ++n) {
    fs::path aside = file;
    aside += n == 1 ? fmt::format(".corrupt-{}", secs) : fmt::format(".corrupt-{}-{}", secs, n);
    // The rename itself refuses a taken name, so there is no gap between a check and the move.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) break;
  }
  // Throwing makes the load fail, so no store comes into being whose save would replace the file.
  throw ModuleError(fmt::format("{} does not parse and cannot be kept aside ({}); it is left untouched",
                                file.string(), std::strerror(errno)));
}

}  // namespace

KvStore::KvStore(fs::path file, KnownSecrets& secrets) : file_(std::move(file)), secrets_(secrets) {}

void KvStore::load() {
  std::lock_guard lock(mu_);
  // Never through a link, never a folder, a pipe or a device: only the store's own file.
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // A missing file is the normal first use and gives an empty, clean store. ELOOP is what
    // O_NOFOLLOW reports for a symbolic link.
    if (errno != ENOENT) {
      if (errno == ELOOP) throw ModuleError(fmt::format("invalid store path {}: not a store file", file_.string()));
      throw ModuleError(fmt::format("failed to read {}: {}", file_.string(), std::strerror(errno)));
    }
    data_ = nlohmann::ordered_json::object();
    changes_ = saved_ = 0;
    return;
  }
  // The check uses the open descriptor, so the file examined is the one read. A pipe opens without
  // waiting, thanks to O_NONBLOCK, and is turned away here.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw ModuleError(fmt::format("invalid store path {}: not a store file", file_.string()));
  std::string text = read_fd(fd.get(), file_);
  fd.reset();
  // With exceptions off, bad text gives a discarded value, which is not an object. An empty file
  // and valid JSON such as "[]" therefore take the same branch as broken text.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_object()) {
    // Keep what was there for the user to recover; start afresh beside it.
    fs::path aside = keep_aside(file_);
    log::warn("app::store", fmt::format("[store] {} does not parse; kept as {}", file_.string(), aside.string()));
    parsed = nlohmann::ordered_json::object();
  }
  // The secrets are learned before the data can be read through the store, so masking is ready
  // first.
  secrets_.learn_from(parsed);
  data_ = std::move(parsed);
  changes_ = saved_ = 0;
}

void KvStore::save() {
  // Taken before the snapshot: if two saves could copy first and queue afterwards, the older copy
  // might be written last. The order is write_mu_, then mu_.
  std::lock_guard write(write_mu_);
  std::string text;
  uint64_t at = 0;
  {
    std::lock_guard lock(mu_);
    // Invalid UTF-8 is written as the replacement character; the default handler would throw and
    // make the whole store unsavable.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    at = changes_;
  }
  try {
    app::write_file_atomic(file_, text);
  } catch (const std::system_error& e) {
    // Memory is what every page holding this store has seen and built on; rolling it back
    // would drop other pages' changes unseen. It stays, and the store stays dirty.
    throw ModuleError(fmt::format(
        "failed to write {}: {}; the changes are kept in memory but not on disk, and the next save writes them",
        file_.string(), std::strerror(e.code().value())));
  }
  std::lock_guard lock(mu_);
  // Only the changes in the snapshot count as saved. With 5 changes at the copy and a set during
  // the write, changes_ is 6 and saved_ becomes 5, so the store stays dirty.
  saved_ = std::max(saved_, at);
}

std::pair<nlohmann::json, bool> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  // The flag tells a missing key from a key that holds null.
  if (it == data_.end()) return {nullptr, false};
  return {nlohmann::json(*it), true};
}

void KvStore::set(const std::string& key, nlohmann::json value) {
  // Learned before the value is stored, and before mu_ is taken, so the two locks are not nested
  // here.
  secrets_.learn_from(value);
  std::lock_guard lock(mu_);
  data_[key] = nlohmann::ordered_json(value);
  // Counts as a change even when the new value equals the old one.
  ++changes_;
}

bool KvStore::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  bool had = data_.erase(key) > 0;
  // Erasing an absent key leaves the store clean, so it causes no write at exit.
  if (had) ++changes_;
  return had;
}

nlohmann::ordered_json KvStore::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

void KvStore::clear() {
  std::lock_guard lock(mu_);
  data_ = nlohmann::ordered_json::object();
  ++changes_;
}

bool KvStore::dirty() const {
  std::lock_guard lock(mu_);
  return changes_ != saved_;
}

bool KvStores::valid_name(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  // The lower bound refuses the bare name ".json"; "a.json" is the shortest kind that passes.
  if (name.size() <= kExtension.size() || name.size() > 255) return false;
  if (name.substr(name.size() - kExtension.size()) != kExtension) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::pair<uint64_t, std::shared_ptr<KvStore>> KvStores::open(const std::string& name) {
  if (!valid_name(name))
    throw ModuleError(fmt::format("invalid store path {}: a store is a plain file name ending in \".json\"", name));
  const fs::path file = dir_ / name;
  {
    // The lock covers only the lookup and is released before the disk is touched, so a slow load
    // doesn't hold up other stores. That is why the lookup is repeated after loading.
    std::lock_guard lock(mu_);
    if (auto it = by_path_.find(file); it != by_path_.end()) return {it->second, by_rid_.at(it->second)};
  }
  // lstat doesn't follow a link, so a link is refused as well. A missing file passes, and load
  // starts it empty.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw ModuleError(fmt::format("invalid store path {}: not a store file", name));
  ensure_private_dir(dir_);
  auto store = std::make_shared<KvStore>(file, secrets_);
  // Loaded before it is registered: if this throws, neither map has changed and a later open tries
  // again.
  store->load();
  std::lock_guard lock(mu_);
  // Another load of the same path may have won meanwhile; both callers share its instance.
  if (auto it = by_path_.find(file); it != by_path_.end()) return {it->second, by_rid_.at(it->second)};
  // Both maps are filled under the same lock, so an id found in by_path_ is present in by_rid_
  // too. Ids start at 1 and count up.
  uint64_t rid = next_++;
  by_path_[file] = rid;
  by_rid_[rid] = store;
  return {rid, store};
}

std::vector<std::string> KvStores::sweep_stale_temporaries() const {
  // The filter limits the sweep to temporaries whose target could be a store name.
  return sweep_atomic_temps(dir_, [](std::string_view target) { return valid_name(target); });
}

std::shared_ptr<KvStore> KvStores::get(uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = by_rid_.find(rid);
  if (it == by_rid_.end()) throw ModuleError(fmt::format("store resource {} not found", rid));
  // The shared pointer keeps the store alive for the caller after the lock is released.
  return it->second;
}

void KvStores::save_dirty() {
  std::vector<std::shared_ptr<KvStore>> all;
  {
    std::lock_guard lock(mu_);
    // The list is copied so that the writes below run without the lock.
    for (auto& [_, s] : by_rid_) all.push_back(s);
  }
  for (auto& s : all) {
    if (!s->dirty()) continue;
    // One failed save is logged and the remaining stores still get their turn.
    try {
      s->save();
    } catch (const std::exception& e) {
      log::error("app::store", fmt::format("[store] saving {} at exit failed: {}", s->file().string(), e.what()));
    }
  }
}

Module store_module(App& app) {
  App* a = &app;
  auto stores = std::make_shared<KvStores>(app.dirs().data);
  // Runs while the module is built, before a page can open a store through it.
  for (const auto& name : stores->sweep_stale_temporaries())
    log::info("app::store", fmt::format("[store] removed {}, left by an interrupted write", name));
  // Wraps a function on a store into a handler: it finds the store by "rid", runs the function and
  // resolves with its result. An unknown id throws, and make_module rejects the call.
  auto with = [stores](std::function<nlohmann::json(KvStore&, const Args&)> fn) -> Handler {
    return [stores, fn](Invocation& call, const Args& args) {
      auto s = stores->get(args.required<uint64_t>("rid"));
      call.reply->resolve(fn(*s, args));
    };
  };
  auto keys_of = [](const nlohmann::ordered_json& d) {
    nlohmann::json out = nlohmann::json::array();
    // ordered_json keeps insertion order, so keys come out in the order they were first set.
    for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key());
    return out;
  };
  Handlers h{
      {"load",
       [a, stores](Invocation& call, const Args& args) {
         // The name is decoded before the work is posted, so the pool task needs nothing from
         // args, and a bad argument is rejected without reaching the pool.
         auto name = args.required<std::string>("path");
         on_blocking(*a, call.reply, [stores, name]() -> nlohmann::json { return stores->open(name).first; });
       }},
      {"get", with([](KvStore& s, const Args& args) -> nlohmann::json {
         auto [value, exists] = s.get(args.required<std::string>("key"));
         return nlohmann::json::array({value, exists});
       })},
      {"set", with([](KvStore& s, const Args& args) -> nlohmann::json {
         s.set(args.required<std::string>("key"), args.optional<nlohmann::json>("value").value_or(nullptr));
         return nullptr;
       })},
      {"delete", with([](KvStore& s, const Args& args) -> nlohmann::json {
         return s.erase(args.required<std::string>("key"));
       })},
      {"has", with([](KvStore& s, const Args& args) -> nlohmann::json {
         return s.get(args.required<std::string>("key")).second;
       })},
      {"keys", with([keys_of](KvStore& s, const Args&) -> nlohmann::json { return keys_of(s.snapshot()); })},
      {"length", with([](KvStore& s, const Args&) -> nlohmann::json { return s.snapshot().size(); })},
      {"entries", with([](KvStore& s, const Args&) -> nlohmann::json {
         nlohmann::json out = nlohmann::json::array();
         auto d = s.snapshot();
         // Each entry becomes a two-element array: a store with a = 1 and b = 2 gives
         // [["a",1],["b",2]].
         for (auto it = d.begin(); it != d.end(); ++it) out.push_back({it.key(), nlohmann::json(it.value())});
         return out;
       })},
      {"clear", with([](KvStore& s, const Args&) -> nlohmann::json {
         s.clear();
         return nullptr;
       })},
      {"save",
       [a, stores](Invocation& call, const Args& args) {
         auto s = stores->get(args.required<uint64_t>("rid"));
         // The task holds its own shared pointer to the store, and the reply settles only after
         // the write has finished or failed.
         on_blocking(*a, call.reply, [s]() -> nlohmann::json {
           s->save();
           return nullptr;
         });
       }},
  };
  Module m = make_module("store", std::move(h));
  m.on_event = [stores](RunEvent e) {
    // Saves in the event handler itself and not on the pool, so the dirty stores have been tried
    // by the time it returns.
    if (e == RunEvent::Exit) stores->save_dirty();
  };
  return m;
}

}  // namespace app::modules
