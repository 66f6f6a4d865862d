/*
 * Turns the loosely typed preset JSON into the values the round works with, and ranks candidates
 * to find a round's winners. Missing or unusable settings fall back to defaults, so a poor preset
 * still gives a playable board. The functions hold no state: the mode calls them when its settings
 * are read or its seats are laid out, and both the first settlement and a corrected one use the
 * same winner selection.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "modes/mode_support.hpp"

namespace zelto::engine {

using Json = nlohmann::json;
using mode_support::is_true;
using mode_support::member;

namespace {

// Booleans are turned away before the loose conversion, so true or false gives the fallback and
// not a number.
double number_setting(const Json* value, double fallback) {
  if (!value || value->is_boolean()) return fallback;
  return loose::number_of(*value).value_or(fallback);
}

// The result is 3, 4 or 5: a setting of 9 is clamped to 5, and 1 becomes 3. NaN skips the clamp,
// and whatever does not end up as 4 or 5 counts as 3.
std::int64_t read_player_count(const Json* value) {
  double x = number_setting(value, 3.0);
  if (!std::isnan(x)) x = std::min(std::max(x, 3.0), 5.0);
  const std::int64_t n = loose::saturate_i64(x);
  return (n == 4 || n == 5) ? n : 3;
}

// At least one seat must be able to lose, so the cap is one below the player count: 5 winners
// among 3 players become 2. Zero and negative numbers give 1.
std::int64_t read_winner_count(const Json* value, std::int64_t playerCount) {
  const std::int64_t n = loose::saturate_i64(number_setting(value, 1.0));
  if (n <= 0) return 1;
  return std::min(n, playerCount - 1);
}

}  // namespace

// Prefers the nested "multiPk" object and otherwise returns the whole config, so settings may also
// stand at the top level.
Json multi_pk_settings_object(const std::optional<RuntimePresetSnapshot>& preset) {
  if (!preset || preset->config.is_null()) return Json::object();
  const Json& config = preset->config;
  if (config.is_object()) {
    auto inner = config.find("multiPk");
    if (inner != config.end() && inner->is_object()) return *inner;
  }
  return config;
}

MultiPkModeConfig read_multi_pk_mode_config(const Json& settings) {
  MultiPkModeConfig config;
  config.playerCount = read_player_count(member(settings, "playerCount"));
  // The player count has to be read first, as it limits the winner count.
  config.winnerCount = read_winner_count(member(settings, "winnerCount"), config.playerCount);
  config.countdownDurationSeconds = mode_support::read_seconds_setting(member(settings, "countdownDuration"), 180);
  const Json* enabled = member(settings, "countdownEnabled");
  // The countdown is on unless the setting is a literal false. The switches below work the other
  // way round and stay off unless they are true.
  config.countdownEnabled = !(enabled && enabled->is_boolean() && !enabled->get<bool>());
  config.autoPauseOnTimeout = is_true(member(settings, "autoPauseOnTimeout"));
  config.singleGiftBindEnabled = is_true(member(settings, "singleGiftBindEnabled"));
  config.exclusiveGiftLimitEnabled = is_true(member(settings, "exclusiveGiftLimitEnabled"));
  config.exclusiveBindingActive = config.singleGiftBindEnabled || config.exclusiveGiftLimitEnabled;
  return config;
}

// Entries without a usable id are skipped, a missing name is replaced by the id, and a repeated id
// takes the values of its last entry.
TargetGiftTable read_target_gift_table(const std::optional<RuntimePresetSnapshot>& preset) {
  TargetGiftTable table;
  if (!preset || !preset->targetGifts || !preset->targetGifts->is_array()) return table;
  for (const Json& entry : *preset->targetGifts) {
    if (!entry.is_object()) continue;
    auto id = json::non_empty_trimmed_text(member(entry, "giftId"));
    if (!id) continue;
    RuntimeTargetGift gift;
    gift.giftId = *id;
    gift.giftName = json::non_empty_trimmed_text(member(entry, "giftName")).value_or(*id);
    gift.giftIcon = json::non_empty_trimmed_text(member(entry, "giftIcon"));
    table.insert_or_assign(*id, std::move(gift));
  }
  return table;
}

std::vector<std::string> read_unique_gift_ids(const Json* value) {
  std::vector<std::string> ids;
  if (!value || !value->is_array()) return ids;
  for (const Json& element : *value) {
    // The limit of six counts accepted ids only, so blanks and duplicates use up no place.
    if (ids.size() == 6) break;
    auto id = json::non_empty_trimmed_text(&element);
    if (!id || std::find(ids.begin(), ids.end(), *id) != ids.end()) continue;
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Maps each gift id to the positions that list it. A gift listed by positions 1 and 3 maps to
// both, and apply_gift then treats it as no target.
PositionGiftIndex index_position_gift_ids(const std::vector<MultiPkPositionSnapshot>& positions) {
  PositionGiftIndex index;
  for (const auto& position : positions) {
    for (const auto& raw : position.giftIds) {
      const auto id = loose::trim(raw);
      if (id.empty()) continue;
      index.try_emplace_with(id, [] { return std::vector<std::int64_t>{}; }).first->value.push_back(position.position);
    }
  }
  return index;
}

// Corrections apply only if they were made for this round. With A at 100, B at 80 and 30 added to
// B, two winners come out as B (110), then A (100). Ties go to the lower order value, and a
// repeated anchor counts only with its first candidate.
std::vector<std::string> select_multi_pk_round_winners(const std::optional<MultiPkRoundAdjustments>& adjustments,
                                                       std::int64_t round, std::int64_t winnerCount,
                                                       std::vector<MultiPkWinnerCandidate> candidates) {
  const bool adjusted = adjustments && adjustments->roundNumber == round;
  std::vector<MultiPkWinnerCandidate> unique;
  std::unordered_set<std::string> seen;
  for (auto& candidate : candidates) {
    if (!seen.insert(candidate.anchorId).second) continue;
    if (adjusted) {
      // Saturating: a huge correction must not flip a score's sign.
      if (const auto* delta = adjustments->scores.find(candidate.anchorId)) {
        candidate.value = loose::sat_add(candidate.value, *delta);
      }
    }
    unique.push_back(std::move(candidate));
  }
  std::stable_sort(unique.begin(), unique.end(), [](const auto& a, const auto& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.order < b.order;
  });
  // Anything below 2 means one winner, which also keeps a negative count from turning into a huge
  // unsigned number.
  const std::size_t wanted = static_cast<std::size_t>(winnerCount < 2 ? 1 : winnerCount);
  std::vector<std::string> winners;
  for (auto& candidate : unique) {
    if (winners.size() == wanted) break;
    // A score of zero or less never wins, so the result can be shorter than wanted, or empty.
    if (candidate.value > 0) winners.push_back(std::move(candidate.anchorId));
  }
  return winners;
}

}  // namespace zelto::engine
