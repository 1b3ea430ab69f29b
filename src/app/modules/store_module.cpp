#include "app/modules/store_module.hpp"

#include "app/atomic_file.hpp"

#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/modules/kit.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace app::modules {

namespace fs = std::filesystem;

void write_file_atomic(const fs::path& file, std::string_view bytes) {
  try {
    app::write_file_atomic(file, bytes);
  } catch (const std::system_error& e) {
    throw ModuleError(fmt::format("failed to write {}: {}", file.string(), std::strerror(e.code().value())));
  }
}

KvStore::KvStore(fs::path file) : file_(std::move(file)) {}

void KvStore::load() {
  std::lock_guard lock(mu_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (fs::exists(file_)) throw ModuleError(fmt::format("failed to read {}", file_.string()));
    data_ = nlohmann::ordered_json::object();
    dirty_ = false;
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
  if (!parsed.is_object()) {
    // Keep what was there for the user to recover; start afresh beside it.
    fs::path aside = file_;
    aside += fmt::format(".corrupt-{}", std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    std::error_code ec;
    fs::rename(file_, aside, ec);
    log::warn("app::store", fmt::format("[store] {} does not parse; kept as {}", file_.string(), aside.string()));
    parsed = nlohmann::ordered_json::object();
  }
  data_ = std::move(parsed);
  dirty_ = false;
}

void KvStore::save() {
  std::lock_guard lock(mu_);
  write_file_atomic(file_, data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  dirty_ = false;
}

std::pair<nlohmann::json, bool> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return {nullptr, false};
  return {nlohmann::json(*it), true};
}

void KvStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  data_[key] = nlohmann::ordered_json(value);
  dirty_ = true;
}

bool KvStore::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  bool had = data_.erase(key) > 0;
  dirty_ = dirty_ || had;
  return had;
}

nlohmann::ordered_json KvStore::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

void KvStore::clear() {
  std::lock_guard lock(mu_);
  data_ = nlohmann::ordered_json::object();
  dirty_ = true;
}

bool KvStore::dirty() const {
  std::lock_guard lock(mu_);
  return dirty_;
}

std::pair<uint64_t, std::shared_ptr<KvStore>> KvStores::open(const std::string& name) {
  fs::path rel(name);
  bool bad = name.empty() || rel.is_absolute() || name.find('\0') != std::string::npos;
  for (const auto& part : rel)
    if (part == ".." || part == ".") bad = true;
  if (bad) throw ModuleError(fmt::format("invalid store path {}", name));
  fs::path file = (dir_ / rel).lexically_normal();
  std::shared_ptr<KvStore> store;
  {
    std::lock_guard lock(mu_);
    if (auto it = by_path_.find(file); it != by_path_.end()) return {it->second, by_rid_.at(it->second)};
  }
  ensure_private_dir(file.parent_path());
  store = std::make_shared<KvStore>(file);
  store->load();
  std::lock_guard lock(mu_);
  // Another load of the same path may have won meanwhile; both callers share its instance.
  if (auto it = by_path_.find(file); it != by_path_.end()) return {it->second, by_rid_.at(it->second)};
  uint64_t rid = next_++;
  by_path_[file] = rid;
  by_rid_[rid] = store;
  return {rid, store};
}

std::shared_ptr<KvStore> KvStores::get(uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = by_rid_.find(rid);
  if (it == by_rid_.end()) throw ModuleError(fmt::format("store resource {} not found", rid));
  return it->second;
}

void KvStores::save_dirty() {
  std::vector<std::shared_ptr<KvStore>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, s] : by_rid_) all.push_back(s);
  }
  for (auto& s : all) {
    if (!s->dirty()) continue;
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
  auto with = [stores](std::function<nlohmann::json(KvStore&, const Args&)> fn) -> Handler {
    return [stores, fn](Invocation& call, const Args& args) {
      auto s = stores->get(args.required<uint64_t>("rid"));
      call.reply->resolve(fn(*s, args));
    };
  };
  auto keys_of = [](const nlohmann::ordered_json& d) {
    nlohmann::json out = nlohmann::json::array();
    for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key());
    return out;
  };
  Handlers h{
      {"load",
       [a, stores](Invocation& call, const Args& args) {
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
         on_blocking(*a, call.reply, [s]() -> nlohmann::json {
           s->save();
           return nullptr;
         });
       }},
  };
  Module m = make_module("store", std::move(h));
  m.on_event = [stores](RunEvent e) {
    if (e == RunEvent::Exit) stores->save_dirty();
  };
  return m;
}

}  // namespace app::modules
