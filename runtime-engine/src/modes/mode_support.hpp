#pragma once
// Small rules the free and solo modes share: setting readers, anchor lookups
// and the current-anchor rule, the leaderboard, the gift tables' entries, the
// clock share of a round's progress, bindings and the carry-over of anchors
// at a preset refresh.

#include <cstdint>
#include <deque>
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
#include "runtime_engine/modes/round_book.hpp"
#include "runtime_engine/rankings.hpp"
#include "runtime_engine/round_gift_list.hpp"

namespace zelto::engine::mode_support {

/// Largest target or level score a setting or command can give.
inline constexpr std::int64_t kMaxTargetScore = 999999999;
/// Most entries of the snapshot's "userRanking".
inline constexpr std::size_t kUserRankingLimit = 100;

/// The member of an object, or null (also for a value that is no object).
using zelto::json::member;
/// True exactly for the JSON boolean true.
bool is_true(const nlohmann::json* value);
/// A target or level score: a number or numeric text (0 when it does not
/// parse; anything else 0), held to 0..999999999, cut toward zero.
std::int64_t read_score_setting(const nlohmann::json* value);
/// N(d): number, numeric text or flag, halves up; below 1 or unreadable gives
/// `fallback`.
std::int64_t read_seconds_setting(const nlohmann::json* value, std::int64_t fallback);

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

/// "isActive" of every anchor := its id is `active`; every "roundScore" 0
/// when asked.
void set_active_flags(RuntimeSnapshot& snapshot, const std::optional<std::string>& active, bool resetRoundScore);

/// The anchor to play: the settings' selection, the free part's selection,
/// the active anchor (each only when it names an anchor), else the first
/// anchor not among `eliminated` (the first anchor when all are).
std::optional<std::string> resolve_current_anchor(const RuntimeSnapshot& snapshot,
                                                  const std::optional<RuntimeModeSettings>& settings,
                                                  const std::vector<std::string>& eliminated);
/// True when the snapshot's free part lists the anchor as eliminated.
bool is_anchor_eliminated(const RuntimeSnapshot& snapshot, std::string_view anchorId);

/// The leaderboard with the baselines and votes added (ranking includes all
/// of them; the total only the score baseline).
Leaderboard build_anchor_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors,
                                     const InsertionOrderedMap<std::int64_t>& scoreBaseline,
                                     const InsertionOrderedMap<std::int64_t>& voteBaseline,
                                     const InsertionOrderedMap<AnchorVotes>& votes);

/// The round's gifts newest first (see `fill_round_gifts`), sharing the
/// final gifts' nodes with `finished`.
GiftDetailList list_round_gifts(const InsertionOrderedMap<RuntimeGiftDetail>& pending,
                                const GiftDetailList& finished);

/// Books a message of an open combo: merged into its pending detail, or a new
/// pending detail of `quantity` and `score`.
void upsert_gift_contribution(InsertionOrderedMap<RuntimeGiftDetail>& pending, RoundGiftList& list,
                              std::string_view key, const RuntimeGiftDetail& detail, std::int64_t quantity,
                              std::int64_t score);
/// The mode combo key of a finished gift ("user:gift:group…"), absent for a
/// gift that is no combo.
std::optional<std::string> finished_combo_key(const FinishedGift& finished);
/// Marks a detail final from its finished gift: the newest message, the
/// larger totals, repeat ended, not pending, the finalisation reason.
void mark_gift_detail_final(RuntimeGiftDetail& detail, const FinishedGift& finished);

/// Moves the finished combo's detail, marked final, to the front of
/// `finished`; false when it had no pending detail.
bool finalize_pending_gift(InsertionOrderedMap<RuntimeGiftDetail>& pending, GiftDetailList& finished,
                           RoundGiftList& list, const FinishedGift& gift);

}  // namespace zelto::engine::mode_support
