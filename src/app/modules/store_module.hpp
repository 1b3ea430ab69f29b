#pragma once
// The layer's key-value store ("store:*"): JSON documents in the application data directory,
// one shared instance per path, written atomically with mode 0600. A store is read before it
// is ever written; a file that does not parse is kept aside, never overwritten.
#include "app/app.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace app::modules {

class KvStore {
 public:
  explicit KvStore(std::filesystem::path file);
  // Reads the file (absent: empty). Throws on an I/O error.
  void load();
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
  mutable std::mutex mu_;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  bool dirty_ = false;
};

// Open stores by resource id; a path opened twice gives the same store and id.
class KvStores {
 public:
  explicit KvStores(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // `name` is relative to the data directory; absolute names and ".." are refused.
  std::pair<uint64_t, std::shared_ptr<KvStore>> open(const std::string& name);
  std::shared_ptr<KvStore> get(uint64_t rid) const;
  void save_dirty();

 private:
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::map<std::filesystem::path, uint64_t> by_path_;
  std::map<uint64_t, std::shared_ptr<KvStore>> by_rid_;
  uint64_t next_ = 1;
};

// Writes bytes to `file` through a temporary file, fsync and rename; mode 0600.
void write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

Module store_module(App& app);

}  // namespace app::modules
