/*
 * Builds the JSON that one kind of widget shows from the state and an optional ticket of score
 * adjustments, working on copies so the caller's state is untouched. Except for the user rank
 * kind, the ticket is first reduced to per-anchor sums: one table for overall scores, one for the
 * current round. The effect kind then fills a fresh object from chosen keys, the leaderboard kind
 * applies the overall table, and the main kind branches on the mode. Within a mode, the round
 * table moves side, position or round scores first, and whatever derives from them, such as
 * progress and settled round results, follows.
 */
#include "widget_server/projection.hpp"

#include "core/json/loose_numbers.hpp"

#include <algorithm>
#include <cmath>

namespace zelto::widget {

namespace {

// Both tables are keyed by anchor id. `total` takes in every usable adjustment of the ticket,
// `round` only those flagged affectsProgress whose round number equals the state's current round.
struct Adjustments {
  ScoreDeltas total;
  ScoreDeltas round;
};

bool present_not_null(const Json* value) { return value != nullptr && !value->is_null(); }

// Strictly the JSON boolean true: a number 1 or the text "true" does not count, nor does an absent
// value.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

bool text_is(const Json* value, std::string_view expected) {
  const std::string* text = text_of(value);
  return text != nullptr && *text == expected;
}

using loose::clamp01;

// A non-negative integer round number.
std::optional<std::int64_t> pk_round_of(const Json* value) {
  // A negative round gives nullopt, so its adjustment cannot be matched to a PK pair and goes
  // straight to its anchor's total.
  const auto round = json::i64_of(value);
  return round && *round >= 0 ? round : std::nullopt;
}

// Steps 3 and 4: the total and round tables built from the ticket adjustments.
Adjustments collect_adjustments(const Json& state, const Json* ticket) {
  Adjustments out;
  if (ticket == nullptr || ticket->is_null()) return out;
  // A ticket for another config or session contributes nothing: both tables stay empty and the
  // projection shows the state's own scores.
  if (!optional_json_equal(member(ticket, "configId"), member(state, "configId"))) return out;
  if (!optional_json_equal(member(ticket, "sessionId"), member(state, "sessionId"))) return out;

  const Json* currentRoundPtr = member(state, "currentRound");
  const Json currentRound = currentRoundPtr ? *currentRoundPtr : Json(nullptr);
  PkRoundPairs pairs;
  // Outside pk mode `pairs` stays empty, so the lookup below finds nothing and each delta is
  // credited to its own anchor.
  if (text_is(member(state, "mode"), "pk")) pairs = collect_pk_round_pairs(state);
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> sideSums;

  const Json* list = member(ticket, "scoreAdjustments");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    auto anchor = non_empty_trimmed_text(member(element, "anchorId"));
    if (!anchor) continue;
    const double delta = json_number_or(member(element, "scoreDelta"), 0);
    const Json* roundNumber = member(element, "roundNumber");

    bool attributed = false;
    if (auto round = pk_round_of(roundNumber)) {
      auto pair = pairs.find(*round);
      if (pair != pairs.end() && pair->second.scoringMethod != "individual") {
        // Only deltas pooled for a pair are rounded to whole numbers, each before it is summed, so
        // that the split below works on integers: two deltas of 2.5 add 6, not 5. The sums
        // saturate instead of overflowing.
        const std::int64_t rounded = loose::saturate_i64(loose::round_half_away(delta));
        if (*anchor == pair->second.defenderAnchorId) {
          auto& sums = sideSums[*round];
          sums.first = loose::sat_add(sums.first, rounded);
          attributed = true;
        } else if (*anchor == pair->second.attackerAnchorId) {
          auto& sums = sideSums[*round];
          sums.second = loose::sat_add(sums.second, rounded);
          attributed = true;
        }
      }
    }
    // Reached unrounded by adjustments with no usable round, no pair for it, an "individual" pair,
    // or an anchor that is on neither side. The flag keeps a pooled delta from being counted
    // twice.
    if (!attributed) out.total[*anchor] += delta;
    // Independent of the pooling above: the round table gets the raw delta under the anchor it
    // names, even when the pair's scoring method moves the total to the other side. The null check
    // keeps an adjustment without a round from matching a state without a current round.
    if (is_true(member(element, "affectsProgress")) && present_not_null(roundNumber) &&
        json_equal(*roundNumber, currentRound))
      out.round[*anchor] += delta;
  }

  for (const auto& [round, sums] : sideSums) {
    // `at` cannot throw here, since a round enters `sideSums` only after it was found in `pairs`.
    const PkRoundPair& pair = pairs.at(round);
    std::int64_t defender = sums.first;
    std::int64_t attacker = sums.second;
    const std::int64_t all = loose::sat_add(sums.first, sums.second);
    // With side sums of 5 and 2, "defender" gives 7 and 0, and "split" gives 4 and 3, the odd
    // point going to the defender. Subtracting the attacker's half keeps the two shares adding up
    // to the whole, for negative sums too. Any other method leaves each side its own sum.
    if (pair.scoringMethod == "defender") {
      defender = all;
      attacker = 0;
    } else if (pair.scoringMethod == "split") {
      attacker = all / 2;
      defender = all - attacker;
    }
    out.total[pair.defenderAnchorId] += static_cast<double>(defender);
    out.total[pair.attackerAnchorId] += static_cast<double>(attacker);
  }
  return out;
}

double delta_of(const ScoreDeltas& table, std::string_view id) {
  auto it = table.find(id);
  return it == table.end() ? 0 : it->second;
}

double side_sum(const Json* pk, std::string_view key, const ScoreDeltas& round) {
  const Json* ids = member(pk, key);
  if (ids == nullptr || !ids->is_array()) return 0;
  double sum = 0;
  // An id listed twice is counted twice; ids that are not strings are skipped.
  for (const Json& id : *ids)
    if (id.is_string()) sum += delta_of(round, id.get_ref<const std::string&>());
  return sum;
}

// Step 6b: the anchor whose round score the free or solo adjustments move.
std::optional<std::string> free_target_anchor(const Json& base, const Json& free) {
  const Json* currentRound = member(base, "currentRound");
  // Once the round has ended, the anchor recorded for it wins over the current selection, which
  // may already point elsewhere. The round records are consulted only when the last result is
  // absent or for another round; a matching last result without an anchor id falls through to the
  // selection.
  if (text_is(member(base, "roundStatus"), "ended")) {
    const Json* last = member(free, "lastRoundResult");
    if (present_not_null(last) && optional_json_equal(member(last, "roundNumber"), currentRound)) {
      if (auto id = non_empty_trimmed_text(member(last, "anchorId"))) return id;
    } else if (const Json* records = member(free, "roundRecords"); records && records->is_array()) {
      const Json* record = find_record_by_round(records->get_ref<const Json::array_t&>(), currentRound);
      if (auto id = non_empty_trimmed_text(member(record, "anchorId"))) return id;
    }
  }
  if (auto id = non_empty_trimmed_text(member(free, "selectedAnchorId"))) return id;
  if (auto id = non_empty_trimmed_text(member(base, "activeAnchorId"))) return id;
  if (const Json* anchors = member(base, "anchors"); anchors && anchors->is_array()) {
    for (const Json& anchor : *anchors) {
      if (!is_true(member(anchor, "isActive"))) continue;
      const std::string* id = text_of(member(anchor, "id"));
      // The first active anchor decides: if its id is not text, the search ends without a target
      // and later anchors are not tried.
      if (id == nullptr) return std::nullopt;
      return *id;
    }
  }
  return std::nullopt;
}

void settle_result(Json& result, double newScore, const RoundTargetOutcome& outcome) {
  set_object_field(result, "score", json_number_value(newScore));
  set_object_field(result, "progressAtEnd", json_number_value(outcome.progress));
  set_object_field(result, "targetReached", outcome.targetReached);
}

// Steps 6b and 6c: free and solo modes.
void adjust_free_or_solo(Json& base, const std::string& mode, const ScoreDeltas& round) {
  if (round.empty() || !present_not_null(member(base, "free"))) return;
  // Comes before the target lookup, so the anchors get their adjustments even when no target is
  // found or its delta is 0.
  apply_anchor_adjustments(base, round);
  Json free = base["free"];
  auto target = free_target_anchor(base, free);
  if (!target) return;
  const double delta = delta_of(round, *target);
  if (delta == 0) return;

  double newScore = delta + json_number_or(member(free, "currentRoundScore"), 0);
  // A score never drops below zero: 30 with a delta of -50 becomes 0. NaN needs its own test
  // because std::max would return it unchanged.
  newScore = std::isnan(newScore) ? 0 : std::max(newScore, 0.0);
  set_object_field(free, "currentRoundScore", json_number_value(newScore));
  // Puts the new score into `base` before progress is worked out. `free` stays a separate copy, so
  // the results settled further down need the second write at the end.
  base["free"] = free;

  // Stays empty unless free mode has a vote that counts in the score. The result evaluation
  // receives this optional itself, so no counted vote remains distinct from a total of 0.
  std::optional<double> counted;
  if (mode == "free") {
    const Json* vote = member(free, "interactiveVote");
    if (vote && vote->is_object() && is_true(member(vote, "countedInScore"))) counted = interaction_vote_total(*vote);
  }
  const double votes = counted.value_or(0);
  const bool targetEnabled = is_true(member(free, "targetScoreEnabled"));
  const double targetScore = json_number_or(member(free, "targetScore"), 0);

  if (mode == "solo" && present_not_null(member(base, "solo"))) {
    refresh_solo_level(base, newScore);
  } else {
    double progress = json_number_or(member(base, "progress"), 0);
    // Votes of 20 and a new score of 30 against a target of 200 give 0.25. Without an enabled,
    // positive target the old progress is kept, which also avoids dividing by zero.
    if (targetEnabled && targetScore > 0) progress = clamp01((votes + newScore) / targetScore);
    set_object_field(base, "progress", json_number_value(progress));
  }

  if (!text_is(member(base, "roundStatus"), "ended")) return;
  // Read back from `base` only now, because the branch above has just rewritten it and the results
  // must be settled with the new value.
  const double progressNow = json_number_or(member(base, "progress"), 0);
  const Json* currentRoundPtr = member(base, "currentRound");
  const Json currentRound = currentRoundPtr ? *currentRoundPtr : Json(nullptr);
  bool changed = false;

  if (Json* last = member(&free, "lastRoundResult");
      present_not_null(last) &&
      round_result_matches(member(last, "roundNumber"), member(last, "anchorId"), currentRound, *target)) {
    auto outcome = evaluate_round_result_target(*last, counted, newScore, targetEnabled, targetScore, progressNow);
    if (last->is_object()) {
      settle_result(*last, newScore, outcome);
      changed = true;
    }
  }
  if (Json* records = member(&free, "roundRecords"); records && records->is_array()) {
    // settle_free_round_records: a record matches with the same rule.
    for (Json& record : *records) {
      if (!record.is_object() ||
          !round_result_matches(member(record, "roundNumber"), member(record, "anchorId"), currentRound, *target))
        continue;
      // Each matching record is evaluated by itself, since the outcome depends on the record as
      // well as on the new score.
      auto outcome = evaluate_round_result_target(record, counted, newScore, targetEnabled, targetScore, progressNow);
      settle_result(record, newScore, outcome);
      changed = true;
    }
  }
  if (changed) base["free"] = std::move(free);
}

// Step 6d: multi-PK positions (adjust_multi_pk_positions).
void adjust_multi_pk(Json& base, const Adjustments& adj) {
  if (adj.total.empty() && adj.round.empty()) return;
  Json* multiPk = member(&base, "multiPk");
  if (!present_not_null(multiPk)) return;
  Json* positions = member(multiPk, "positions");
  if (positions == nullptr || !positions->is_array()) return;
  bool changed = false;
  for (Json& position : *positions) {
    const std::string* id = text_of(member(position, "anchorId"));
    if (id == nullptr) continue;
    // The overall delta moves `score` and the round delta moves `roundScore`: with 12 and 5, a
    // position at 100 and 40 becomes 112 and 45. A position with neither is left as it is, without
    // gaining the fields.
    const double h = delta_of(adj.total, *id);
    const double g = delta_of(adj.round, *id);
    if (h == 0 && g == 0) continue;
    position["score"] = json_number_value(h + json_number_or(member(position, "score"), 0));
    position["roundScore"] = json_number_value(g + json_number_or(member(position, "roundScore"), 0));
    changed = true;
  }
  // Runs once after the loop, not per position, as it applies the whole round table; repeating it
  // would add the deltas again.
  if (changed) apply_anchor_adjustments(base, adj.round);
}

// Step 6a: the PK side scores of the current round.
void adjust_pk(Json& base, const ScoreDeltas& round) {
  if (round.empty()) return;
  Json* pk = member(&base, "pk");
  if (!present_not_null(pk)) return;
  const double d = side_sum(pk, "defenderIds", round);
  const double a = side_sum(pk, "attackerIds", round);
  if (d == 0 && a == 0) return;  // NaN compares unequal, so it counts as a change
  set_object_field(*pk, "defenderScore", json_number_value(d + json_number_or(member(pk, "defenderScore"), 0)));
  set_object_field(*pk, "attackerScore", json_number_value(a + json_number_or(member(pk, "attackerScore"), 0)));
  apply_anchor_adjustments(base, round);
}

Json project_main(Json base, const Adjustments& adj) {
  const std::string* modePtr = text_of(member(base, "mode"));
  if (modePtr == nullptr) return base;
  // Copied because `modePtr` points into `base`, which the steps below modify.
  const std::string mode = *modePtr;
  if (mode == "pk")
    adjust_pk(base, adj.round);
  else if (mode == "free" || mode == "solo")
    adjust_free_or_solo(base, mode, adj.round);
  else if (mode == "multi_pk")
    adjust_multi_pk(base, adj);
  // A chase target also needs the leaderboard adjusted by overall totals. This does not depend on
  // the round table, so it happens even when the round step above had nothing to do.
  if (mode == "free") {
    const Json& section = mode_config_section(member(base, "config"), "free");
    if (is_true(member(section, "targetScoreEnabled")) && text_is(member(section, "targetMode"), "chase"))
      apply_leaderboard_adjustments(base, adj.total);
  }
  return base;
}

// Step 7: the effect kind reads the state directly; its base object would
// differ from the state only in the keys it rewrites.
Json project_effect(const Json& state, const Adjustments& adj) {
  // A key absent from the state comes out as null, so the listed keys are present in every effect
  // object.
  auto copy = [&](std::string_view key) {
    const Json* v = member(state, key);
    return v ? *v : Json(nullptr);
  };
  Json out = Json::object();
  for (std::string_view key : {"configId", "title", "mode", "status", "roundStatus", "currentRound", "totalDiamonds",
                               "countdown", "progress", "roundRoster", "roundClock", "config"})
    out[std::string(key)] = copy(key);
  out["gameMode"] = copy("mode");
  out["widget"] = "effect";
  out["roomId"] = nullptr;
  out["roomTiktokId"] = nullptr;
  out["sessionId"] = nullptr;
  out["activeAnchorId"] = nullptr;
  out["anchors"] = Json::array();
  out["leaderboard"] = Json::array();
  // Unlike those keys, `pk` is left out altogether when absent or null. For an object both side
  // scores are written even if no delta applies, so a missing score becomes a number.
  if (const Json* pk = member(state, "pk"); present_not_null(pk)) {
    Json part = *pk;
    if (part.is_object()) {
      part["defenderScore"] =
          json_number_value(json_number_or(member(part, "defenderScore"), 0) + side_sum(&part, "defenderIds", adj.round));
      part["attackerScore"] =
          json_number_value(json_number_or(member(part, "attackerScore"), 0) + side_sum(&part, "attackerIds", adj.round));
    }
    out["pk"] = std::move(part);
  }
  return out;
}

}  // namespace

Json widget_project_runtime(const Json& state, RuntimeWidgetKind kind, const Json* ticketAdjustments) {
  // Returns before the ticket is read, so adjustments have no influence on this kind.
  if (kind == RuntimeWidgetKind::user_rank) return widget_project_user_rank(state);
  const Adjustments adj = collect_adjustments(state, ticketAdjustments);
  if (kind == RuntimeWidgetKind::effect) return project_effect(state, adj);

  Json base = state;
  const Json* mode = member(state, "mode");
  set_object_field(base, "widget", kind == RuntimeWidgetKind::main ? "main" : "leaderboard");
  set_object_field(base, "gameMode", mode ? *mode : Json(nullptr));
  if (kind == RuntimeWidgetKind::leaderboard) {
    apply_leaderboard_adjustments(base, adj.total);
    return base;
  }
  return project_main(std::move(base), adj);
}

}  // namespace zelto::widget
