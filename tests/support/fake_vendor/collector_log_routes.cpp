/*
 * Stores what the collector log reports, connections with their status updates and gift records,
 * so that tests can read it back. When session state is given, each uploaded gift is also
 * translated by gift_record_of_upload and handed to the sessions under the round that
 * running_round finds. CollectorLogState's mutex is held through that hand-over, so session code
 * must not call back into this state.
 */
#include "fake_vendor/collector_log_routes.hpp"

#include "fake_vendor/route_target.hpp"

#include <string>

namespace zelto::testing {

using nlohmann::json;

namespace {

// The running (or paused) round of the room's open session; empty when the
// room plays no round.
std::string running_round(const json& sessions, const json& room) {
  // A session that matches the room wins; until one turns up, the first open round found stands
  // in. With round r1 in room A and r2 in room B, asking for B gives r2 and asking for C gives r1.
  // Without a room name the last open round is taken.
  std::string found;
  for (const auto& s : sessions) {
    if (s.value("status", "") != "RUNNING") continue;
    const std::string status = s.value("currentRoundStatus", "");
    if (status != "RUNNING" && status != "PAUSED") continue;
    if (!room.is_string() || member(s, "tiktokRoomId") == room || found.empty()) found = s.value("currentRoundId", "");
  }
  return found;
}

}  // namespace

// Renames the upload's fields to those of a vendor record, such as "unitPrice" to "diamondCost".
// The values are copied as they are; the total is the uploaded one, not recomputed.
json gift_record_of_upload(const json& upload, const std::string& id, const std::string& round_id) {
  // An empty round id is in no round's list, only among the unattached.
  return {{"id", id},
          {"roundId", round_id},
          {"msgId", member(upload, "msgId")},
          {"logId", member(upload, "logId")},
          {"giftId", member(upload, "giftId")},
          {"giftName", member(upload, "giftName")},
          {"giftIcon", member(upload, "giftIconUrl")},
          {"quantity", member(upload, "giftQuantity")},
          {"repeatCount", member(upload, "repeatCount")},
          {"diamondCost", member(upload, "unitPrice")},
          {"totalCost", member(upload, "totalCost")},
          {"userId", member(upload, "senderUserId")},
          {"userName", member(upload, "senderNickname")},
          {"userAvatar", member(upload, "senderAvatarUrl")},
          {"senderTiktokId", member(upload, "senderUniqueId")},
          {"isCombo", member(upload, "isCombo")},
          {"groupId", member(upload, "groupId")},
          {"repeatEnd", member(upload, "repeatEnd")},
          {"messageTimeStamp", member(upload, "messageTimestamp")}};
}

json CollectorLogState::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

json CollectorLogState::gifts() const {
  std::lock_guard lock(mutex_);
  return gifts_;
}

void add_collector_log_routes(FakeVendorService& vendor, CollectorLogState& state, SessionState* sessions) {
  vendor.on("POST", "/collector-logs/connections/start", [&state](const VendorCall& call) {
    std::lock_guard lock(state.mutex_);
    // Connections are never removed, so the count plus one is a fresh id: 1, then 2.
    const auto id = static_cast<std::int64_t>(state.connections_.size()) + 1;
    state.connections_.push_back({{"id", id}, {"start", call.json()}, {"statuses", json::array()}});
    return VendorReply::ok({{"id", id}});
  });
  vendor.on("PATCH", "/collector-logs/connections/*", [&state](const VendorCall& call) {
    const std::string id = call.path.substr(call.path.rfind('/') + 1);
    std::lock_guard lock(state.mutex_);
    for (auto& connection : state.connections_) {
      // The ids are compared as text, so a path that ends in something other than a number simply
      // matches nothing and gets the 404.
      if (std::to_string(connection["id"].get<std::int64_t>()) != id) continue;
      connection["statuses"].push_back(call.json());
      return VendorReply::ok(json::object());
    }
    return VendorReply::fail("connection log not found", 404);
  });
  vendor.on("POST", "/collector-logs/gifts/batch", [&state, sessions](const VendorCall& call) {
    const json body = call.json();
    if (!member(body, "gifts").is_array()) return VendorReply::fail("gifts are required", 400);
    std::lock_guard lock(state.mutex_);
    // Looked up once, so all gifts of a batch land in the same round.
    const std::string round = sessions ? running_round(sessions->sessions(), member(body, "tiktokRoomId")) : "";
    for (const auto& gift : body["gifts"]) {
      state.gifts_.push_back(gift);
      // The gift was stored just before, so the count gives ids that go on across batches:
      // "upload-1", "upload-2" and so forth.
      if (sessions)
        sessions->record_live_gift(gift_record_of_upload(gift, "upload-" + std::to_string(state.gifts_.size()), round),
                                   member(body, "tiktokRoomId"));
    }
    return VendorReply::ok({{"accepted", body["gifts"].size()}});
  });
}

}  // namespace zelto::testing
