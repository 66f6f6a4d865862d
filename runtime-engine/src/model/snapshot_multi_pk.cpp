/*
 * Writes the multi-player PK part of a snapshot under "multiPk". The field function handles the
 * unset case and passes a set part to the mode writer, which builds one object per position and
 * then the fields for the whole match. The lists setting travels down to each position, so gift
 * details disappear there and at the top level together.
 */
#include "runtime_engine/model/snapshot_multi_pk.hpp"

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

Json position_object(const MultiPkPositionSnapshot& position, SnapshotLists lists) {
  Json object = Json::object();
  object["position"] = position.position;
  detail::put_or_null(object, "anchorId", position.anchorId);
  object["label"] = position.label;
  object["color"] = position.color;
  object["giftIds"] = write_text_list(position.giftIds);
  object["targetGifts"] = detail::list_of(position.targetGifts, write_runtime_target_gift);
  // A position without a target gift keeps the key with null, while the targetGifts list next to
  // it is written separately and does not depend on this value.
  object["targetGift"] = position.targetGift ? write_runtime_target_gift(*position.targetGift) : Json(nullptr);
  object["score"] = position.score;
  object["roundScore"] = position.roundScore;
  object["rank"] = position.rank;
  object["winCount"] = position.winCount;
  object["winStreak"] = position.winStreak;
  // The supporters are written in both modes and receive the lists setting, whereas the gift
  // details below are left out unless the lists are full.
  object["topSupporters"] = detail::supporters_value(position.topSupporters, lists);
  if (lists == SnapshotLists::full) write_multi_pk_gift_deque_field(object, "giftDetails", position.giftDetails);
  return object;
}

}  // namespace

Json write_multi_pk_mode_snapshot(const MultiPkModeSnapshot& part, SnapshotLists lists) {
  Json object = Json::object();
  object["playerCount"] = part.playerCount;
  object["participantCount"] = part.participantCount;
  object["countdownEnabled"] = part.countdownEnabled;
  object["countdownPhase"] = part.countdownPhase;
  object["endTransitionClockDurationSeconds"] = part.endTransitionClockDurationSeconds;
  object["endTransitionClockRemainingSeconds"] = part.endTransitionClockRemainingSeconds;
  object["singleGiftBindEnabled"] = part.singleGiftBindEnabled;
  object["exclusiveGiftFollowEnabled"] = part.exclusiveGiftFollowEnabled;
  detail::put_when_false(object, "scoreVisible", part.scoreVisible);
  // The lambda is needed to bind lists, because position_object takes two arguments and list_of
  // passes only the position.
  object["positions"] = detail::list_of(part.positions, [lists](const auto& p) { return position_object(p, lists); });
  if (lists == SnapshotLists::full) {
    object["currentUserContributions"] = detail::contributions_value(part.currentUserContributions);
    write_multi_pk_gift_deque_field(object, "currentUnassignedGiftDetails", part.currentUnassignedGiftDetails);
    write_multi_pk_round_records_field(object, part.roundRecords);
  }
  // The check keeps the key out when there are no adjustments; calling the function regardless
  // would write a null.
  if (part.roundAdjustments) write_round_adjustments_field(object, part.roundAdjustments);
  return object;
}

void write_multi_pk_mode_field(Json& snapshot, const std::optional<MultiPkModeSnapshot>& part, SnapshotLists lists) {
  snapshot["multiPk"] = part ? write_multi_pk_mode_snapshot(*part, lists) : Json(nullptr);
}

}  // namespace zelto::engine
