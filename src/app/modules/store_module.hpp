#pragma once
// The layer's key-value store ("store:*"): JSON documents in the application data directory,
// one shared instance per name, written atomically with mode 0600. A store is read before it
// is ever written; a file that does not parse is kept aside, never overwritten.
#include "app/app.hpp"
#include "app/known_secrets.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app::modules {

class KvStore {
 public:
  KvStore(std::filesystem::path file, KnownSecrets& secrets);
  // Reads the file (absent: empty). Throws on an I/O error, on anything but a regular file,
  // and when a file that does not parse cannot be kept aside (it is then never overwritten).
  void load();
  // Writes what memory holds. When the write fails (a full disk), memory keeps every change,
  // the store stays dirty and the error says so: the next save, from any page holding this
  // store, or the save at exit writes them. Writes are serialised in the order of their
  // snapshots, and sets never wait for the disk.
  void save();

  std::pair<nlohmann::json, bool> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool erase(const std::string& key);
  nlohmann::ordered_json snapshot() const;
  void clear();
  bool dirty() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  KnownSecrets& secrets_;
  mutable std::mutex mu_;  // data and change counts
  std::mutex write_mu_;    // one write at a time
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  uint64_t changes_ = 0, saved_ = 0;
};

// Open stores by resource id; a name opened twice gives the same store and id. Store values
// teach `secrets` the passwords and keys they hold, so the log masks them.
class KvStores {
 public:
  explicit KvStores(std::filesystem::path dir, KnownSecrets& secrets = known_secrets())
      : dir_(std::move(dir)), secrets_(secrets) {}
  // A store is a file of its own in the data directory: a plain file name (no folder part)
  // ending in ".json". Anything else there (the instance lock, the logs, staging folders) is
  // the program's for other purposes and is refused, as is a name that exists as anything
  // but a regular file.
  static bool valid_name(std::string_view name);
  std::pair<uint64_t, std::shared_ptr<KvStore>> open(const std::string& name);
  std::shared_ptr<KvStore> get(uint64_t rid) const;
  void save_dirty();
  // Removes the temporaries of store writes that a killed run left behind (only those no
  // writer holds); returns their names.
  std::vector<std::string> sweep_stale_temporaries() const;

 private:
  std::filesystem::path dir_;
  KnownSecrets& secrets_;
  mutable std::mutex mu_;
  std::map<std::filesystem::path, uint64_t> by_path_;
  std::map<uint64_t, std::shared_ptr<KvStore>> by_rid_;
  uint64_t next_ = 1;
};

Module store_module(App& app);

}  // namespace app::modules
