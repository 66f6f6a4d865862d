/*
 * Supplies the JSON pieces that the snapshot writers share: status texts, clocks, gifts, text
 * lists and the fields that do not depend on the game mode. Functions that return Json build a
 * fresh value, while those ending in _field assign one key on an object the caller owns and
 * replace what was there. The runtime writer calls the field functions in turn on one object, and
 * the mode writers reuse the small value builders. Nothing here keeps state between calls.
 */
#include "runtime_engine/model/snapshot.hpp"

#include <cmath>

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a newly added status. A value outside the listed ones leaves the switch and is reported as
// "idle".
std::string_view runtime_snapshot_status_text(RuntimeSnapshotStatus status) {
  switch (status) {
    case RuntimeSnapshotStatus::idle:
      return "idle";
    case RuntimeSnapshotStatus::connecting:
      return "connecting";
    case RuntimeSnapshotStatus::connected:
      return "connected";
    case RuntimeSnapshotStatus::running:
      return "running";
    case RuntimeSnapshotStatus::paused:
      return "paused";
    case RuntimeSnapshotStatus::ended:
      return "ended";
    case RuntimeSnapshotStatus::error:
      return "error";
  }
  return "idle";
}

// A round has fewer states than the snapshot as a whole, with no connecting, connected or error
// text. As above, a value that matches no case reads as "idle".
std::string_view runtime_round_status_text(RuntimeRoundStatus status) {
  switch (status) {
    case RuntimeRoundStatus::idle:
      return "idle";
    case RuntimeRoundStatus::running:
      return "running";
    case RuntimeRoundStatus::paused:
      return "paused";
    case RuntimeRoundStatus::ended:
      return "ended";
  }
  return "idle";
}

// Builds a group by searching the label table for its key. The key "defender" gets labelKey
// "runtime.roundRoster.defender" and label "Defender"; a key that is not in the table is accepted
// too, but keeps an unset labelKey and an empty label.
RuntimeRoundRosterGroup make_round_roster_group(std::string key, std::vector<std::string> anchorIds) {
  struct Label {
    std::string_view key, labelKey, label;
  };
  static constexpr Label labels[] = {
      {"all", "runtime.roundRoster.thisRoundParticipation", "This Round"},
      {"active", "runtime.roundRoster.thisRoundAppearance", "Current Anchor"},
      {"defender", "runtime.roundRoster.defender", "Defender"},
      {"attacker", "runtime.roundRoster.attacker", "Attacker"},
      {"multi_pk", "runtime.roundRoster.currentOnStage", "Current On Stage"},
  };
  // The key is moved into the group here, so the loop below has to compare group.key; the
  // parameter no longer holds a usable value.
  RuntimeRoundRosterGroup group{std::move(key), std::nullopt, {}, std::move(anchorIds)};
  for (const auto& entry : labels) {
    if (group.key == entry.key) {
      group.labelKey = std::string(entry.labelKey);
      group.label = std::string(entry.label);
      break;
    }
  }
  return group;
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json write_runtime_clock_snapshot(const RuntimeClockSnapshot& clock) {
  Json object = Json::object();
  detail::put_or_null(object, "remainingSeconds", clock.remainingSeconds);
  object["syncedAt"] = clock.syncedAt;
  detail::put_or_null(object, "endsAt", clock.endsAt);
  return object;
}

Json write_runtime_target_gift(const RuntimeTargetGift& gift) {
  Json object = Json::object();
  object["giftId"] = gift.giftId;
  object["giftName"] = gift.giftName;
  detail::put_optional(object, "giftIcon", gift.giftIcon);
  return object;
}

Json write_text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  // The Json type has no reserve of its own, so the code takes a reference to the array inside it
  // and allocates once for all texts. Starting from Json::array() also makes an empty input come
  // out as [] and not as null.
  auto& items = list.get_ref<Json::array_t&>();
  items.reserve(texts.size());
  for (const auto& text : texts) items.emplace_back(text);
  return list;
}

void write_anchor_snapshots_field(Json& snapshot, const std::vector<RuntimeAnchorSnapshot>& anchors) {
  snapshot["anchors"] = detail::list_of(anchors, [](const RuntimeAnchorSnapshot& anchor) {
    Json object = Json::object();
    object["id"] = anchor.id;
    detail::put_optional(object, "tiktokId", anchor.tiktokId);
    object["name"] = anchor.name;
    detail::put_optional(object, "avatar", anchor.avatar);
    detail::put_optional(object, "exclusiveGiftId", anchor.exclusiveGiftId);
    detail::put_optional(object, "exclusiveGiftIconUrl", anchor.exclusiveGiftIconUrl);
    detail::put_optional(object, "exclusiveGiftName", anchor.exclusiveGiftName);
    object["displayOrder"] = anchor.displayOrder;
    object["score"] = anchor.score;
    object["roundScore"] = anchor.roundScore;
    object["roundCount"] = anchor.roundCount;
    object["isActive"] = anchor.isActive;
    object["isEliminated"] = anchor.isEliminated;
    detail::put_optional(object, "team", anchor.team);
    return object;
  });
}

void write_leaderboard_field(Json& snapshot, const std::vector<RuntimeLeaderboardEntry>& entries) {
  snapshot["leaderboard"] = detail::list_of(entries, [](const RuntimeLeaderboardEntry& entry) {
    Json object = Json::object();
    object["id"] = entry.id;
    object["name"] = entry.name;
    detail::put_optional(object, "avatar", entry.avatar);
    object["score"] = entry.score;
    object["rank"] = entry.rank;
    object["roundCount"] = entry.roundCount;
    object["isActive"] = entry.isActive;
    object["isEliminated"] = entry.isEliminated;
    // Zero votes leave the key out, so a reader must take a missing count as 0. An entry with 3
    // comment votes and no likes carries commentVotes but not likeVotes.
    if (entry.commentVotes != 0) object["commentVotes"] = entry.commentVotes;
    if (entry.likeVotes != 0) object["likeVotes"] = entry.likeVotes;
    return object;
  });
}

void write_round_roster_field(Json& snapshot, const RuntimeRoundRoster& roster) {
  Json object = Json::object();
  object["participatingAnchorIds"] = write_text_list(roster.participatingAnchorIds);
  object["waitingAnchorIds"] = write_text_list(roster.waitingAnchorIds);
  object["groups"] = detail::list_of(roster.groups, [](const RuntimeRoundRosterGroup& group) {
    Json item = Json::object();
    item["key"] = group.key;
    detail::put_optional(item, "labelKey", group.labelKey);
    // The label is written even when it is empty, which happens for a group whose key had no entry
    // in the label table.
    item["label"] = group.label;
    item["anchorIds"] = write_text_list(group.anchorIds);
    return item;
  });
  // The finished object is moved into the snapshot, which avoids a deep copy of the id lists and
  // groups.
  snapshot["roundRoster"] = std::move(object);
}

void write_round_clock_field(Json& snapshot, const RuntimeClockSnapshot& clock) {
  snapshot["roundClock"] = write_runtime_clock_snapshot(clock);
}

// Writes the detail's fields directly into the caller's object instead of nesting them under a
// key. The sticker gift writer calls this first and then assigns its own keys, so its values win
// if a name occurs twice.
void write_flattened_gift_detail(Json& object, const RuntimeGiftDetail& detail) { json::write_into(detail, object); }

}  // namespace zelto::engine
