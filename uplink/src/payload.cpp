/*
 * Reduces room snapshots and events to what the uplink sends, logs or needs to keep. The strip
 * functions work on a copy and remove detail lists from it, the shape function builds a flat
 * object with a fixed set of keys, and the context function keeps the few values from which that
 * flat object can be built again. Input that is not an object is tolerated throughout. The inputs
 * are const and stay unchanged.
 */
#include "uplink/payload.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

namespace zelto::uplink {

using Json = nlohmann::json;

namespace {

// Returns a pointer into object, or null when the member is missing or is not an object. Callers
// rely on that, since erasing by key from another kind of JSON value throws.
Json* object_member(Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Accepts any JSON value and returns null for one that is not an object, so lookups can be
// chained. A member that exists with the value null still gives a pointer.
const Json* find_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Cuts an array member to its first three elements.
void cut_to_three(Json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_array() && it->size() > 3) it->erase(it->begin() + 3, it->end());
}

// Erasing a key that is absent does nothing, so the lists may name members that a given snapshot
// lacks.
void erase_keys(Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) object.erase(key);
}

}  // namespace

// Each mode's part is handled if present. Supporter lists are shortened instead of removed: five
// entries become the first three. Members not named here pass through unchanged.
Json strip_snapshot_detail_lists(const Json& snapshot) {
  Json copy = snapshot;
  if (!copy.is_object()) return copy;
  if (Json* pk = object_member(copy, "pk")) {
    erase_keys(*pk, {"defenderGiftDetails", "attackerGiftDetails", "currentUnassignedGiftDetails", "roundRecords"});
    if (Json* revive = object_member(*pk, "revive")) erase_keys(*revive, {"giftDetails", "userContributions"});
    cut_to_three(*pk, "defenderTopSupporters");
    cut_to_three(*pk, "attackerTopSupporters");
  }
  if (Json* multi = object_member(copy, "multiPk")) {
    erase_keys(*multi, {"currentUnassignedGiftDetails", "currentUserContributions", "roundRecords"});
    // Elements of positions that are not objects are kept as they are.
    if (auto it = multi->find("positions"); it != multi->end() && it->is_array())
      for (Json& position : *it)
        if (position.is_object()) {
          position.erase("giftDetails");
          cut_to_three(position, "topSupporters");
        }
  }
  if (Json* sticker = object_member(copy, "sticker"))
    erase_keys(*sticker, {"currentGiftDetails", "currentRoundGiftDetails", "currentUserContributions",
                          "currentRoundUserContributions", "roundRecords"});
  if (Json* free = object_member(copy, "free"))
    erase_keys(*free, {"currentRoundGiftDetails", "currentRoundContributions", "roundRecords"});
  if (Json* solo = object_member(copy, "solo")) erase_keys(*solo, {"currentRoundGiftDetails"});
  return copy;
}

// The copying counterpart of the trimming that uplink_queue_event does in place on an event it
// owns.
Json strip_event_detail_lists(const Json& event) {
  Json copy = event;
  if (Json* revive = copy.is_object() ? object_member(copy, "revive") : nullptr)
    erase_keys(*revive, {"giftDetails", "userContributions"});
  return copy;
}

// All twelve keys are present in the result, with null where the snapshot has no value.
// {"free":{"currentRoundScore":5}} gives currentRoundScore 5 and eleven nulls.
Json shape_uplink_state_payload(const Json& snapshot) {
  struct Source {
    const char* key;
    const char* outer;  // nullptr: a top-level value
    const char* inner;
  };
  static constexpr std::array<Source, 12> kSources = {{
      {"activeAnchorId", "activeAnchorId", nullptr},
      {"configId", "configId", nullptr},
      {"countdown", "countdown", nullptr},
      {"currentRound", "currentRound", nullptr},
      {"currentRoundScore", "free", "currentRoundScore"},
      {"mode", "mode", nullptr},
      {"roomId", "roomId", nullptr},
      {"roundClockRemainingSeconds", "roundClock", "remainingSeconds"},
      {"roundClockSyncedAt", "roundClock", "syncedAt"},
      {"roundStatus", "roundStatus", nullptr},
      {"sessionId", "sessionId", nullptr},
      {"status", "status", nullptr},
  }};
  Json out = Json::object();
  for (const auto& source : kSources) {
    // For a nested source the first lookup yields the parent, and the second gives null if that
    // parent is not an object.
    const Json* value = find_member(snapshot, source.outer);
    if (value && source.inner) value = find_member(*value, source.inner);
    out[source.key] = value ? *value : Json();
  }
  return out;
}

// Keeps exactly the values shape_uplink_state_payload reads, in their original nesting, so shaping
// this result equals shaping the full snapshot. Missing values are left out instead of being set
// to null. A value read there must be added here too.
Json uplink_event_context(const Json& snapshot) {
  // Every other value reads as null either way.
  if (!snapshot.is_object()) return Json();
  Json out = Json::object();
  for (const char* key : {"activeAnchorId", "configId", "countdown", "currentRound", "mode", "roomId", "roundStatus",
                          "sessionId", "status"})
    if (const Json* value = find_member(snapshot, key)) out[key] = *value;
  // A nested value is looked up only inside an object.
  const auto nested = [&](const char* outer, std::initializer_list<const char*> inner) {
    const Json* part = find_member(snapshot, outer);
    // Leaving the part out is enough, because the shape function reads null for it either way.
    if (part == nullptr || !part->is_object()) return;
    Json kept = Json::object();
    for (const char* key : inner)
      if (const Json* value = find_member(*part, key)) kept[key] = *value;
    out[outer] = std::move(kept);
  };
  nested("free", {"currentRoundScore"});
  nested("roundClock", {"remainingSeconds", "syncedAt"});
  return out;
}

}  // namespace zelto::uplink
