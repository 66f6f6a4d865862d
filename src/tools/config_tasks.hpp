#pragma once
// The task of each tool config (a vote's countdown, a wheel's end of spin),
// keyed by config id. A task that ends by itself removes only its own entry,
// told apart by the token it was stored with, so a newer task of the same
// config keeps its handle and can still be aborted. Owned by the tools'
// actor: no lock.

#include "core/runtime.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelto::app {

class ConfigTaskMap {
 public:
  /// Stores the task under `id`; a handle it replaces is released, its task
  /// runs on until it ends by itself.
  void insert(const std::string& id, TaskHandle handle, std::uint64_t token);
  /// Removes the entry of `id` and aborts its task.
  void abort(const std::string& id);
  /// Aborts the tasks of every id not in `keep`.
  void abort_except(const std::vector<std::string>& keep);
  void abort_all();
  /// Removes the entry of `id` only when it was stored with `token`.
  void remove_own(const std::string& id, std::uint64_t token);
  bool contains(const std::string& id) const;
  /// True when the entry of `id` was stored with `token`.
  bool holds(const std::string& id, std::uint64_t token) const;

 private:
  struct Entry {
    TaskHandle handle;
    std::uint64_t token = 0;
  };
  std::unordered_map<std::string, Entry> tasks_;
};

}  // namespace zelto::app
