#pragma once
// The test's end of the window driver (window_driver.js), for the programs
// that drive the real window: steps wait here until the page asks for the
// next one, and the page posts each step's outcome back.

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zelto::program_test {

// It answers cross-origin calls under the same loopback certificate as the
// demo vendor.
class DriveServer {
 public:
  DriveServer() : server_({.tls = true, .cors = true}) {
    server_.on("GET", "/drive/next", [this](const zelto::testing::VendorCall&) {
      std::lock_guard lock(mutex_);
      if (steps_.empty()) return zelto::testing::VendorReply::ok(nullptr);
      nlohmann::json step = std::move(steps_.front());
      steps_.pop_front();
      return zelto::testing::VendorReply::ok(std::move(step));
    });
    server_.on("POST", "/drive/result", [this](const zelto::testing::VendorCall& call) {
      const nlohmann::json outcome = call.json();
      if (outcome.is_object() && outcome.contains("id")) {
        std::lock_guard lock(mutex_);
        outcomes_[outcome["id"].get<int>()] = outcome;
        arrived_.notify_all();
      }
      return zelto::testing::VendorReply::ok();
    });
  }

  std::string url() const { return server_.base_url() + "/drive"; }

  // Runs one step in the page and answers its outcome, or an outcome that
  // says the page never answered.
  nlohmann::json run(nlohmann::json step) {
    std::unique_lock lock(mutex_);
    const int id = ++last_id_;
    step["id"] = id;
    const std::string what = step.dump();
    // The page's own limit per step is 20 s, or the step's; this one only
    // catches a page that stopped asking.
    const auto limit = std::chrono::milliseconds(step.value("ms", 20000)) + std::chrono::seconds(20);
    steps_.push_back(std::move(step));
    if (!arrived_.wait_for(lock, limit, [&] { return outcomes_.count(id) != 0; }))
      return {{"ok", false}, {"error", "the page never answered " + what}};
    return outcomes_[id];
  }

 private:
  zelto::testing::FakeVendorService server_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> steps_;
  std::map<int, nlohmann::json> outcomes_;
  int last_id_ = 0;
};

}  // namespace zelto::program_test
