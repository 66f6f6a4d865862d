/*
 * Turns the PK section of a preset's JSON into a PkModeConfig and decides a round's winner from
 * two sums. parse_pk_mode_settings drives the work: it reads the plain switches itself and hands
 * the side gifts, the display options and the revive block to helpers. Every reader is lenient, so
 * a missing or wrongly typed value falls back to a default or is skipped instead of failing the
 * parse. No state is kept between calls.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "modes/mode_support.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using json::member;

// True for anything except an explicit JSON false, so a missing key or a string such as "false"
// leaves the switch on.
bool flag_on(const Json* value) { return !(value && value->is_boolean() && !value->get<bool>()); }
// True only for an explicit JSON true; a missing key, the number 1 or the string "true" leaves the
// switch off.
bool flag_off(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// A missing or non-string value gives the same result as blank text, so callers only need to test
// for empty.
std::string text_rule(const Json* value) {
  if (!value || !value->is_string()) return {};
  return std::string(loose::trim(value->get_ref<const std::string&>()));
}

// A number clamped into lo..hi and cut toward zero; not-a-number gives lo.
std::int64_t clamp_truncated(double number, double lo, double hi) {
  // NaN is caught first because casting it to an integer is undefined. Clamping before the cast
  // also brings infinities and huge numbers into range: with 1..99, 2.9 gives 2 and 150.7 gives
  // 99.
  if (std::isnan(number)) return static_cast<std::int64_t>(lo);
  return static_cast<std::int64_t>(std::trunc(std::clamp(number, lo, hi)));
}

PkDisplayOptions read_display(const Json* value) {
  PkDisplayOptions display;
  // Set before the early return, so that a missing display block also yields these three values;
  // the other fields then keep the defaults of PkDisplayOptions.
  display.showLeftWinStreak = false;
  display.defenderFixedName.clear();
  display.attackerFixedName.clear();
  if (!value || !value->is_object()) return display;
  display.showCurrentRound = flag_on(member(*value, "showCurrentRound"));
  display.showParticipantCount = flag_on(member(*value, "showParticipantCount"));
  display.showWinStreak = flag_on(member(*value, "showWinStreak"));
  display.showAvatar = flag_on(member(*value, "showAvatar"));
  // Kept apart from the other switches because this one may stay unset: only a real boolean fills
  // it, and anything else leaves "not configured" visible to later code.
  if (const Json* right = member(*value, "showRightAvatar"); right && right->is_boolean()) {
    display.showRightAvatar = right->get<bool>();
  }
  display.showAnchorName = flag_on(member(*value, "showAnchorName"));
  display.showUserAvatar = flag_on(member(*value, "showUserAvatar"));
  display.showPkScore = flag_on(member(*value, "showPkScore"));
  display.showLeftWinStreak = flag_off(member(*value, "showLeftWinStreak"));
  display.countdownDarkBackground = flag_off(member(*value, "countdownDarkBackground"));
  display.useFixedSideName = flag_off(member(*value, "useFixedSideName"));
  display.defenderFixedName = text_rule(member(*value, "defenderFixedName"));
  display.attackerFixedName = text_rule(member(*value, "attackerFixedName"));
  return display;
}

void read_revive(const Json* value, PkModeConfig& config) {
  // Both fields are reset first, so a missing revive block gives a disabled revive needing a
  // streak of 10 with 60 seconds, whatever config held before.
  config.revive = RuntimePkReviveConfig{false, 10, 60, {}};
  config.reviveAutoPauseOnTimeout = false;
  if (!value || !value->is_object()) return;
  config.revive.enabled = flag_off(member(*value, "enabled"));
  const Json* required = member(*value, "requiredWinStreak");
  const std::optional<double> streak = required ? loose::number_of(*required) : std::nullopt;
  // A value that cannot be read as a number counts as 10; one that can is held within 1..99, so 0
  // becomes 1.
  config.revive.requiredWinStreak = clamp_truncated(streak.value_or(10.0), 1.0, 99.0);
  config.revive.countdownSeconds = mode_support::read_seconds_setting(member(*value, "countdownSeconds"), 60);
  config.revive.delayRules = parse_pk_revive_delay_rules(member(*value, "delayRules"));
  config.reviveAutoPauseOnTimeout = flag_off(member(*value, "autoPauseOnTimeout"));
}

}  // namespace

// Accepts plain id strings and objects side by side, in list order. Entries without a usable id
// are dropped, and a name that is missing or blank is replaced by the id.
std::vector<RuntimePkTargetGift> parse_pk_side_gifts(const Json* value) {
  std::vector<RuntimePkTargetGift> gifts;
  if (!value || !value->is_array()) return gifts;
  std::unordered_set<std::string> taken;
  for (const Json& element : *value) {
    RuntimePkTargetGift gift;
    if (element.is_string()) {
      std::string id(loose::trim(element.get_ref<const std::string&>()));
      if (id.empty()) continue;
      // Copied here and moved on the next line; the reverse order would leave the id empty.
      gift.giftId = id;
      gift.giftName = std::move(id);
    } else if (element.is_object()) {
      std::string id = text_rule(member(element, "giftId"));
      if (id.empty()) continue;
      std::string name = text_rule(member(element, "giftName"));
      std::string icon = text_rule(member(element, "giftIcon"));
      // The name may need a copy of the id, so it is set before the id is moved away.
      gift.giftName = name.empty() ? id : std::move(name);
      gift.giftId = std::move(id);
      if (!icon.empty()) gift.giftIcon = std::move(icon);
    } else {
      continue;
    }
    // The first entry of a repeated id wins. The set stores its own copy of the id, so moving the
    // gift afterwards is fine.
    if (taken.insert(*gift.giftId).second) gifts.push_back(std::move(gift));
  }
  return gifts;
}

// Each array element yields one rule, with defaults standing in for unreadable parts, and the
// result is ordered by rising trigger percent.
std::vector<RuntimePkReviveDelayRule> parse_pk_revive_delay_rules(const Json* value) {
  std::vector<RuntimePkReviveDelayRule> rules;
  if (!value || !value->is_array()) return rules;
  for (const Json& element : *value) {
    const Json* percent = member(element, "triggerPercent");
    const Json* delay = member(element, "delaySeconds");
    RuntimePkReviveDelayRule rule;
    // A missing percent starts as 0 and is lifted to 1 by the lower bound.
    rule.triggerPercent = clamp_truncated((percent ? loose::number_of(*percent) : std::nullopt).value_or(0.0), 1.0, 99.0);
    // The fallback of -1 ends as 1 through the minimum below, and an infinite or NaN delay also
    // becomes 1, so no rule has a delay under one second.
    const double seconds = (delay ? loose::number_or_flag_of(*delay) : std::nullopt).value_or(-1.0);
    rule.delaySeconds =
        std::isfinite(seconds) ? std::max<std::int64_t>(loose::saturate_i64(loose::round_half_up(seconds)), 1) : 1;
    rules.push_back(rule);
  }
  // Stable, so rules with the same percent keep the order they had in the settings.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const auto& a, const auto& b) { return a.triggerPercent < b.triggerPercent; });
  return rules;
}

PkModeConfig parse_pk_mode_settings(const Json& section) {
  PkModeConfig config;
  // Gives a section that is not an object the same display defaults as one without a display
  // block.
  config.display = read_display(nullptr);
  if (!section.is_object()) return config;
  config.countdownEnabled = flag_on(member(section, "countdownEnabled"));
  config.autoPauseOnTimeout = flag_off(member(section, "autoPauseOnTimeout"));
  config.countdownDurationSeconds = mode_support::read_seconds_setting(member(section, "countdownDuration"), 180);
  if (const Json* advantage = member(section, "advantage"); advantage && advantage->is_string()) {
    const auto& text = advantage->get_ref<const std::string&>();
    // Any other text leaves the default of PkModeConfig in place, so an unknown word never reaches
    // decide_pk_winner_of from here.
    if (text == "attacker" || text == "draw") config.advantage = text;
  }
  if (const Json* method = member(section, "scoringMethod"); method && method->is_string()) {
    const auto& text = method->get_ref<const std::string&>();
    if (text == "defender") config.scoringMethod = PkScoringMethod::defender;
    if (text == "split") config.scoringMethod = PkScoringMethod::split;
  }
  config.autoRotateRosterEnabled = flag_on(member(section, "autoRotateRosterEnabled"));
  config.singleGiftBindEnabled = flag_off(member(section, "singleGiftBindEnabled"));
  config.exclusiveGiftFollowEnabled = flag_off(member(section, "exclusiveGiftFollowEnabled"));
  // Derived from the two switches above, so it has to be set after both are read.
  config.exclusiveBindingActive = config.singleGiftBindEnabled || config.exclusiveGiftFollowEnabled;
  config.defenderSideGifts = parse_pk_side_gifts(member(section, "defenderGiftIds"));
  config.attackerSideGifts = parse_pk_side_gifts(member(section, "attackerGiftIds"));
  config.display = read_display(member(section, "display"));
  read_revive(member(section, "revive"), config);
  return config;
}

// Equal sums return the advantage text unchanged: 500 against 500 with "draw" gives "draw", while
// 501 against 500 gives "defender" whatever the advantage is.
std::string decide_pk_winner_of(std::int64_t defenderSum, std::int64_t attackerSum, std::string_view advantage) {
  if (defenderSum > attackerSum) return "defender";
  if (defenderSum < attackerSum) return "attacker";
  return std::string(advantage);
}

}  // namespace zelto::engine
