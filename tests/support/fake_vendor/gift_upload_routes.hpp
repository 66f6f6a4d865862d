#pragma once
// The collector's gift uploads as the vendor keeps them: each uploaded gift
// becomes a gift record of the room's running round, so the session's round
// gift records follow what the live room sent.
//
//   zelto::testing::SessionState sessions;
//   zelto::testing::add_session_routes(vendor, sessions);
//   zelto::testing::add_gift_upload_routes(vendor, sessions);
//
// Route (at the server base, beside "/api", as the collector calls it;
// answers in the vendor's envelope):
//   POST /collector-logs/gifts/batch {tiktokRoomId, gifts: [collector gift records]} → {accepted}

#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/session_routes.hpp"

#include <nlohmann/json.hpp>

namespace zelto::testing {

/// One collector gift record as a vendor gift record of round `round_id`
/// (empty: outside every round), with the record id `id`.
nlohmann::json gift_record_of_upload(const nlohmann::json& upload, const std::string& id, const std::string& round_id);

/// Routes the upload on `vendor` into `sessions` (which must outlive it).
void add_gift_upload_routes(FakeVendorService& vendor, SessionState& sessions);

}  // namespace zelto::testing
