#include "runtime_engine/manager.hpp"

// The gift job: the configured mode scores the gift; outside a round the
// manager aggregates it itself and reports every finished gift with the
// session context of the moment it was seen.

namespace zelto::engine {
namespace {

bool pk_revive_under_way(const RuntimeSnapshot& snapshot) {
  if (!snapshot.pk || !snapshot.pk->revive) return false;
  const auto& phase = snapshot.pk->revive->phase;
  return phase == "running" || phase == "paused";
}

bool has_anchor(const RuntimeSnapshot& snapshot, const std::string& id) {
  for (const auto& anchor : snapshot.anchors) {
    if (anchor.id == id) return true;
  }
  return false;
}

// Free and solo score a round's gift only for an active anchor of the roster
// (and with their round view). When they cannot, the manager books the gift
// as it does outside a round rather than let it vanish.
bool mode_books_round_gifts(const RuntimeMode& mode, const RuntimeSnapshot& snapshot) {
  const auto kind = mode.game_mode();
  if (kind != GameMode::free && kind != GameMode::solo) return true;
  if (!snapshot.free || (kind == GameMode::solo && !snapshot.solo)) return false;
  return snapshot.activeAnchorId && has_anchor(snapshot, *snapshot.activeAnchorId);
}

}  // namespace

std::optional<RuntimeStep> apply_gift_to_runtime(RuntimeMode& mode, const LiveGiftEvent& gift, std::int64_t now) {
  auto* state = mode.state();
  if (!state) return std::nullopt;
  return state->apply_gift(gift, now);
}

GiftContext capture_gift_context(const RuntimeSnapshot& snapshot) {
  return GiftContext{snapshot.sessionId.value_or(std::string()), snapshot.configId, snapshot.roundStatus,
                     snapshot.roomTiktokId};
}

std::optional<RuntimeEvent> finalize_gift_event(RuntimeManager& manager, const FinishedGift& finished,
                                                const std::optional<std::string>& key, const RuntimeSnapshot& snapshot) {
  if (finished.count <= 0 && finished.score <= 0) {
    if (key) manager.gift_contexts.erase(*key);
    return std::nullopt;
  }
  GiftContext* stored = key ? manager.gift_contexts.find(*key) : nullptr;
  GiftContext context = stored ? std::move(*stored) : capture_gift_context(snapshot);
  if (stored) manager.gift_contexts.erase(*key);

  if (context.sessionId.empty() || !snapshot.sessionId || *snapshot.sessionId != context.sessionId) return std::nullopt;

  GiftEventBinding binding;
  binding.scoreOverride = 0;
  binding.giftCategory = "NORMAL_GIFT";
  binding.bindType = "NONE";
  RuntimeEvent event = build_gift_received_event(finished, binding);
  insert_optional_event_text(event, "presetId", context.presetId);
  event["roundStatus"] =
      context.roundStatus ? RuntimeEvent(runtime_round_status_text(*context.roundStatus)) : RuntimeEvent(nullptr);
  insert_optional_event_text(event, "tiktokId", context.roomTiktokId);
  return event;
}

std::vector<RuntimeEvent> flush_due_gift_events(RuntimeManager& manager, std::int64_t now,
                                                const RuntimeSnapshot& snapshot) {
  std::vector<RuntimeEvent> events;
  if (!snapshot.sessionId) return events;
  for (const auto& finished : flush_stale_pending_gifts(manager.round_gifts.pendingGifts, now)) {
    if (auto event = finalize_gift_event(manager, finished, finished.key, snapshot)) {
      events.push_back(std::move(*event));
    }
  }
  return events;
}

RuntimeJobOutput run_gift_event_job(RuntimeManager& manager, std::int64_t now, const LiveGiftEvent& gift) {
  std::optional<RuntimeJobOutput> modeOutput;
  if (manager.mode.is_configured()) {
    detach_answered_snapshot(manager);
    std::optional<std::string> room;
    if (const RuntimeSnapshot* last = manager.last_snapshot.peek()) room = last->roomTiktokId;
    if (auto step = apply_gift_to_runtime(manager.mode, fill_gift_room_id(gift, room), now)) {
      modeOutput = finish_runtime_step(manager, std::move(*step));
    } else {
      keep_last_snapshot(manager);
    }
  }

  std::vector<RuntimeEvent> events;
  // Read after the mode step, so a snapshot it just stored counts; read in
  // place, since the steps below touch neither the mode nor the last snapshot.
  if (const RuntimeSnapshot* snapshot = manager.last_snapshot.peek(); snapshot && snapshot->sessionId) {
    events = flush_due_gift_events(manager, now, *snapshot);
    const bool modeTakesIt = running_or_paused(*snapshot) && mode_books_round_gifts(manager.mode, *snapshot);
    if (!modeTakesIt && !pk_revive_under_way(*snapshot)) {
      auto result = track_combo_high_water(manager.round_gifts, fill_gift_room_id(gift, snapshot->roomTiktokId), now,
                                           manager.combo_high_water);
      if (result) {
        if (!result->finished && result->key) {
          manager.gift_contexts.insert_or_assign(*result->key, capture_gift_context(*snapshot));
        }
        if (result->finished) {
          if (auto event = finalize_gift_event(manager, *result->finished, result->key, *snapshot)) {
            events.push_back(std::move(*event));
          }
        }
      }
    }
  }

  if (!modeOutput) {
    RuntimeJobOutput output;
    output.events = std::move(events);
    return output;
  }
  for (auto& event : events) modeOutput->events.push_back(std::move(event));
  return std::move(*modeOutput);
}

}  // namespace zelto::engine
