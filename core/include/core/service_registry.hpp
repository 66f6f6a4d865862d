#pragma once
// The typed registry of service objects: each is registered once at start
// under its type and looked up by type by the command handlers (whose table
// is built apart from the services; see CommandContext). Services do not
// look each other up here: the composition root hands each the ones it uses.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zelto {

class ServiceRegistry {
 public:
  /// Registers `service` under T. The first registration of a type wins: a
  /// later one is ignored and false is returned.
  template <class T>
  bool add(std::shared_ptr<T> service, std::string name = {}) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = services_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(service));
    if (inserted) order_.push_back(name.empty() ? typeid(T).name() : std::move(name));
    return inserted;
  }

  /// The object registered under T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool contains() const {
    std::lock_guard lock(mutex_);
    return services_.count(std::type_index(typeid(T))) != 0;
  }

  /// Names of the registered objects, in registration order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
  std::vector<std::string> order_;
};

}  // namespace zelto
