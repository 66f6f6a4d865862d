/*
 * Assembles the whole runtime snapshot into one JSON object. Fields common to all modes come
 * first, then the object of each mode part that is set, with the lists setting handed to the mode
 * writers. The public function wraps this assembly and returns either the finished object or an
 * error text, so a caller does not get a half-filled object.
 */
#include "runtime_engine/model/snapshot_runtime.hpp"

#include <exception>

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

Json snapshot_object(const RuntimeSnapshot& snapshot, SnapshotLists lists) {
  Json object = Json::object();
  detail::put_or_null(object, "roomId", snapshot.roomId);
  detail::put_or_null(object, "roomTiktokId", snapshot.roomTiktokId);
  detail::put_or_null(object, "sessionId", snapshot.sessionId);
  detail::put_or_null(object, "configId", snapshot.configId);
  // The token is optional twice over: with no outer value the key is left out, otherwise the inner
  // value goes to put_or_null. The ids above have a single level and are passed on without a
  // check.
  if (snapshot.widgetToken) detail::put_or_null(object, "widgetToken", *snapshot.widgetToken);
  object["title"] = snapshot.title;
  object["mode"] = write_game_mode_value(snapshot.mode);
  object["status"] = runtime_snapshot_status_text(snapshot.status);
  if (snapshot.roundStatus) object["roundStatus"] = runtime_round_status_text(*snapshot.roundStatus);
  detail::put_optional(object, "roundPrepared", snapshot.roundPrepared);
  object["currentRound"] = snapshot.currentRound;
  object["totalDiamonds"] = snapshot.totalDiamonds;
  detail::put_or_null(object, "countdown", snapshot.countdown);
  object["progress"] = finite_or_null(snapshot.progress);
  detail::put_or_null(object, "activeAnchorId", snapshot.activeAnchorId);
  write_anchor_snapshots_field(object, snapshot.anchors);
  write_leaderboard_field(object, snapshot.leaderboard);
  write_round_roster_field(object, snapshot.roundRoster);
  write_round_clock_field(object, snapshot.roundClock);
  object["config"] = snapshot.config;
  // The ranking does not depend on the lists setting. Leaving it unset is the only way to keep the
  // key out.
  if (snapshot.userRanking) object["userRanking"] = detail::contributions_value(*snapshot.userRanking);
  // The five checks are independent of each other and of the mode value, so each part that is set
  // gets written. They also keep the field functions from writing null for unused modes.
  if (snapshot.free) write_free_mode_field(object, snapshot.free, lists);
  if (snapshot.solo) write_solo_mode_field(object, snapshot.solo, lists);
  if (snapshot.pk) write_pk_mode_field(object, snapshot.pk, lists);
  if (snapshot.multiPk) write_multi_pk_mode_field(object, snapshot.multiPk, lists);
  if (snapshot.sticker) write_sticker_mode_field(object, snapshot.sticker, lists);
  return object;
}

}  // namespace

Result<Json> write_runtime_snapshot(const RuntimeSnapshot& snapshot, SnapshotLists lists) {
  // Building values only fails on exhausted memory; that must not escape the
  // writer as an exception, so it comes back as the error text.
  try {
    return snapshot_object(snapshot, lists);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace zelto::engine
