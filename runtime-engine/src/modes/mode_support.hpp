#pragma once
// Small rules the free and solo modes share: setting readers, anchor lookups,
// the clock share of a round's progress, bindings and the carry-over of
// anchors at a preset refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/combo.hpp"
#include "runtime_engine/events.hpp"
#include "runtime_engine/model/mode_settings.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "core/json/access.hpp"
#include "core/ordered_map.hpp"
#include "runtime_engine/rankings.hpp"

namespace zelto::engine {
struct AnchorVotes;
}

namespace zelto::engine::mode_support {

/// The member of an object, or null (also for a value that is no object).
using json::member;
/// True exactly for the JSON boolean true.
bool is_true(const nlohmann::json* value);
/// A target or level score: a number or numeric text (0 when it does not
/// parse; anything else 0), held to 0..999999999, cut toward zero.
std::int64_t read_score_setting(const nlohmann::json* value);
/// N(d): number, numeric text or flag, halves up; below 1 or unreadable gives
/// `fallback`.
std::int64_t read_seconds_setting(const nlohmann::json* value, std::int64_t fallback);

bool running_or_paused(const RuntimeSnapshot& snapshot);
bool has_anchor(const RuntimeSnapshot& snapshot, std::string_view id);
const RuntimeAnchorSnapshot* find_anchor(const RuntimeSnapshot& snapshot, std::string_view id);
RuntimeAnchorSnapshot* find_anchor(RuntimeSnapshot& snapshot, std::string_view id);
std::optional<std::size_t> anchor_index(const RuntimeSnapshot& snapshot, std::string_view id);

/// "isEliminated" of every anchor from the list.
void mark_eliminated(RuntimeSnapshot& snapshot, const std::vector<std::string>& eliminated);
/// Same length and every old id in the new list.
bool same_id_set(const std::vector<std::string>& old, const std::vector<std::string>& now);

/// 0.1 + 0.9 × the elapsed share of the round, by its countdown.
double clock_share_progress(std::int64_t roundDuration, std::optional<std::int64_t> countdown);

/// The first 100 of the ranked user totals.
std::vector<RuntimeUserContribution> top_user_ranking(const InsertionOrderedMap<UserTotal>& totals);
/// Sets "userRanking" to the first 100 of the ranked totals: from the round's
/// kept ranking ("currentRoundContributions") when it is current, else ranked
/// afresh.
void set_user_ranking(RuntimeSnapshot& snapshot, const InsertionOrderedMap<UserTotal>& totals,
                      const ContributionRanking& ranking);

/// Adds votes to the anchor's entry (created at zero).
void add_anchor_votes(InsertionOrderedMap<AnchorVotes>& table, std::string_view anchorId, std::int64_t comment,
                      std::int64_t like);

/// The AUTO binding of the anchor at `index`, or the NONE binding.
GiftEventBinding auto_binding(const RuntimeSnapshot& snapshot, bool withAnchor, std::size_t index);

/// The listed copy of a single (non-combo) gift.
RuntimeGiftDetail single_gift_detail(const RuntimeGiftDetail& detail, const GiftIntakeResult& result);

/// The settings with "free"."selectedAnchorId" set, every other field kept.
std::optional<RuntimeModeSettings> with_selected_anchor(const std::optional<RuntimeModeSettings>& settings,
                                                        const std::string& anchorId);

/// The new roster with "score" and "roundCount" (and "roundScore" when asked)
/// of the previous anchor of the same id.
std::vector<RuntimeAnchorSnapshot> carry_over_anchors(std::vector<RuntimeAnchorSnapshot> roster,
                                                      const std::vector<RuntimeAnchorSnapshot>& previous,
                                                      bool keepRoundScore);

/// A baseline map from pairs: a repeated key keeps its first place and its
/// last value.
InsertionOrderedMap<std::int64_t> build_baseline(const std::vector<std::pair<std::string, std::int64_t>>& pairs);
/// Same keys with the same values, order disregarded.
bool same_baseline(const InsertionOrderedMap<std::int64_t>& a, const InsertionOrderedMap<std::int64_t>& b);

/// Finishes a free or solo round's pending combo gifts — every one, or only
/// the stale ones — books each through `finalize(state, gift)` and announces it
/// as GIFT_RECEIVED bound to the active anchor.
template <class ModeState, class Finalize>
std::vector<RuntimeEvent> flush_pending_round_gifts(ModeState& state, FinalizationReason reason, bool all,
                                                    std::int64_t now, Finalize finalize) {
  const auto& snap = state.mode_snapshot;
  const auto index = snap.activeAnchorId ? anchor_index(snap, *snap.activeAnchorId) : std::nullopt;
  const GiftEventBinding binding = auto_binding(snap, index.has_value(), index.value_or(0));
  auto finished = all ? flush_all_pending_gifts(state.round_gifts.pendingGifts, reason, now)
                      : flush_stale_pending_gifts(state.round_gifts.pendingGifts, now);
  std::vector<RuntimeEvent> events;
  events.reserve(finished.size());
  for (const auto& gift : finished) {
    finalize(state, gift);
    GiftEventBinding bound = binding;
    bound.scoreOverride = gift.score;
    bound.roundNumber = snap.currentRound;
    events.push_back(build_gift_received_event(gift, bound));
  }
  return events;
}

}  // namespace zelto::engine::mode_support
