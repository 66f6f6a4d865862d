/*
 * Writes the two-sided PK part of a snapshot under "pk", together with its optional revive stage.
 * The field function picks null or the mode writer, which lays out both sides as parallel defender
 * and attacker fields and calls the revive writer when a revive is present. The lists setting is
 * passed on to the supporters and to the revive, and it decides whether gift details and round
 * records are written. The round adjustments writer is shared with the multi-player PK part.
 */
#include "runtime_engine/model/snapshot_pk.hpp"

#include "runtime_engine/model/snapshot.hpp"
#include "snapshot_writing.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

// All three fields go through put_optional, unlike write_runtime_target_gift, which assigns the id
// and name without a check. The two gift shapes are therefore not interchangeable for a reader.
Json target_gift(const RuntimePkTargetGift& gift) {
  Json object = Json::object();
  detail::put_optional(object, "giftId", gift.giftId);
  detail::put_optional(object, "giftName", gift.giftName);
  detail::put_optional(object, "giftIcon", gift.giftIcon);
  return object;
}

Json display_options(const PkDisplayOptions& display) {
  Json object = Json::object();
  object["showCurrentRound"] = display.showCurrentRound;
  object["showParticipantCount"] = display.showParticipantCount;
  object["showWinStreak"] = display.showWinStreak;
  object["showAvatar"] = display.showAvatar;
  detail::put_optional(object, "showRightAvatar", display.showRightAvatar);
  object["showAnchorName"] = display.showAnchorName;
  object["showUserAvatar"] = display.showUserAvatar;
  object["showPkScore"] = display.showPkScore;
  object["showLeftWinStreak"] = display.showLeftWinStreak;
  object["countdownDarkBackground"] = display.countdownDarkBackground;
  object["useFixedSideName"] = display.useFixedSideName;
  object["defenderFixedName"] = display.defenderFixedName;
  object["attackerFixedName"] = display.attackerFixedName;
  return object;
}

}  // namespace

// Builds the revive object in three layers: scalar state, then config, delay triggers and records,
// then the long lists. Only gift details and user contributions depend on the lists setting; the
// config, triggers and records are passed on each time.
Json write_pk_revive_snapshot(const RuntimePkReviveSnapshot& revive, SnapshotLists lists) {
  const bool full = lists == SnapshotLists::full;
  Json object = Json::object();
  if (revive.roundId) write_round_id_value(object, *revive.roundId);
  // The round number has two levels of absence. If the outer value is unset the key is not
  // written; if it is set, the inner value is handed to put_or_null, so a known but empty number
  // can be told from one that was never given.
  if (revive.roundNumber) detail::put_or_null(object, "roundNumber", *revive.roundNumber);
  object["enabled"] = revive.enabled;
  object["available"] = revive.available;
  object["active"] = revive.active;
  object["phase"] = revive.phase;
  detail::put_or_null(object, "anchorId", revive.anchorId);
  object["anchorName"] = revive.anchorName;
  object["targetScore"] = revive.targetScore;
  object["score"] = revive.score;
  object["countdownSeconds"] = revive.countdownSeconds;
  object["remainingSeconds"] = revive.remainingSeconds;
  detail::put_or_null(object, "startedAt", revive.startedAt);
  detail::put_or_null(object, "endedAt", revive.endedAt);
  object["continueWinStreak"] = revive.continueWinStreak;
  detail::put_optional(object, "previousWinStreak", revive.previousWinStreak);
  detail::put_or_null(object, "triggeredByNormalRoundNumber", revive.triggeredByNormalRoundNumber);
  write_pk_revive_config_value(object, revive.configSnapshot);
  write_pk_revive_delay_triggers_value(object, revive.delayTriggers);
  write_pk_revive_records_value(object, revive.records);
  // Two checks apply: the lists must be full and the value must be set. A set but empty value
  // still reaches the writer, so a missing key does not by itself mean that there were no gifts.
  if (full && revive.giftDetails) write_gift_details_value(object, *revive.giftDetails);
  if (full && revive.userContributions) write_pk_revive_contributions_value(object, *revive.userContributions);
  detail::put_optional(object, "participantCount", revive.participantCount);
  detail::put_optional(object, "result", revive.result);
  detail::put_optional(object, "autoPauseOnTimeout", revive.autoPauseOnTimeout);
  return object;
}

// Writes null for unset adjustments and an object keyed by anchor id otherwise, so set but empty
// adjustments give {}. Both PK mode writers check for a value first, which means their output
// leaves the key out and does not use the null branch.
void write_round_adjustments_field(Json& part, const std::optional<RoundAdjustments>& adjustments) {
  if (!adjustments) {
    part["roundAdjustments"] = nullptr;
    return;
  }
  Json object = Json::object();
  auto& entries = object.get_ref<Json::object_t&>();
  // The end hint makes each insertion cheap when the ids arrive in ascending order, as with "a"
  // followed by "b". In another order the hint is merely useless: the map still places each key
  // correctly.
  for (const auto& [anchor_id, adjustment] : *adjustments) entries.emplace_hint(entries.end(), anchor_id, adjustment);
  part["roundAdjustments"] = std::move(object);
}

void write_pk_revive_records_field(Json& object, const char* key, const std::vector<RuntimePkReviveRecord>& records) {
  object[key] = json::write(records);
}

Json write_pk_mode_snapshot(const PkModeSnapshot& part, SnapshotLists lists) {
  Json object = Json::object();
  object["defenderIds"] = write_text_list(part.defenderIds);
  object["attackerIds"] = write_text_list(part.attackerIds);
  object["defenderScore"] = part.defenderScore;
  object["attackerScore"] = part.attackerScore;
  // Visibility is the one flag here that goes through put_when_false; the flags around it are
  // assigned whatever their value.
  detail::put_when_false(object, "scoreVisible", part.scoreVisible);
  object["participantCount"] = part.participantCount;
  object["defenderWinStreak"] = part.defenderWinStreak;
  object["countdownEnabled"] = part.countdownEnabled;
  object["singleGiftBindEnabled"] = part.singleGiftBindEnabled;
  object["exclusiveGiftFollowEnabled"] = part.exclusiveGiftFollowEnabled;
  object["defenderAnchorName"] = part.defenderAnchorName;
  object["attackerAnchorName"] = part.attackerAnchorName;
  object["defenderAnchorAvatar"] = part.defenderAnchorAvatar;
  object["attackerAnchorAvatar"] = part.attackerAnchorAvatar;
  object["defenderTargetGifts"] = detail::list_of(part.defenderTargetGifts, target_gift);
  object["attackerTargetGifts"] = detail::list_of(part.attackerTargetGifts, target_gift);
  object["display"] = display_options(part.display);
  object["countdownPhase"] = part.countdownPhase;
  object["settlingRemainingSeconds"] = part.settlingRemainingSeconds;
  object["defenderGiftIds"] = write_text_list(part.defenderGiftIds);
  object["attackerGiftIds"] = write_text_list(part.attackerGiftIds);
  // The supporters stay in the output in both modes because they get the lists setting themselves,
  // while the gift details further down are skipped as a whole.
  object["defenderTopSupporters"] = detail::supporters_value(part.defenderTopSupporters, lists);
  object["attackerTopSupporters"] = detail::supporters_value(part.attackerTopSupporters, lists);
  // These are the lists that can grow during a session. Without full lists their keys are absent,
  // not empty, so a reader must not take a missing key to mean that nothing was received.
  if (lists == SnapshotLists::full) {
    object["defenderGiftDetails"] = detail::gift_details_value(part.defenderGiftDetails);
    object["attackerGiftDetails"] = detail::gift_details_value(part.attackerGiftDetails);
    object["currentUnassignedGiftDetails"] = detail::gift_details_value(part.currentUnassignedGiftDetails);
    write_pk_round_records_field(object, part.roundRecords);
  }
  // The revive records stand outside the block above, so they are written whenever they are set,
  // even if the round records were left out.
  if (part.reviveRecords) write_pk_revive_records_field(object, "reviveRecords", *part.reviveRecords);
  // The lists setting must be passed on here, or the revive would carry its gift details and
  // contributions in an output that drops them elsewhere.
  if (part.revive) object["revive"] = write_pk_revive_snapshot(*part.revive, lists);
  detail::put_optional(object, "winner", part.winner);
  if (part.roundAdjustments) write_round_adjustments_field(object, part.roundAdjustments);
  return object;
}

// Gives null for an unset part. The runtime writer checks the part first, so a snapshot of another
// mode has no "pk" key.
void write_pk_mode_field(Json& snapshot, const std::optional<PkModeSnapshot>& part, SnapshotLists lists) {
  snapshot["pk"] = part ? write_pk_mode_snapshot(*part, lists) : Json(nullptr);
}

}  // namespace zelto::engine
