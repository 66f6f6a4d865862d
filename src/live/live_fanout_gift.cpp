/*
 * Spreads one gift over the check-in, timed features, goals, fountain page, label printer,
 * collector log and runtime, reshaping the record for each. The first six hang on the dispatch
 * state and are skipped one by one when absent; the runtime job is posted even without that state.
 * The runtime comes last because it takes the record by move, while the others still read or copy
 * it.
 */
#include "live/live_fanout_gift.hpp"

#include "live/live_relay_support.hpp"
#include "relays/label_printer_relay.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/loose_numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zelto::app {

using Json = nlohmann::json;

// Gives no frame unless the gift id is a number that rounds to at least 1: "0.4" becomes 0 and is
// refused. NaN is turned away before the rounding, as it has no whole number to become.
std::optional<Json> build_fountain_gift_frame(const LiveGiftRecord& gift) {
  if (!gift.giftId) return std::nullopt;
  auto number = loose::parse_decimal(loose::trim(*gift.giftId));
  if (!number || std::isnan(*number)) return std::nullopt;
  const std::int64_t gift_id = loose::saturate_i64(loose::round_half_away(*number));
  if (gift_id < 1) return std::nullopt;

  Json frame = Json::object();
  frame["kind"] = "gift";
  frame["userId"] = gift.userId.value_or("");
  // A present nickname wins here, even an empty one; the check-in action prefers the display name
  // instead.
  frame["userName"] = gift.nickname ? *gift.nickname : gift.displayName.value_or("");
  frame["avatarUrl"] = gift.avatar.value_or("");
  frame["giftId"] = gift_id;
  frame["giftIcon"] = gift.giftIcon.value_or("");
  frame["giftName"] = gift.giftName.value_or("");
  // A value that cannot be read counts as 0, and a negative one is raised to 0, so -3 is sent as
  // 0.
  frame["diamond"] = std::max<std::int64_t>(read_value_as_i64(gift.unitPrice, 0), 0);
  frame["comboId"] = gift.groupId.value_or("");
  frame["comboCount"] = std::max<std::int64_t>(read_value_as_i64(gift.repeatCount, 0), 0);
  frame["giftCount"] = std::max<std::int64_t>(read_value_as_i64(gift.quantity, 0), 0);
  return frame;
}

LabelGiftInput label_gift_input(const LiveGiftRecord& gift) {
  LabelGiftInput in;
  in.msgId = record_text_trimmed(gift.msgId);
  in.id = record_text_trimmed(gift.messageId);
  in.userId = record_text_trimmed(gift.userId);
  in.uniqueId = record_text_trimmed(gift.uniqueId);
  in.userName = event_user_display_name(gift_sender(gift));
  in.avatarUrl = record_text_trimmed(gift.avatar);
  in.giftId = record_text_trimmed(gift.giftId);
  in.giftName = record_text_trimmed(gift.giftName);
  in.giftIcon = record_text_trimmed(gift.giftIcon);
  in.groupId = record_text_trimmed(gift.groupId);
  // The price, counts and flags go over as they came, without the reading and clamping done for
  // the fountain frame.
  in.unitPrice = gift.unitPrice;
  in.repeatCount = gift.repeatCount;
  in.quantity = gift.quantity;
  in.isCombo = gift.isCombo;
  in.repeatEnd = gift.repeatEnd;
  in.sendType = gift.sendType;
  return in;
}

GiftLogOffer offer_collector_gift_record(CollectorGiftLog& log, CollectorGiftRecord record) {
  // 64 free places already count as congested: the record is not offered.
  if (log.free_places() > kCollectorGiftQueueReserve) {
    const TrySend sent = log.try_send(std::move(record));
    if (sent == TrySend::ok) return GiftLogOffer::sent;
    // A closed log is reported to the caller but not counted as a drop; other failures fall
    // through to the counters, like a congested queue.
    if (sent == TrySend::closed) return GiftLogOffer::closed;
  }
  const std::uint64_t before = log.dropped_sampled().fetch_add(1, std::memory_order_relaxed);
  log.dropped_total().fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t n = before + 1;
  // The increment returns the old value, so each drop has its own number even across threads. Drop
  // 1 prints (before is 0), then 100, 200 and so on; 2 to 99 stay silent.
  if (before == 0 || n % 100 == 0) {
    const std::string line =
        fmt::format("[CollectorLog] 遥测入口拥塞,已丢弃礼物日志(dropped={},每 {} 条采样)\n", n, 100);
    std::fputs(line.c_str(), stderr);
  }
  return GiftLogOffer::dropped;
}

void fan_out_gift(const LiveDispatchContext& ctx, LiveGiftRecord gift, std::optional<std::int64_t> gift_type) {
  LiveDispatchState* state = ctx.state.get();
  const Clock& clock = state ? *state->clock : SystemClock::instance();

  if (state) {
    push_check_in_live_event(state->check_in.get(), ctx.room_key, gift_sender(gift), "gift", gift.giftId.value_or(""),
                             gift.giftIcon.value_or(""), clock.now_ms());

    if (state->timed_features) {
      Json payload = Json::object();
      payload["id"] = gift.messageId.value_or("");
      payload["user"] = Json{{"userId", record_text_or_null(gift.userId)},
                             {"uniqueId", record_text_or_null(gift.uniqueId)},
                             {"nickname", record_text_or_null(gift.nickname)},
                             {"displayName", record_text_or_null(gift.displayName)},
                             {"avatar", record_text_or_null(gift.avatar)}};
      payload["gift"] = Json{{"msgId", record_text_or_null(gift.msgId)},       {"giftId", record_text_or_null(gift.giftId)},
                             {"repeatCount", gift.repeatCount},          {"quantity", gift.quantity},
                             {"isCombo", gift.isCombo},                  {"groupId", record_text_or_null(gift.groupId)},
                             {"roomId", record_text_or_null(gift.roomId)},      {"unitPrice", gift.unitPrice}};
      state->timed_features->push_live_event(ctx.room_key, "gift", std::move(payload));
    }

    if (state->interaction_goals) {
      // Carries the sender's two ids but no price or quantity, unlike the timed features' payload
      // above.
      Json payload = Json::object();
      payload["id"] = gift.messageId.value_or("");
      payload["user"] = Json{{"userId", record_text_or_null(gift.userId)}, {"uniqueId", record_text_or_null(gift.uniqueId)}};
      state->interaction_goals->push_live_event(ctx.room_key, "gift", std::move(payload));
    }

    if (state->relays && state->relays->fountain_active()) {
      if (auto frame = build_fountain_gift_frame(gift))
        state->relays->queue_fountain_frame(ctx.room_key, std::move(*frame));
    }

    if (state->relays) {
      // Booked by the relay's actor, after this room's earlier labels.
      if (auto relay = state->relays->find_label_printer_relay())
        relay->post_gift(label_gift_input(gift), ctx.room_key, clock.now_ms());
    }

    // The log gets a copy and the outcome is ignored, so a dropped or closed log does not keep the
    // gift from the runtime.
    if (state->collector_gift_log)
      offer_collector_gift_record(*state->collector_gift_log, CollectorGiftRecord{gift_type, gift});
  }

  if (ctx.runtime) {
    // Counted before the post, so the number covers gifts that got this far with a runtime
    // present, whatever the job later does.
    if (ctx.counters) ctx.counters->gift_pipeline_reached.fetch_add(1, std::memory_order_relaxed);
    ctx.runtime->post_job([gift = std::move(gift)](engine::RuntimeManager& manager, std::int64_t now) {
      return engine::run_gift_event_job(manager, now, gift);
    });
  }
}

}  // namespace zelto::app
