#pragma once
// The value rules shared by every widget projection, and the per-mode
// operations the main projection uses to fold score adjustments into a
// projected runtime state. Everything here is a pure function over JSON
// values: nothing fails, missing or ill-typed members take fixed defaults,
// and a write into a member that is not an object is dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/access.hpp"

namespace zelto::widget {

using Json = nlohmann::json;

using json::member;

/// Inserts or replaces `key` when `target` is an object; does nothing otherwise.
void set_object_field(Json& target, std::string_view key, Json value);

using json::text_of;

/// Structural equality in which numbers are equal only when both are
/// integers or both are floating-point numbers of the same value (so 3 and
/// 3.0 differ; a signed and an unsigned 3 are the same integer).
bool json_equal(const Json& a, const Json& b);
/// Equality of two optional lookups: both absent, or both present and equal.
bool optional_json_equal(const Json* a, const Json* b);

/// A value read as a number: a JSON number, a trimmed decimal text, true 1,
/// false 0; the default for anything else, an absent value, or a result that
/// is not finite.
double json_number_or(const Json* value, double fallback);
inline double json_number_or(const Json& value, double fallback) { return json_number_or(&value, fallback); }

/// A computed number written back: a whole value below 2^53 in magnitude as
/// a JSON integer, another finite value as a float, a non-finite one as null.
Json json_number_value(double x);

/// The configuration section of a mode: `config[modeKey]` when that is a
/// non-empty object, else `config` itself when it is a non-empty object, else
/// an empty object. The reference stays valid as long as `config`.
const Json& mode_config_section(const Json* config, std::string_view modeKey);

/// Anchor id to score amount.
using ScoreDeltas = std::map<std::string, double, std::less<>>;

/// The defender and attacker anchors and the scoring method of one PK round.
struct PkRoundPair {
  std::string defenderAnchorId;
  std::string attackerAnchorId;
  std::string scoringMethod;
};
/// Round number to its pair, in ascending round order.
using PkRoundPairs = std::map<std::int64_t, PkRoundPair>;

/// The pairs of the settled PK rounds (the earliest record of a round wins)
/// and of the current round while it runs or is paused.
PkRoundPairs collect_pk_round_pairs(const Json& snapshot);

/// Adds each anchor's delta to its `score` and `roundScore` (list order kept).
void apply_anchor_adjustments(Json& projection, const ScoreDeltas& deltas);

/// Sets the solo phase (never lowered), the level's target score and the
/// top-level progress for the solo score `score`. A phase of "fever" or
/// "breakthrough" is left as it is.
void refresh_solo_level(Json& projection, double score);

/// 1 lv1, 2 lv2, 3 lv3, 4 breakthrough, 5 fever (letter case ignored); 0 else.
int solo_phase_order(const std::string* phase);

/// The sum of `commentVotes` and `likeVotes`, each rounded half away from
/// zero and raised to 0; 0 for a value that is not an object.
double interaction_vote_total(const Json& object);

struct RoundTargetOutcome {
  bool targetReached = true;
  double progress = 0;
};

/// Whether a free-mode round result reached its target, and its progress at
/// the end.
RoundTargetOutcome evaluate_round_result_target(const Json& result, std::optional<double> countedVotes, double score,
                                                bool targetEnabled, double target, double fallbackProgress);

/// True when `roundNumber` is present and equal to `wantedRound` and
/// `anchorId` is a text equal to `wantedAnchorId`.
bool round_result_matches(const Json* roundNumber, const Json* anchorId, const Json& wantedRound,
                          std::string_view wantedAnchorId);

/// The first record whose `roundNumber` equals `wantedRound`; without a wanted
/// round, the first record that is no object or has no `roundNumber`.
const Json* find_record_by_round(const Json::array_t& records, const Json* wantedRound);

using json::non_empty_trimmed_text;

}  // namespace zelto::widget
