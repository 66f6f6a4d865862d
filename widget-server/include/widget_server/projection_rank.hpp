#pragma once
// The ranking projections: the state object of the user-rank widget, and the
// re-ranking of anchor leaderboards after score adjustments.

#include "widget_server/projection_modes.hpp"

namespace zelto::widget {

/// The user-rank widget's state object for one runtime snapshot: a fixed set
/// of snapshot keys, six keys per viewer, the resolved `userRankConfig`, and
/// empty anchor lists. Pure; never fails.
Json widget_project_user_rank(const Json& snapshot);

/// Adds the deltas to the scores of `leaderboard` and of
/// `sticker.currentAnchorLeaderboard`, re-ranking each list that changed.
/// Nothing happens for an empty table or a projection that is no object.
void apply_leaderboard_adjustments(Json& projection, const ScoreDeltas& deltas);

/// The entries sorted by score (descending), then previous rank (ascending,
/// unranked last), stable; `rank` and `gapToPrevious` rewritten in every
/// object entry.
Json::array_t rerank_leaderboard(Json::array_t entries);

}  // namespace zelto::widget
