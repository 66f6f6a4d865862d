#pragma once
// The projection of a runtime state for the runtime-driven widget kinds:
// marks the object with its kind and game mode, folds the host's ticket score
// adjustments into the scores, and cuts the effect kind down to its keys.

#include "widget_server/projection_modes.hpp"
#include "widget_server/projection_rank.hpp"

namespace zelto::widget {

/// The four runtime-driven kinds, as `widget_project_runtime` takes them.
enum class RuntimeWidgetKind { main, leaderboard, effect, user_rank };

/// The state object a widget of `kind` shows for `state`, with the ticket
/// adjustments (the last `runtime_sync_ticket_adjustments` payload, or null)
/// applied. Pure; never fails; the inputs are only read.
Json widget_project_runtime(const Json& state, RuntimeWidgetKind kind, const Json* ticketAdjustments);

}  // namespace zelto::widget
