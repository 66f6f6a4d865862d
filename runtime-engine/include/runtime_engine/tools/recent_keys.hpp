#pragma once
// A bounded set of texts that forgets its oldest member first: the message
// keys a tool has already seen.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zelto::engine {

class RecentKeys {
 public:
  explicit RecentKeys(std::size_t limit) : limit_(limit) {}
  bool contains(const std::string& key) const { return keys_.count(key) != 0; }
  /// Adds `key` unless present; true when it was new. Beyond the limit the
  /// oldest keys are dropped.
  bool insert(const std::string& key) {
    if (!keys_.insert(key).second) return false;
    order_.push_back(key);
    while (order_.size() > limit_) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }
  void clear() {
    keys_.clear();
    order_.clear();
  }
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t limit_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> keys_;
};

}  // namespace zelto::engine
