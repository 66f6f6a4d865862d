/*
 * Keeps one abortable task handle per config id, paired with the token by which a finishing task
 * can tell, through holds and remove_own, whether the entry is still its own.
 */
#include "tools/config_tasks.hpp"

#include <unordered_set>

namespace zelto::app {

void ConfigTaskMap::insert(const std::string& id, TaskHandle handle, std::uint64_t token) {
  tasks_.insert_or_assign(id, Entry{std::move(handle), token});
}

void ConfigTaskMap::abort(const std::string& id) {
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  // The entry leaves the map before the abort, so anything the abort sets off already finds it
  // gone.
  TaskHandle handle = std::move(it->second.handle);
  tasks_.erase(it);
  handle.abort();
}

void ConfigTaskMap::abort_except(const std::vector<std::string>& keep) {
  const std::unordered_set<std::string> kept(keep.begin(), keep.end());
  // Collected first because abort erases from tasks_, which would invalidate the iterator of the
  // loop over it.
  std::vector<std::string> stale;
  for (const auto& [id, entry] : tasks_)
    if (!kept.count(id)) stale.push_back(id);
  for (const auto& id : stale) abort(id);
}

void ConfigTaskMap::abort_all() {
  std::unordered_map<std::string, Entry> taken;
  taken.swap(tasks_);
  for (auto& [id, entry] : taken) entry.handle.abort();
}

void ConfigTaskMap::remove_own(const std::string& id, std::uint64_t token) {
  auto it = tasks_.find(id);
  if (it != tasks_.end() && it->second.token == token) tasks_.erase(it);
}

bool ConfigTaskMap::contains(const std::string& id) const { return tasks_.count(id) != 0; }

bool ConfigTaskMap::holds(const std::string& id, std::uint64_t token) const {
  auto it = tasks_.find(id);
  return it != tasks_.end() && it->second.token == token;
}

}  // namespace zelto::app
