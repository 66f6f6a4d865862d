#pragma once
// An access policy for tests: every command passes; a URL is in scope when
// it starts with one of the given prefixes. Records what it was asked.

#include "shell/access_policy.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelto::shell::testing {

class FakePolicy final : public AccessPolicy {
 public:
  explicit FakePolicy(std::vector<std::string> prefixes) : prefixes_(std::move(prefixes)) {}

  std::optional<std::string> refuse_command(const Caller&, std::string_view) const override { return std::nullopt; }

  bool url_in_scope(const Caller& caller, std::string_view key, std::string_view url) const override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(caller.window_label + " " + std::string(key) + " " + std::string(url));
    }
    for (const auto& prefix : prefixes_)
      if (url.substr(0, prefix.size()) == prefix) return true;
    return false;
  }

  /// "<window> <key> <url>" for every URL asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::vector<std::string> prefixes_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

}  // namespace zelto::shell::testing
