/*
 * Compares loosely typed JSON, reads numbers out of it, and uses both to correct projections and
 * judge rounds. A missing or mistyped member leads to a fallback value or a skipped step rather
 * than an error, and the larger functions lean on that. Functions that take a mutable projection
 * edit it in place; the rest read their input and return a value or a pointer into it. Numbers go
 * back into JSON through json_number_value, which settles whether they are stored as integers or
 * floats, a difference json_equal takes into account.
 */
#include "widget_server/projection_modes.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::widget {

// Leaves a target that is not an object untouched: indexing an array or a text by key would throw
// in nlohmann, so malformed entries are passed over instead of ending the whole update.
void set_object_field(Json& target, std::string_view key, Json value) {
  if (!target.is_object()) return;
  target[std::string(key)] = std::move(value);
}

// Integers and floats are different values here, at every depth: 1 and 1.0 are unequal, while a
// signed 1 and an unsigned 1 are equal. Types other than numbers must agree before their contents
// are looked at.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    // Both integers: nlohmann keeps signed and unsigned apart, the value decides.
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      const auto sv = s.get<std::int64_t>();
      // The sign is tested before the cast. Without that, a signed -1 would turn into 2^64 - 1 and
      // equal that unsigned number.
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    const auto& x = a.get_ref<const Json::array_t&>();
    const auto& y = b.get_ref<const Json::array_t&>();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!json_equal(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_ref<const Json::object_t&>();
    const auto& y = b.get_ref<const Json::object_t&>();
    if (x.size() != y.size()) return false;
    // The two objects are walked in step, so keys are matched by position. The size test above
    // keeps j from running past its end.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->first != j->first || !json_equal(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

// Two absent values are equal, but an absent value and a present JSON null are not.
bool optional_json_equal(const Json* a, const Json* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  return json_equal(*a, *b);
}

// A value that reads as NaN or infinity gives the fallback too, so with a finite fallback the
// result can be added, compared and sorted without further tests.
double json_number_or(const Json* value, double fallback) {
  if (value == nullptr) return fallback;
  std::optional<double> n = loose::number_or_flag_of(*value);
  if (!n || !std::isfinite(*n)) return fallback;
  return *n;
}

// Whole numbers are stored as integers and the rest as floats: 12.0 becomes 12 and 12.5 stays as
// it is. NaN and infinity become null, since JSON has no way to write them.
Json json_number_value(double x) {
  if (!std::isfinite(x)) return nullptr;
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // Below 2^53 a double holds whole numbers exactly and the cast cannot overflow. From that limit
  // on the value stays a double.
  if (std::trunc(x) == x && std::fabs(x) < kLimit) return static_cast<std::int64_t>(x);
  return x;
}

// Looks for a non-empty object under modeKey and otherwise takes the whole config as the section,
// so settings may be nested by mode or lie flat. The result refers into config or to the shared
// empty object: config must outlive it.
const Json& mode_config_section(const Json* config, std::string_view modeKey) {
  static const Json empty = Json::object();
  if (config == nullptr || !config->is_object()) return empty;
  if (const Json* section = member(config, modeKey); section && section->is_object() && !section->empty())
    return *section;
  return config->empty() ? empty : *config;
}

namespace {

// The trimmed first element of a list of ids, when it is a non-blank text.
std::optional<std::string> first_id(const Json* list) {
  if (list == nullptr || !list->is_array() || list->empty()) return std::nullopt;
  return non_empty_trimmed_text(&list->front());
}

}  // namespace

using loose::clamp01;

// Maps round numbers to their two anchors. Recorded rounds go in first, and try_emplace keeps an
// existing entry, so if round 3 is recorded and is also the current round, the record's pair
// stays. Among records with the same number the first one wins.
PkRoundPairs collect_pk_round_pairs(const Json& snapshot) {
  PkRoundPairs pairs;
  const Json* pk = member(snapshot, "pk");
  if (const Json* records = member(pk, "roundRecords"); records && records->is_array()) {
    for (const Json& record : *records) {
      if (!record.is_object()) continue;
      auto round = json::i64_of(member(record, "roundNumber"));
      auto defender = non_empty_trimmed_text(member(record, "defenderAnchorId"));
      auto attacker = non_empty_trimmed_text(member(record, "attackerAnchorId"));
      if (!round || !defender || !attacker) continue;
      const std::string* method = text_of(member(record, "scoringMethod"));
      pairs.try_emplace(*round, PkRoundPair{std::move(*defender), std::move(*attacker),
                                            method ? *method : std::string("individual")});
    }
  }
  if (pk != nullptr && pk->is_object()) {
    const std::string* status = text_of(member(snapshot, "roundStatus"));
    auto round = json::i64_of(member(snapshot, "currentRound"));
    auto defender = first_id(member(pk, "defenderIds"));
    auto attacker = first_id(member(pk, "attackerIds"));
    // The live ids describe the current round, so they are used only while it is running or
    // paused. The scoring method then comes from the config, as there may be no record to name it.
    if (status && (*status == "running" || *status == "paused") && round && defender && attacker) {
      const std::string* method = text_of(member(member(member(snapshot, "config"), "pk"), "scoringMethod"));
      pairs.try_emplace(*round, PkRoundPair{std::move(*defender), std::move(*attacker),
                                            method ? *method : std::string("individual")});
    }
  }
  return pairs;
}

// Adds a delta to both the total and the round score, counting a missing score as 0. Applying the
// same deltas twice adds them twice, and the order of the anchors does not change.
void apply_anchor_adjustments(Json& projection, const ScoreDeltas& deltas) {
  if (deltas.empty()) return;
  Json* anchors = member(&projection, "anchors");
  if (anchors == nullptr || !anchors->is_array()) return;
  // Changed in place: the list is written back whole only when it changed,
  // which for an in-place edit is the same value.
  for (Json& anchor : *anchors) {
    const std::string* id = text_of(member(anchor, "id"));
    if (id == nullptr) continue;  // the empty id is never in the table
    auto it = deltas.find(*id);
    if (it == deltas.end() || it->second == 0) continue;
    const double delta = it->second;
    set_object_field(anchor, "score", json_number_value(json_number_or(member(anchor, "score"), 0) + delta));
    set_object_field(anchor, "roundScore",
                     json_number_value(json_number_or(member(anchor, "roundScore"), 0) + delta));
  }
}

// Ranks phases so that they can be compared, ignoring case. A missing or unknown phase ranks 0,
// below lv1, so a computed level replaces it.
int solo_phase_order(const std::string* phase) {
  if (phase == nullptr) return 0;
  const std::string lower = text::ascii_lower(*phase);
  if (lower == "lv1") return 1;
  if (lower == "lv2") return 2;
  if (lower == "lv3") return 3;
  if (lower == "breakthrough") return 4;
  if (lower == "fever") return 5;
  return 0;
}

// Works out phase, target and progress from the score. The phase never moves down, and a solo
// already in fever or breakthrough is left as it is, progress included.
void refresh_solo_level(Json& projection, double score) {
  Json* solo = member(&projection, "solo");
  const std::string* current = text_of(member(solo, "phase"));
  if (current && (*current == "fever" || *current == "breakthrough")) return;

  const Json& section = mode_config_section(member(projection, "config"), "solo");
  std::string subMode;
  if (const std::string* own = text_of(member(solo, "subMode")); own && !own->empty())
    subMode = *own;
  else if (const std::string* configured = text_of(member(section, "subMode")))
    subMode = *configured;
  // Any sub-mode other than "stage", also an empty or unknown one, follows the free rules.
  const bool stage = subMode == "stage";

  const Json* levels = member(section, stage ? "stage" : "free");
  if (levels && (!levels->is_object() || levels->empty())) levels = nullptr;
  const double l1 = json_number_or(member(levels, "level1Score"), 0);
  const double l2 = json_number_or(member(levels, "level2Score"), 0);
  const double l3 = json_number_or(member(levels, "level3Score"), 0);

  const double s = std::max(score, 0.0);
  // A threshold of 0 means that none is set. Without the first test, a score of 0 would reach it
  // at once.
  auto reached = [s](double threshold) { return threshold > 0 && s >= threshold; };
  std::string level;
  // Stage levels run one step ahead of free ones. With thresholds 100, 300 and 600, a score of 350
  // gives lv3 in stage and lv2 in free; both then aim at 600, and progress is 350 / 600, about
  // 0.58.
  if (stage)
    level = reached(l3) ? "breakthrough" : reached(l2) ? "lv3" : reached(l1) ? "lv2" : "lv1";
  else
    level = reached(l3) ? "lv3" : reached(l2) ? "lv2" : "lv1";

  std::string phase = level;
  // The stored phase wins when it ranks as high or higher, so a falling score does not take a
  // level back. The copy matters: the next line overwrites the text that current was read from.
  if (current && solo_phase_order(current) >= solo_phase_order(&level)) phase = *current;
  if (solo && solo->is_object()) (*solo)["phase"] = phase;

  double target;
  if (stage)
    target = phase == "lv2" ? l2 : (phase == "lv3" || phase == "breakthrough") ? l3 : l1;
  else
    target = (phase == "lv2" || phase == "lv3" || phase == "breakthrough") ? l3 : l2;
  if (solo && solo->is_object()) (*solo)["targetScore"] = json_number_value(target);

  // Without a target, a positive score is measured against 999999, so 500000 shows as about half.
  double progress = 0;
  if (phase == "breakthrough")
    progress = 1;
  else if (target > 0)
    progress = clamp01(score / target);
  else if (score > 0)
    progress = clamp01(score / 999999.0);
  set_object_field(projection, "progress", json_number_value(progress));
}

// Each kind of vote is rounded and raised to at least 0 before the sum, so a negative count cannot
// eat into the other: 5 comment votes and -3 like votes make 5.
double interaction_vote_total(const Json& object) {
  if (!object.is_object()) return 0;
  auto votes = [&](std::string_view key) {
    return std::max(loose::round_half_away(json_number_or(member(object, key), 0)), 0.0);
  };
  return votes("commentVotes") + votes("likeVotes");
}

// With counted votes, the total is votes plus score, and votes stored in the result win over the
// counted ones. A score of 40 with stored votes of 20 and 10 makes 70; against a target of 100
// that is progress 0.7, not reached. Without counted votes, the score stands alone and the
// fallback progress is returned.
RoundTargetOutcome evaluate_round_result_target(const Json& result, std::optional<double> countedVotes, double score,
                                                bool targetEnabled, double target, double fallbackProgress) {
  double total = score;
  if (countedVotes) {
    const Json* comments = member(result, "commentVotes");
    const Json* likes = member(result, "likeVotes");
    const bool own = (comments && comments->is_number()) || (likes && likes->is_number());
    total = (own ? interaction_vote_total(result) : *countedVotes) + score;
  }
  // Requiring a target above 0 also keeps the division below from dividing by zero. A round
  // without a target counts as reached.
  const bool targeted = targetEnabled && target > 0;
  RoundTargetOutcome out;
  out.targetReached = targeted ? total >= target : true;
  out.progress = countedVotes && targeted ? clamp01(total / target) : fallbackProgress;
  return out;
}

// Round numbers are matched by json_equal, so 3 does not match 3.0, and the anchor id must be the
// same text exactly.
bool round_result_matches(const Json* roundNumber, const Json* anchorId, const Json& wantedRound,
                          std::string_view wantedAnchorId) {
  if (roundNumber == nullptr || !json_equal(*roundNumber, wantedRound)) return false;
  const std::string* id = text_of(anchorId);
  return id != nullptr && *id == wantedAnchorId;
}

// A null wantedRound asks for the first record that has no roundNumber at all, not one whose
// number is JSON null. The result points into records and is valid only as long as that list is
// unchanged.
const Json* find_record_by_round(const Json::array_t& records, const Json* wantedRound) {
  for (const Json& record : records) {
    const Json* round = member(record, "roundNumber");
    if (wantedRound != nullptr) {
      if (round != nullptr && json_equal(*round, *wantedRound)) return &record;
    } else if (round == nullptr) {
      return &record;
    }
  }
  return nullptr;
}

}  // namespace zelto::widget
