#pragma once
// The registry of shared state objects, one per type, created once during start-up and kept
// until the process ends. Command bodies, hooks and tasks look them up by type.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app {

class StateRegistry {
 public:
  // Registers a new T; a second registration of the same type is a start-up bug and throws.
  template <typename T, typename... A>
  T& manage(A&&... args) {
    auto obj = std::make_shared<T>(std::forward<A>(args)...);
    std::lock_guard lock(mu_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), obj);
    if (!inserted) throw std::logic_error(std::string("state already registered: ") + typeid(T).name());
    order_.push_back(std::type_index(typeid(T)));
    return *obj;
  }

  template <typename T>
  T* try_get() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <typename T>
  T& get() const {
    if (T* p = try_get<T>()) return *p;
    throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
  }

  std::vector<std::type_index> order() const {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

}  // namespace app
