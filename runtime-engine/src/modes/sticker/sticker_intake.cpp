/*
 * Feeds live gifts, likes and comments into the sticker mode's state and returns the resulting
 * step, or nullopt when there is nothing to publish. A gift is checked against the seen message
 * keys, reduced to the units not yet counted and given a binding before it reaches tallies,
 * records, details and events. Combo progress is carried between messages by pending_gifts and the
 * high-water table, while gift_records.index points at combo records by position. Likes need an
 * anchor already stored for the viewer; comments pick theirs by keyword, and both add to the same
 * vote tallies.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <cmath>
#include <exception>

#include "core/json/loose_numbers.hpp"
#include "core/json/access.hpp"
#include "core/log/log.hpp"
#include "sticker_rules.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using loose::sat_add;
using loose::sat_mul;

constexpr std::string_view kLogTarget = "runtime_engine::sticker";

// A count: number or trimmed numeric text, halves up, saturated, at least 0.
std::optional<std::int64_t> usable_count(const Json& value) {
  auto number = loose::number_of(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return std::max<std::int64_t>(loose::saturate_i64(loose::round_half_up(*number)), 0);
}
// Turns an unusable value into 0; usable_count keeps the two apart so that a caller can fall back
// to another field.
std::int64_t count_of(const Json& value) { return usable_count(value).value_or(0); }

// The first non-null field decides alone: if timestamp is unreadable or 0 the result is now, even
// when timestamp2 holds a good value. Negative times become 0.
std::int64_t message_time(const LiveGiftEvent& gift, std::int64_t now) {
  for (const Json* candidate : {&gift.timestamp, &gift.timestamp2, &gift.timestamp3}) {
    if (candidate->is_null()) continue;
    auto number = loose::number_of(*candidate);
    if (!number || !std::isfinite(*number) || *number == 0) return now;
    return std::max<std::int64_t>(loose::floor_i64(*number), 0);
  }
  return now;
}

// When a combo update unwinds half-way the marks can no longer be trusted.
struct HighWaterGuard {
  ComboHighWater& marks;
  // Remembering the count at construction lets the destructor tell a new exception from one that
  // was already unwinding, so an ordinary early return leaves the marks usable.
  int exceptions = std::uncaught_exceptions();
  ~HighWaterGuard() {
    if (std::uncaught_exceptions() > exceptions) marks.failed = true;
  }
};

// Both quantity and displayQuantity carry the units added by this message, not the combo's running
// total. The binding is not copied; apply_gift sets it on the surrounding StickerGiftDetail.
RuntimeGiftDetail published_detail(const StickerWorkingDetail& w) {
  RuntimeGiftDetail d;
  d.messageId = w.messageId;
  d.messageTimestamp = w.messageTimestamp;
  d.userId = w.userId;
  d.senderTiktokId = w.senderTiktokId;
  d.userName = w.userName;
  d.userAvatar = w.userAvatar;
  d.level = w.level;
  d.giftId = w.giftId;
  d.giftName = w.giftName;
  d.giftIcon = w.giftIcon;
  d.quantity = w.quantity;
  d.unitPrice = w.unitPrice;
  d.totalPrice = w.totalPrice;
  d.displayQuantity = w.quantity;
  d.isCombo = w.isCombo;
  d.groupId = w.groupId;
  d.sendType = w.sendType;
  d.repeatCount = w.repeatCount;
  d.repeatEnd = w.repeatEnd;
  d.pending = w.pending;
  d.logId = w.logId;
  d.msgId = w.msgId;
  if (!w.tiktokRoomId.empty()) d.tiktokRoomId = w.tiktokRoomId;
  d.comboKey = w.comboKey;
  return d;
}

// Needs the binding already written to the detail, because an absent bindType would count as
// bound. Three units at price 10 give a totalCost of 30, and a scoreDelta of 30 when bound or 0
// when bindType is "none".
RuntimeEvent score_delta_event(const StickerWorkingDetail& w) {
  RuntimeEvent event = make_runtime_event("GIFT_SCORE_DELTA");
  insert_optional_event_text(event, "anchorId", w.anchorId);
  insert_optional_event_text(event, "anchorName", w.anchorName);
  event["userId"] = w.userId;
  event["userName"] = w.userName;
  insert_optional_event_text(event, "userAvatar", w.userAvatar);
  event["giftId"] = w.giftId;
  event["giftName"] = w.giftName;
  insert_optional_event_text(event, "giftIcon", w.giftIcon);
  event["messageId"] = w.messageId;
  event["messageTimestamp"] = w.messageTimestamp;
  event["giftQuantity"] = w.quantity;
  event["quantity"] = w.quantity;
  event["unitPrice"] = w.unitPrice;
  event["diamondCost"] = w.unitPrice;
  event["totalCost"] = w.totalPrice;
  event["scoreDelta"] = w.bindType == "none" ? 0 : w.totalPrice;
  event["repeatEnd"] = w.repeatEnd;
  event["repeatCount"] = w.repeatCount;
  event["isCombo"] = w.isCombo;
  if (w.sendType) event["sendType"] = *w.sendType;
  insert_optional_event_text(event, "groupId", w.groupId);
  insert_optional_event_text(event, "logId", w.logId);
  insert_optional_event_text(event, "msgId", w.msgId);
  event["sentAt"] = w.messageTimestamp;
  if (!w.tiktokRoomId.empty()) event["tiktokRoomId"] = w.tiktokRoomId;
  const std::string source = w.sourceType.value_or("");
  event["giftCategory"] = source == "anchor_exclusive" ? "TARGET_GIFT" : source == "gameplay" ? "GAMEPLAY_GIFT"
                                                                                             : "NORMAL_GIFT";
  // Manual and single bindings are also reported as AUTO; the event only separates bound from
  // unbound.
  event["bindType"] = w.bindType == "none" ? "NONE" : "AUTO";
  return event;
}

// Any unknown type becomes "none", so records hold one of four values and comparisons with them
// stay exact.
std::string normalized_bind_type(const std::string& type) {
  return (type == "auto" || type == "manual" || type == "single") ? type : "none";
}
std::string normalized_source_type(const std::string& type) {
  return (type == "gameplay" || type == "anchor_exclusive") ? type : "unassigned";
}

}  // namespace

// Removes the oldest block once the limit is exceeded and keeps the index in step with it.
// Positions held elsewhere are stale after this call.
void trim_gift_records(StickerGiftRecords& records) {
  if (records.records.size() <= kStickerGiftRecordLimit) return;
  records.records.erase(records.records.begin(), records.records.begin() + kStickerGiftRecordTrim);
  // Drop the positions of the removed block first, then shift the rest: the
  // other order would also lose the records that sat at 5000..9999.
  for (auto it = records.index.begin(); it != records.index.end();) {
    auto& positions = it->value;
    std::erase_if(positions, [](std::size_t p) { return p < kStickerGiftRecordTrim; });
    // With a block of 5000, a record that sat at 5003 is now at 3.
    for (auto& p : positions) p -= kStickerGiftRecordTrim;
    it = positions.empty() ? records.index.erase(it) : std::next(it);
  }
}

// A nullopt result does not mean that nothing changed: the message key may have been stored and
// the combo marks moved. Later messages depend on both.
std::optional<RuntimeStep> StickerModeState::apply_gift(const LiveGiftEvent& gift, std::int64_t now) {
  auto& snap = mode_snapshot;
  if (!running_or_paused(snap)) return std::nullopt;
  // Without usable marks a repeated combo count could not be told from a new one, so gifts of all
  // kinds stop here.
  if (!high_water || high_water->failed) return std::nullopt;

  // These outlive the inner block, which limits the guard to the counting part: an exception
  // thrown later, while binding or recording, does not mark the high-water table as failed.
  StickerWorkingDetail w;
  std::optional<std::string> comboKey;
  bool final = false;
  {
    ComboHighWater& marks = *high_water;
    HighWaterGuard guard{marks};

    // Only finalized entries expire here. The high-water table still remembers their count, so a
    // late message is not counted again from zero.
    pending_gifts.erase_if([now](const auto& entry) {
      return entry.value.finalized && now - entry.value.updatedAt > kComboIdleTimeoutMs;
    });

    // A message with neither id skips duplicate detection altogether.
    std::optional<std::string> messageKey = loose::trimmed_or_absent(gift.msgId);
    if (!messageKey) messageKey = loose::trimmed_or_absent(gift.messageId);
    if (messageKey) {
      std::size_t removed = 0;
      // Expired keys are dropped from the front until a young one is met, which relies on the map
      // keeping insertion order. The time is stored even if the batch ran out, so leftovers wait
      // for the next interval or the size check.
      if (now - seen_message_keys_pruned_at >= kSeenPruneIntervalMs) {
        while (removed < kSeenPruneBatch && !seen_message_keys.empty() &&
               now - seen_message_keys.begin()->value > kSeenMessageLifetimeMs) {
          seen_message_keys.erase(seen_message_keys.begin());
          ++removed;
        }
        seen_message_keys_pruned_at = now;
      }
      // Runs on every message that has a key but shares the removed budget with the loop above, so
      // one message never pays for more than kSeenPruneBatch removals.
      while (seen_message_keys.size() > kSeenMessagesLimit && removed < kSeenPruneBatch) {
        seen_message_keys.erase(seen_message_keys.begin());
        ++removed;
      }
      if (seen_message_keys.contains(*messageKey)) return std::nullopt;
      // Stored before the gift is validated, so a repeat of a message that is rejected further
      // down is dropped as well.
      seen_message_keys.insert_or_assign(*messageKey, now);
    }

    if (auto id = loose::trimmed_or_absent(gift.userId)) {
      w.userId = *id;
    } else if (auto sender = loose::trimmed_or_absent(gift.uniqueId)) {
      w.userId = *sender;
    } else {
      // Built from the message id, so anonymous gifts with different ids do not merge into one
      // viewer.
      w.userId = "anonymous-" + gift.messageId.value_or("");
    }
    for (const auto* candidate : {&gift.displayName, &gift.nickname, &gift.uniqueId, &gift.userId}) {
      if (auto name = loose::trimmed_or_absent(*candidate)) {
        w.userName = *name;
        break;
      }
    }
    w.senderTiktokId = loose::trimmed_or_absent(gift.uniqueId);
    w.userAvatar = gift.avatar;
    w.level = gift.level;
    w.giftId = loose::trimmed_or_absent(gift.giftId).value_or("unknown-gift");
    w.giftName = loose::trimmed_or_absent(gift.giftName).value_or(w.giftId);
    w.giftIcon = gift.giftIcon;
    w.groupId = loose::trimmed_or_absent(gift.groupId);
    w.tiktokRoomId = loose::trimmed_or_absent(gift.roomId).value_or("");
    w.logId = gift.logId;
    w.msgId = gift.msgId;
    // This is the trimmed key used for duplicate detection, whereas msgId above keeps the raw
    // text.
    w.messageId = messageKey.value_or("");
    w.messageTimestamp = message_time(gift, now);
    w.unitPrice = count_of(gift.unitPrice);
    // A readable repeatCount of 0 stays 0 here; quantity is used only when repeatCount is
    // unusable.
    w.repeatCount = usable_count(gift.repeatCount).value_or(count_of(gift.quantity));
    w.isCombo = loose::truthy(gift.isCombo);
    // Published as a flag only; whether a combo closes is decided by sendType below.
    w.repeatEnd = json::i64_of(gift.repeatEnd) == std::int64_t{1};
    if (!gift.sendType.is_null()) {
      auto number = loose::number_of(gift.sendType);
      // Unreadable text becomes 0, and a missing sendType is also read as 0 later, so in both
      // cases a combo message closes its combo.
      w.sendType = number && !std::isnan(*number) ? loose::floor_i64(*number) : 0;
    }
    if (w.isCombo && w.groupId) {
      comboKey = w.tiktokRoomId + ":" + w.userId + ":" + w.giftId + ":" + *w.groupId;
      w.comboKey = comboKey;
    }

    if (!w.isCombo) {
      // Here a repeatCount of 0 falls back to quantity: 0 with quantity 2 at price 5 gives 2 units
      // and a total of 10. If both are 0 the gift is dropped.
      const std::int64_t count = w.repeatCount != 0 ? w.repeatCount : count_of(gift.quantity);
      if (count == 0) return std::nullopt;
      final = true;
      w.quantity = count;
      w.totalPrice = sat_mul(count, w.unitPrice);
      w.accumulatedQuantity = count;
      w.accumulatedTotal = w.totalPrice;
    } else {
      // With an empty room or no group, separate combos could not be kept apart by the key.
      if (w.tiktokRoomId.empty() || !w.groupId) {
        ZLOG_DEBUG(kLogTarget, "combo gift without room or group id not counted", log::kv("giftId", w.giftId),
                   log::kv("userId", w.userId), log::kv("messageId", w.messageId));
        return std::nullopt;
      }
      PendingStickerGift* entry = pending_gifts.find(*comboKey);
      const ComboHighWaterEntry* mark = marks.table.find(*comboKey);
      // Combo messages carry a cumulative count, so only the part above the highest count seen is
      // new. After 3, a message with 5 adds 2 units; a late one with 4 has delta -1, adds 0 and
      // leaves the mark at 5. Using the mark as well as the entry keeps this true after the entry
      // is pruned.
      const std::int64_t base = std::max(entry ? entry->counted : 0, mark ? mark->highWater : 0);
      const std::int64_t delta = loose::sat_sub(w.repeatCount, base);
      const std::int64_t high = std::max(base, w.repeatCount);
      const std::int64_t increment = std::max<std::int64_t>(delta, 0);
      // A closed combo that repeats an old count only has its times refreshed, which delays its
      // expiry and avoids a second announcement.
      if (delta <= 0 && entry && entry->finalized) {
        entry->updatedAt = now;
        marks.table.insert_or_assign(*comboKey, ComboHighWaterEntry{high, now});
        return std::nullopt;
      }
      // A combo that grows after closing starts a new accumulation: closed at 5 and then reporting
      // 8, it gathers 3 units, not 8, because the first 5 were already announced.
      const bool restart = !entry || entry->finalized;
      const std::int64_t addedTotal = sat_mul(increment, w.unitPrice);
      const std::int64_t quantity = restart ? increment : sat_add(entry->quantity, increment);
      const std::int64_t total = restart ? addedTotal : sat_add(entry->total, addedTotal);
      const std::int64_t sendType = w.sendType.value_or(0);
      // Any other value, including an absent one, closes the combo.
      const bool continues = sendType == 1 || sendType == 2 || sendType == 4;
      w.quantity = increment;
      w.totalPrice = addedTotal;
      w.pending = continues;
      // The assignment carried by an earlier message of the combo.
      if (entry && !restart) {
        w.anchorId = entry->detail.anchorId;
        w.anchorName = entry->detail.anchorName;
        w.bindType = entry->detail.bindType;
        w.sourceType = entry->detail.sourceType;
      }
      // Replaces the stored entry, so everything needed from the old one has to be read before
      // this line.
      pending_gifts.insert_or_assign(*comboKey, PendingStickerGift{w, high, quantity, total, now, !continues});
      marks.table.insert_or_assign(*comboKey, ComboHighWaterEntry{high, now});
      // A continuing message without new units ends here. A closing one goes on even with 0 units,
      // because it still has to announce the accumulated gift and close the records.
      if (continues && delta < 1) return std::nullopt;
      final = !continues;
      if (final) {
        w.accumulatedQuantity = quantity;
        w.accumulatedTotal = total;
      }
    }
  }

  // The binding.
  const auto carried = std::make_optional(std::make_tuple(w.anchorId, w.anchorName, w.bindType, w.sourceType));
  const StickerGameplayGiftConfig* gameplay = nullptr;
  for (const auto& candidate : config.gameplayGifts) {
    if (candidate.giftId == w.giftId) {
      gameplay = &candidate;
      break;
    }
  }
  std::string bindType = "none";
  std::string sourceType = gameplay ? "gameplay" : "unassigned";
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
  const auto& board = board_anchor_set();
  const RuntimeAnchorSnapshot* exclusive = nullptr;
  // The first anchor with this gift decides; if it is not on the board, later anchors are not
  // tried and the gift is handled as a non-exclusive one.
  for (const auto& anchor : snap.anchors) {
    if (anchor.exclusiveGiftId == w.giftId) {
      exclusive = &anchor;
      break;
    }
  }
  if (exclusive && board.count(exclusive->id)) {
    bindType = "auto";
    sourceType = "anchor_exclusive";
    anchorId = exclusive->id;
    anchorName = exclusive->name;
    // A closing message with 0 new units must not extend the effect or rewrite the viewer's
    // binding.
    if (w.quantity >= 1) {
      if (config.decays()) {
        StickerDecayEffect& effect =
            decay_effects.try_emplace_with(exclusive->id, [] { return StickerDecayEffect{}; }).first->value;
        // An effect that ends exactly now counts as over. With a decayDuration of 30, a gift at
        // 10000 sets the end to 40000; one at 35000 adds to the effect and moves the end to 65000,
        // while a second gift arriving only at 40000 would start again from zero.
        if (!(effect.expires_at && *effect.expires_at > now)) {
          effect.quantity = 0;
          effect.score = 0;
        }
        effect.expires_at = sat_add(now, sat_mul(config.decayDuration, 1000));
        effect.last_triggered_at = now;
        effect.quantity = sat_add(effect.quantity, w.quantity);
        effect.score = sat_add(effect.score, w.totalPrice);
      }
      if (config.exclusiveGiftAutoBindEnabled) {
        // Overwrites whatever binding the viewer had, including a manual one made through
        // assign_sticker_gift.
        user_bindings.insert_or_assign(w.userId, StickerUserBinding{exclusive->id, "auto"});
      }
      if (config.interactiveVote.enabled && !auto_paused_at_zero) {
        // This is the entry apply_like reads to find the anchor for the viewer's likes.
        vote_tallies.viewerAnchors[w.userId] = exclusive->id;
      }
    }
  } else if (!gameplay && !loose::truthy(sticker_rules::bindings_suspended_value(snap.config))) {
    // The viewer's standing binding serves neither gameplay gifts nor times when bindings are
    // suspended.
    if (auto binding = user_bindings.find_entry(w.userId); binding != user_bindings.end()) {
      if (board.count(binding->value.anchorId)) {
        anchorId = binding->value.anchorId;
        anchorName = find_anchor_name(snap.anchors, binding->value.anchorId);
        bindType = binding->value.bindType;
      } else {
        // Deleted, not just skipped: the viewer does not get the binding back if the anchor
        // returns to the board.
        user_bindings.erase(binding);
      }
    }
  }
  // With no new units there is nothing to bind, so the message keeps the combo's earlier
  // assignment even if the viewer's binding has changed since.
  if (w.isCombo && w.quantity < 1 && std::get<2>(*carried)) {
    anchorId = std::get<0>(*carried);
    anchorName = std::get<1>(*carried);
    bindType = *std::get<2>(*carried);
    sourceType = std::get<3>(*carried).value_or("unassigned");
  }
  w.anchorId = anchorId;
  w.anchorName = anchorName;
  w.bindType = bindType;
  w.sourceType = sourceType;
  PendingStickerGift* pendingEntry = comboKey ? pending_gifts.find(*comboKey) : nullptr;
  // Written back so that the next message of the combo can carry this assignment over.
  if (pendingEntry) {
    pendingEntry->detail.anchorId = anchorId;
    pendingEntry->detail.anchorName = anchorName;
    pendingEntry->detail.bindType = bindType;
    pendingEntry->detail.sourceType = sourceType;
  }

  StickerGiftDetail detail;
  detail.detail = published_detail(w);
  detail.bindType = bindType;
  detail.sourceType = sourceType;
  detail.anchorId = anchorId;
  detail.anchorName = anchorName;
  if (gameplay) {
    detail.gameplayGiftId = gameplay->giftId;
    detail.gameplayGiftName = gameplay->displayName.empty() ? gameplay->giftName : gameplay->displayName;
  }

  // The combo's first record, named by the aggregate, before this message
  // closes the combo's records.
  std::optional<StickerComboAggregate> aggregate;
  if (comboKey && pendingEntry) {
    // Holds the combo's running totals, while the detail holds this message's share: after 3 units
    // and then 2 more, the aggregate says 5 and the detail 2.
    aggregate = StickerComboAggregate{std::nullopt, pendingEntry->quantity, pendingEntry->total};
    if (const auto* positions = gift_records.index.find(*comboKey); positions && !positions->empty()) {
      aggregate->messageId = gift_records.records[positions->front()].messageId;
    }
  }

  if (w.quantity >= 1) {
    add_sticker_gift_totals(session_tallies, detail, w.senderTiktokId, now);
    add_sticker_gift_totals(round_tallies, detail, w.senderTiktokId, now);
    mark_user_changed(w.userId);
    auto known = known_gifts.try_emplace_with(w.giftId, [&] { return std::make_pair(w.giftName, w.giftIcon); });
    if (!known.second) {
      auto& [name, icon] = known.first->value;
      if (name != w.giftName) name = w.giftName;
      // A message without an icon keeps the one already known.
      if (w.giftIcon && icon != w.giftIcon) icon = w.giftIcon;
    }

    const std::string recordBind = normalized_bind_type(bindType);
    const std::string recordSource = normalized_source_type(sourceType);
    std::optional<std::uint32_t> recordId;
    bool merged = false;
    if (comboKey) {
      if (auto* positions = gift_records.index.find(*comboKey); positions && !positions->empty()) {
        StickerGiftRecord& last = gift_records.records[positions->back()];
        // Units join the combo's last record only while the binding is unchanged. If 3 units went
        // to A and the next 2 go to B, a second record is added under the same recordId, which is
        // how find_sticker_gift_records later finds both.
        if (last.anchorId == anchorId && last.bindType == recordBind && last.sourceType == recordSource) {
          last.quantity = sat_add(last.quantity, w.quantity);
          last.total = sat_add(last.total, w.totalPrice);
          merged = true;
        } else {
          recordId = last.recordId;
        }
      }
    }
    if (!merged) {
      if (!recordId) recordId = gift_records.nextId++;
      StickerGiftRecord record;
      record.recordId = *recordId;
      record.messageId = w.messageId;
      record.userId = w.userId;
      record.giftId = w.giftId;
      if (w.isCombo) record.groupId = w.groupId;
      record.bindType = recordBind;
      record.sourceType = recordSource;
      record.anchorId = anchorId;
      record.quantity = w.quantity;
      record.total = w.totalPrice;
      record.finished = !w.pending;
      gift_records.records.push_back(std::move(record));
      // Only records of an open combo are indexed. The position is taken right after the push and
      // before the trim, which shifts indexed positions if it removes a block.
      if (w.pending && comboKey) {
        gift_records.index.try_emplace_with(*comboKey, [] { return std::vector<std::size_t>{}; })
            .first->value.push_back(gift_records.records.size() - 1);
      }
      trim_gift_records(gift_records);
    }
  }

  // Runs for 0 units too, so a closing message still updates the detail with the combo's
  // aggregate.
  upsert_sticker_gift_detail(session_gift_details(), detail, aggregate);
  upsert_sticker_gift_detail(round_gift_details(), detail, aggregate);

  std::vector<RuntimeEvent> events;
  if (w.quantity >= 1) {
    // Depends on the gift being a configured gameplay gift, not on its source type, so a gift that
    // is also an anchor's exclusive one starts the effect too. The new effect replaces the active
    // one.
    if (gameplay && gameplay->durationSeconds >= 1) {
      StickerGameplayEffect effect;
      effect.giftId = gameplay->giftId;
      effect.gameplayGiftId = gameplay->giftId;
      effect.giftName = gameplay->giftName;
      effect.displayName = gameplay->displayName.empty() ? gameplay->giftName : gameplay->displayName;
      effect.effectImageUrl = gameplay->effectImageUrl;
      if (gameplay->effectId >= 1) effect.effectId = gameplay->effectId;
      effect.durationSeconds = gameplay->durationSeconds;
      effect.startedAt = now;
      effect.expiresAt = effect.endsAt = sat_add(now, sat_mul(gameplay->durationSeconds, 1000));
      gameplay_effect_ends.insert_or_assign(gameplay->giftId, effect.endsAt);
      active_gameplay_effect = std::move(effect);
    }
    events.push_back(score_delta_event(w));
  }
  if (final) {
    const std::int64_t quantity = w.accumulatedQuantity.value_or(w.quantity);
    const std::int64_t total = w.accumulatedTotal.value_or(w.totalPrice);
    // A closing message of a combo that has nothing accumulated (its earlier
    // entry already pruned) announces no empty gift.
    if (quantity > 0) {
      events.push_back(build_sticker_gift_received_event(snap.currentRound, w, final && w.isCombo ? "send_type"
                                                                                                   : "non_combo",
                                                         quantity, total));
    }
    // Comes after the recording step, so units brought by the closing message are already in the
    // records.
    close_sticker_gift_records(gift_records, comboKey, w.messageId);
  }
  return finish_sticker_step(std::move(events), now);
}

// Creates the anchor's tally on its first vote and raises the session and round counters together,
// saturating instead of overflowing.
void StickerModeState::apply_sticker_interaction_votes(std::string_view anchorId, bool comment, std::int64_t votes) {
  for (StickerTallies* tallies : {&session_tallies, &round_tallies}) {
    auto& tally = tallies->anchors.try_emplace_with(anchorId, [] { return StickerAnchorTally{}; }).first->value;
    auto& counter = comment ? tally.comment_votes : tally.like_votes;
    counter = sat_add(counter, votes);
  }
}

std::optional<RuntimeStep> StickerModeState::apply_like(const LiveLikeEvent& like, std::int64_t now) {
  const auto& vote = config.interactiveVote;
  if (!running_or_paused(mode_snapshot) || !vote.enabled || auto_paused_at_zero || !vote.likeEnabled) {
    return std::nullopt;
  }
  const auto viewer = vote_viewer_id(like);
  if (!viewer) return std::nullopt;
  // Likes name no anchor themselves, so a viewer without a stored choice, or whose anchor has left
  // the board, is ignored.
  auto chosen = vote_tallies.viewerAnchors.find(*viewer);
  if (chosen == vote_tallies.viewerAnchors.end() || !board_anchor_set().count(chosen->second)) return std::nullopt;
  // A copy, because vote_tallies is passed on to the counting call and a reference into it might
  // not survive a change there.
  const std::string anchorId = chosen->second;
  const VoteCount counted = count_like_votes(vote_tallies, vote.likesPerVote, *viewer, like.msgId.value_or(""),
                                             anchorId, read_like_count(like.count), now);
  if (counted.votes <= 0 && !counted.completed) return std::nullopt;
  std::vector<RuntimeEvent> events;
  if (counted.votes > 0) apply_sticker_interaction_votes(anchorId, false, counted.votes);
  // Votes and completion are handled separately: votes alone raise the tallies, and the event is
  // added only on completion.
  if (counted.completed) {
    events.push_back(build_interaction_vote_event(kStickerInteractionVote, anchorId,
                                                  find_anchor_name(mode_snapshot.anchors, anchorId), "like", like));
  }
  return finish_sticker_step(std::move(events), now);
}

std::optional<RuntimeStep> StickerModeState::apply_comment(const LiveCommentEvent& comment, std::int64_t now) {
  const auto& vote = config.interactiveVote;
  if (!running_or_paused(mode_snapshot) || !vote.enabled || auto_paused_at_zero) return std::nullopt;
  const auto viewer = vote_viewer_id(comment);
  if (!viewer) return std::nullopt;
  const auto& ids = board_anchor_ids();
  // The names are views into mode_snapshot, so the anchors must stay unchanged until the match is
  // done. An id without an anchor is kept with an empty name.
  std::vector<VoteCandidate> candidates;
  candidates.reserve(ids.size());
  for (const auto& id : ids) {
    const auto* anchor = sticker_rules::find_anchor(mode_snapshot, id);
    candidates.push_back(VoteCandidate{id, anchor ? std::string_view(anchor->name) : std::string_view()});
  }
  const auto matched = match_comment_keyword(vote, comment.comment, candidates);
  if (!matched) return std::nullopt;
  // The comment itself selects the anchor, so unlike a like it needs no earlier choice by the
  // viewer.
  const VoteCount counted = count_comment_votes(vote_tallies, vote.commentsPerVote, vote.commentCooldownSeconds,
                                                *viewer, comment_message_id(comment), *matched, now);
  if (counted.votes < 1 && !counted.completed) return std::nullopt;
  std::vector<RuntimeEvent> events;
  if (counted.votes >= 1) apply_sticker_interaction_votes(*matched, true, counted.votes);
  if (counted.completed) {
    events.push_back(build_interaction_vote_event(kStickerInteractionVote, *matched,
                                                  find_anchor_name(mode_snapshot.anchors, *matched), "comment",
                                                  comment));
  }
  return finish_sticker_step(std::move(events), now);
}

}  // namespace zelto::engine
