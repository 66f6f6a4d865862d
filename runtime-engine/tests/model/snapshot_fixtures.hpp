#pragma once
// Small complete records for the snapshot writer tests.

#include <string>

#include "runtime_engine/model/snapshot_runtime.hpp"

namespace zelto::engine::testing {

/// A gift with the required fields and, when `full`, every optional one.
inline RuntimeGiftDetail snapshot_gift(std::string message_id, std::int64_t total, bool full = false) {
  RuntimeGiftDetail gift;
  gift.messageId = std::move(message_id);
  gift.messageTimestamp = 1700000000000;
  gift.userId = "u1";
  gift.userName = "Ann";
  gift.giftId = "5655";
  gift.giftName = "Rose";
  gift.quantity = total;
  gift.unitPrice = 1;
  gift.totalPrice = total;
  gift.displayQuantity = total;
  gift.isCombo = false;
  gift.repeatCount = 1;
  gift.repeatEnd = true;
  if (full) {
    gift.assignedAnchorId = "a1";
    gift.assignedAnchorName = "Anchor One";
    gift.giftDetailKey = "u1:5655:g1";
    gift.senderTiktokId = "ann_tt";
    gift.userAvatar = "https://img/ann.png";
    gift.level = 12;
    gift.giftIcon = "https://img/rose.png";
    gift.groupId = "g1";
    gift.sendType = 1;
    gift.pending = false;
    gift.finalizationReason = "send_type";
    gift.logId = "log1";
    gift.msgId = "msg1";
    gift.tiktokRoomId = "room1";
    gift.toMemberId = "m9";
    gift.toMemberNickname = "Nine";
    gift.comboKey = "room1:u1:5655:g1";
  }
  return gift;
}

inline RuntimeUserContribution snapshot_contribution(std::int64_t rank, std::string user_id, std::int64_t score) {
  RuntimeUserContribution contribution;
  contribution.rank = rank;
  contribution.userId = std::move(user_id);
  contribution.userName = "Ann";
  contribution.score = score;
  contribution.giftCount = 1;
  return contribution;
}

/// The shared part of a snapshot: two anchors, a leaderboard, a roster and a
/// running round clock.
inline RuntimeSnapshot base_snapshot(GameMode mode) {
  RuntimeSnapshot snapshot;
  snapshot.roomId = "r1";
  snapshot.sessionId = "s1";
  snapshot.configId = "p1";
  snapshot.title = "Night";
  snapshot.mode = mode;
  snapshot.status = RuntimeSnapshotStatus::running;
  snapshot.roundStatus = RuntimeRoundStatus::running;
  snapshot.currentRound = 2;
  snapshot.totalDiamonds = 10;
  snapshot.countdown = 30;
  snapshot.progress = 0.5;
  snapshot.activeAnchorId = "a1";
  RuntimeAnchorSnapshot a1;
  a1.id = "a1";
  a1.name = "One";
  a1.displayOrder = 0;
  a1.score = 10;
  a1.roundScore = 10;
  a1.roundCount = 1;
  a1.isActive = true;
  snapshot.anchors = {a1};
  RuntimeLeaderboardEntry entry;
  entry.id = "a1";
  entry.name = "One";
  entry.score = 10;
  entry.rank = 1;
  entry.roundCount = 1;
  entry.isActive = true;
  snapshot.leaderboard = {entry};
  snapshot.roundRoster.participatingAnchorIds = {"a1"};
  snapshot.roundRoster.groups = {make_round_roster_group("all", {"a1"})};
  snapshot.roundClock = {30, 1700000000000, 1700000030000};
  snapshot.config = nlohmann::json::object();
  return snapshot;
}

/// The golden JSON text `golden/<name>` next to this file (without the
/// trailing line feed), as `nlohmann::json::dump(1)` prints it.
std::string golden_text(const char* name);

}  // namespace zelto::engine::testing
