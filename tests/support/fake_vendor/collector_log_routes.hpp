#pragma once
// The vendor's collector-log routes, which the native collector log reports
// each collector connection and its gift records to:
//   POST  /collector-logs/connections/start  → {"id": n}, n counting from 1
//   PATCH /collector-logs/connections/{id}   → {}; 404 for an id never started
//   POST  /collector-logs/gifts/batch        → {"accepted": number of gifts}
// Given the session routes' state, each uploaded gift also becomes a gift
// record of the room's running round, so a session's round gift records
// follow what the live room sent (unless the state takes its records from
// the room service, as the demo's does: the uploads are then telemetry).

#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/session_routes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace zelto::testing {

class CollectorLogState {
 public:
  /// Every connection started: {"id", "start" (the body), "statuses" (the
  /// status bodies in arrival order)}.
  nlohmann::json connections() const;
  /// Every gift record of every batch, in arrival order.
  nlohmann::json gifts() const;

 private:
  friend void add_collector_log_routes(FakeVendorService&, CollectorLogState&, SessionState*);
  mutable std::mutex mutex_;
  nlohmann::json connections_ = nlohmann::json::array();
  nlohmann::json gifts_ = nlohmann::json::array();
};

/// One collector gift record as a vendor gift record of round `round_id`
/// (empty: outside every round), with the record id `id`.
nlohmann::json gift_record_of_upload(const nlohmann::json& upload, const std::string& id, const std::string& round_id);

/// The routes above over `state` (and `sessions` when given), which must
/// outlive the service.
void add_collector_log_routes(FakeVendorService& vendor, CollectorLogState& state, SessionState* sessions = nullptr);

}  // namespace zelto::testing
