/*
 * Writes the free and solo parts of a snapshot as the objects under "free" and "solo". The field
 * functions choose between null and the mode writer, and the mode writer fills one object from the
 * part. The lists argument decides whether the long contribution, gift and round lists are
 * included; scalar fields do not depend on it. The helpers in the unnamed namespace build nested
 * objects from the record they are given and keep no state.
 */
#include "runtime_engine/model/snapshot_free_solo.hpp"

#include "snapshot_writing.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

Json vote_block(const FreeInteractiveVoteSnapshot& vote) {
  Json object = Json::object();
  object["enabled"] = vote.enabled;
  object["showVotes"] = vote.showVotes;
  object["bubbleEnabled"] = vote.bubbleEnabled;
  object["commentVotes"] = vote.commentVotes;
  object["likeVotes"] = vote.likeVotes;
  // The key is either true or absent, never false, so a reader must treat a missing key as not
  // counted.
  if (vote.countedInScore) object["countedInScore"] = true;
  return object;
}

// The result of the last round holds only scalar values and no contribution or gift lists, which
// is why the caller can include it whatever the lists argument says.
Json round_result(const FreeRoundResult& result) {
  Json object = Json::object();
  object["roundNumber"] = result.roundNumber;
  object["anchorId"] = result.anchorId;
  object["anchorName"] = result.anchorName;
  object["score"] = result.score;
  object["targetScoreEnabled"] = result.targetScoreEnabled;
  object["targetScore"] = result.targetScore;
  object["progressAtEnd"] = finite_or_null(result.progressAtEnd);
  object["targetReached"] = result.targetReached;
  return object;
}

// A full round record with its contributions and gifts. It takes no lists argument, so the caller
// must decide beforehand whether records belong in the output at all.
Json round_record(const FreeRoundRecord& record) {
  Json object = Json::object();
  object["id"] = record.id;
  object["roundNumber"] = record.roundNumber;
  object["anchorId"] = record.anchorId;
  object["anchorName"] = record.anchorName;
  object["startedAt"] = record.startedAt;
  object["endedAt"] = record.endedAt;
  object["score"] = record.score;
  detail::put_optional(object, "targetScoreEnabled", record.targetScoreEnabled);
  detail::put_optional(object, "targetScore", record.targetScore);
  // Missing and null differ here: an unset progress leaves the key out, while a progress that is
  // set but NaN or infinite writes the key with null.
  if (record.progressAtEnd) object["progressAtEnd"] = finite_or_null(*record.progressAtEnd);
  object["targetReached"] = record.targetReached;
  object["contributions"] = detail::contributions_value(record.contributions);
  object["giftDetails"] = detail::gift_details_value(record.giftDetails);
  detail::put_or_null(object, "phaseAtEnd", record.phaseAtEnd);
  detail::put_optional(object, "commentVotes", record.commentVotes);
  detail::put_optional(object, "likeVotes", record.likeVotes);
  return object;
}

}  // namespace

Json write_free_mode_snapshot(const FreeModeSnapshot& part, SnapshotLists lists) {
  const bool full = lists == SnapshotLists::full;
  Json object = Json::object();
  object["targetScoreEnabled"] = part.targetScoreEnabled;
  object["targetScore"] = part.targetScore;
  // These three flags go through put_when_false, while the solo writer assigns its visibility
  // flags each time. Code that reads both modes cannot expect the same set of keys.
  detail::put_when_false(object, "scoreVisible", part.scoreVisible);
  detail::put_when_false(object, "anchorNameVisible", part.anchorNameVisible);
  detail::put_when_false(object, "anchorAvatarVisible", part.anchorAvatarVisible);
  if (part.interactiveVote) object["interactiveVote"] = vote_block(*part.interactiveVote);
  object["currentRoundScore"] = part.currentRoundScore;
  if (full) object["currentRoundContributions"] = detail::contributions_value(part.currentRoundContributions);
  // Two conditions can leave this key out: the lists are not full, or the round has no gifts yet.
  // The contributions above depend on the first condition only.
  if (full && !part.currentRoundGiftDetails.empty()) {
    object["currentRoundGiftDetails"] = detail::gift_details_value(part.currentRoundGiftDetails);
  }
  if (part.lastRoundResult) object["lastRoundResult"] = round_result(*part.lastRoundResult);
  // The output of round_record depends on nothing but the record passed in, and that must stay so
  // for its result to be fit for reuse through cached_list.
  if (full) object["roundRecords"] = detail::cached_list(part.roundRecords, round_record);
  detail::put_or_null(object, "selectedAnchorId", part.selectedAnchorId);
  object["eliminatedAnchorIds"] = write_text_list(part.eliminatedAnchorIds);
  detail::put_optional(object, "autoPausedAtZero", part.autoPausedAtZero);
  return object;
}

Json write_solo_mode_snapshot(const SoloModeSnapshot& part, SnapshotLists lists) {
  Json object = Json::object();
  // The JSON form of these four enums comes from their json::codec, so a new enumerator has to be
  // handled there and not in this function.
  object["subMode"] = json::codec<SoloSubMode>::write<Json>(part.subMode);
  object["phase"] = json::codec<SoloPhase>::write<Json>(part.phase);
  object["countdownPhase"] = json::codec<SoloCountdownPhase>::write<Json>(part.countdownPhase);
  object["endTransitionPhase"] = json::codec<SoloEndTransitionPhase>::write<Json>(part.endTransitionPhase);
  object["endTransitionClockDurationSeconds"] = part.endTransitionClockDurationSeconds;
  object["endTransitionClockRemainingSeconds"] = part.endTransitionClockRemainingSeconds;
  object["feverEnabled"] = part.feverEnabled;
  object["feverDuration"] = part.feverDuration;
  object["overflowToFever"] = part.overflowToFever;
  object["targetReached"] = part.targetReached;
  object["carriedCountdown"] = part.carriedCountdown;
  // With full lists the key is written even when no gifts were received, unlike in the free part,
  // where an empty list is dropped.
  if (lists == SnapshotLists::full)
    object["currentRoundGiftDetails"] = detail::gift_details_value(part.currentRoundGiftDetails);
  object["feverTotalSeconds"] = part.feverTotalSeconds;
  object["feverRemainingSeconds"] = part.feverRemainingSeconds;
  // Without a fever clock the key stays and holds null. Both branches have to be Json for the
  // conditional expression to have one type.
  object["feverClock"] = part.feverClock ? write_runtime_clock_snapshot(*part.feverClock) : Json(nullptr);
  object["anchorNameVisible"] = part.anchorNameVisible;
  object["anchorAvatarVisible"] = part.anchorAvatarVisible;
  object["numberStyle"] = part.numberStyle;
  object["countdownHold"] = part.countdownHold;
  return object;
}

// An unset part gives an explicit null. The runtime writer calls this only when the part is set,
// so in its output an unused mode has no "free" key at all.
void write_free_mode_field(Json& snapshot, const std::optional<FreeModeSnapshot>& part, SnapshotLists lists) {
  snapshot["free"] = part ? write_free_mode_snapshot(*part, lists) : Json(nullptr);
}

// Follows the same rule as the free field: null for an unset part, otherwise an object built with
// the given lists setting.
void write_solo_mode_field(Json& snapshot, const std::optional<SoloModeSnapshot>& part, SnapshotLists lists) {
  snapshot["solo"] = part ? write_solo_mode_snapshot(*part, lists) : Json(nullptr);
}

}  // namespace zelto::engine
