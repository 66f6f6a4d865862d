#pragma once
// The solo mode's rules on its state: the settings reader, the level stages,
// the clock view, the fever, the reaction to a countdown's zero, the round's
// settlement and standings, and the accessors of the manual gift assignment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/modes/solo.hpp"

namespace zelto::engine {

/// Reads `SoloModeConfig` from a solo section of a preset config.
SoloModeConfig read_solo_mode_config(const nlohmann::json& section);

/// A fresh stage part from the configuration.
SoloModeSnapshot init_solo_stage_state(const SoloModeState& state);
/// The target score of a level stage (any stage past "lv3" as "lv1").
std::int64_t get_solo_level_target(const SoloModeState& state, SoloPhase stage);
/// The target shown during the fever and after the breakthrough.
std::int64_t solo_fever_target(const SoloModeState& state);
/// Recomputes the gift list, stage, target and progress; answers the target.
std::int64_t update_solo_stage(SoloModeState& state);
/// Projects the active clock into "roundClock" and "feverClock".
void update_solo_clock(SoloModeState& state, std::int64_t now);
/// Starts the fever with the carried seconds (kept only with overflow).
void enter_solo_fever(SoloModeState& state, std::int64_t carriedSeconds, std::int64_t now);
/// Back to no end transition.
void reset_solo_end_transition(SoloModeState& state);
/// The reaction to a countdown reaching zero: the automatic pause, the
/// fever, the end transition or the round end; answers the step.
RuntimeStep handle_solo_countdown_zero(SoloModeState& state, std::vector<RuntimeEvent> events, std::int64_t now);
/// Settles the round that ends now: the round record and the round's kept
/// score and contributions; answers ROUND_END. The caller sets the status.
RuntimeEvent settle_solo_round(SoloModeState& state, std::string_view reason, std::int64_t now);
/// The derived lists of the snapshot.
void refresh_solo_standings(SoloModeState& state);

/// The round's anchor: the newest record's once the round has ended, else
/// the active one.
std::optional<std::string> solo_round_anchor_id(const SoloModeState& state);
/// The sum of the final gifts assigned to another anchor than the round's.
std::int64_t score_assigned_to_other_anchors(const SoloModeState& state);
/// The round's score for its own anchor: the round total less the gifts
/// assigned to other anchors.
std::int64_t solo_round_score(const SoloModeState& state);
/// The stage sub-mode's level 3 score, 0 in the free sub-mode.
std::int64_t read_stage_level3_score(const SoloModeState& state);

/// The solo anchor selection (no event).
std::optional<RuntimeStep> select_solo_anchor(SoloModeState& state, const std::string& anchorId);

}  // namespace zelto::engine
