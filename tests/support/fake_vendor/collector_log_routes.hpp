#pragma once
// The vendor's collector-log routes, which the native collector log reports
// each collector connection and its gift records to:
//   POST  /collector-logs/connections/start  → {"id": n}, n counting from 1
//   PATCH /collector-logs/connections/{id}   → {}; 404 for an id never started
//   POST  /collector-logs/gifts/batch        → {"accepted": number of gifts}

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>

namespace zelto::testing {

class CollectorLogState {
 public:
  /// Every connection started: {"id", "start" (the body), "statuses" (the
  /// status bodies in arrival order)}.
  nlohmann::json connections() const;
  /// Every gift record of every batch, in arrival order.
  nlohmann::json gifts() const;

 private:
  friend void add_collector_log_routes(FakeVendorService&, CollectorLogState&);
  mutable std::mutex mutex_;
  nlohmann::json connections_ = nlohmann::json::array();
  nlohmann::json gifts_ = nlohmann::json::array();
};

/// The routes above over `state`, which must outlive the service.
void add_collector_log_routes(FakeVendorService& vendor, CollectorLogState& state);

}  // namespace zelto::testing
