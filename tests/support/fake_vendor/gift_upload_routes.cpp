/*
 * Turns a posted batch of collector gifts into gift records in the shared SessionState. The
 * handler checks the body, picks one round for the whole batch, renames each gift's fields and
 * seeds the record under a fresh id.
 */
#include "fake_vendor/gift_upload_routes.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace zelto::testing {

using nlohmann::json;

namespace {

// Reading a missing key through a const json is undefined, so absent fields and non-objects yield
// a shared null instead. The reference is good only as long as `object` lives.
const json& member(const json& object, const char* key) {
  static const json none;
  return object.is_object() && object.contains(key) ? object[key] : none;
}

// The running (or paused) round of the room's open session; empty when the
// room plays no round.
std::string running_round(const json& sessions, const json& room) {
  std::string found;
  for (const auto& s : sessions) {
    if (s.value("status", "") != "RUNNING") continue;
    const std::string status = s.value("currentRoundStatus", "");
    if (status != "RUNNING" && status != "PAUSED") continue;
    // Without a string room id the last running or paused session wins. With one, a session of
    // another room only fills an empty result: for room "7", sessions of rooms "5", "7" and "9"
    // give the round of "7".
    if (!room.is_string() || member(s, "tiktokRoomId") == room || found.empty()) found = s.value("currentRoundId", "");
  }
  return found;
}

}  // namespace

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

void add_gift_upload_routes(FakeVendorService& vendor, SessionState& sessions) {
  // Shared so that copies of the handler count on together; ids start at "upload-1" and do not
  // restart with each batch.
  auto next = std::make_shared<std::atomic<long long>>(0);
  vendor.on("POST", "/collector-logs/gifts/batch", [&sessions, next](const VendorCall& call) {
    const json body = call.json();
    if (!member(body, "gifts").is_array()) return VendorReply::fail("gifts are required", 400);
    const std::string round = running_round(sessions.sessions(), member(body, "tiktokRoomId"));
    for (const auto& gift : body["gifts"])
      sessions.seed_gift_record(gift_record_of_upload(gift, "upload-" + std::to_string(++*next), round));
    return VendorReply::ok({{"accepted", body["gifts"].size()}});
  });
}

}  // namespace zelto::testing
