#pragma once
// The vendor's presets, the account's anchor library, hosted avatars and the
// gift catalogue as stateful routes of the fake vendor service: what a test
// creates, edits or deletes through the API stays there for the next call,
// per room.
//
//   zelto::testing::FakeVendorService vendor;
//   zelto::testing::PresetState presets;   // outlives the routes
//   zelto::testing::add_preset_routes(vendor, presets);
//   auto anchor = presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", "host_one"}});
//   auto preset = presets.seed_preset({{"name", "Config1"}, {"gameMode", "FREE"},
//                                      {"roomTiktokId", "host_one"},
//                                      {"anchorIds", {anchor["id"]}}});
//
// Routes (under "/api"; answers in the vendor's envelope, records as the
// vendor gives them: presets with `gameMode`, `configJson` and
// `targetGiftsJson` as JSON text, anchors with `avatarUrl` and `displayOrder`):
//   GET    /presets?roomTiktokId=              the room's presets by displayOrder
//   POST   /presets?roomTiktokId=              create {name, gameMode, gameConfig, targetGifts, tiktokUniqueId, anchors?}
//   PUT    /presets/{id}/game-config           update any of {name, gameMode, tiktokUniqueId, free, solo, pk,
//                                              multiPk, sticker, targetGifts}; a mode key replaces that member
//                                              of the stored configuration and keeps the others
//   PUT    /presets/display-order?roomTiktokId= {presetIds}
//   DELETE /presets/{id}
//   POST   /presets/{id}/anchors {anchorId, displayOrder}; POST /presets/{id}/anchors/batch {anchorIds}
//   DELETE /presets/{id}/anchors/{anchorId};  DELETE /presets/{id}/anchors
//   GET|POST /anchors?roomTiktokId=;  PUT|DELETE /anchors/{id}
//   POST   /media/oss/avatar/url {imageUrl};  POST /media/oss/avatar/file (multipart field "file")
//   GET    /live-client/giftList?roomId=&platform=   the seeded catalogue (raw gift entries)

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>

namespace zelto::testing {

/// The stored records behind the preset routes. Thread-safe: the routes run
/// on the fake's thread while a test seeds and reads.
class PresetState {
 public:
  /// Stores a library anchor and answers it with its new `id`. Takes the
  /// fields of the create call plus `roomTiktokId` ("" when absent).
  nlohmann::json seed_anchor(const nlohmann::json& fields);
  /// Stores a preset and answers the vendor record. Takes `roomTiktokId`,
  /// `name`, `gameMode` ("FREE" when absent), `gameConfig` (any JSON; an
  /// object is stored as it is), `targetGifts` (list), `tiktokUniqueId`,
  /// `widgetToken` and `anchorIds` (library anchors to put in, in order).
  nlohmann::json seed_preset(const nlohmann::json& fields);
  /// Replaces the gift catalogue: raw entries as the live platform lists them
  /// ({"id", "name", "diamond_count", "image": {"url_list": [...]}, ...}).
  void seed_gifts(nlohmann::json entries);

  /// Every stored preset record (all rooms), in creation order.
  nlohmann::json presets() const;
  /// One preset record by id; null when there is none.
  nlohmann::json preset(std::string_view id) const;
  /// Every library anchor (all rooms), in creation order.
  nlohmann::json anchors() const;

 private:
  friend struct PresetRoutes;
  mutable std::mutex mutex_;
  nlohmann::json presets_ = nlohmann::json::array();
  nlohmann::json anchors_ = nlohmann::json::array();
  nlohmann::json gifts_ = nlohmann::json::array();
  long long next_id_ = 1;
  long long clock_ = 1'700'000'000'000;
};

/// Routes the calls above on `vendor` against `state`, which must outlive
/// the vendor's routes.
void add_preset_routes(FakeVendorService& vendor, PresetState& state);

}  // namespace zelto::testing
