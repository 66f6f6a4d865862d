#pragma once
// The store's runtime states: the current runtime, the states kept per
// widget token (pushes and previews), the ticket adjustments, the frame
// sequence and the coalesced user-rank refresh.

#include "core/ordered_map.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelto::widget {

/// Runtime states kept per widget token.
inline constexpr std::size_t kRuntimeMapLimit = 200;

struct RuntimeStates {
  /// Shared with the runtime service, never changed once stored.
  InsertionOrderedMap<std::shared_ptr<const nlohmann::json>> by_token;
  std::shared_ptr<const nlohmann::json> current;
  std::optional<nlohmann::json> ticket_adjustments;
  /// Only grows.
  double seq = 0;
  std::optional<std::string> pending_user_rank_token;
  bool user_rank_refresh_scheduled = false;
  /// Asks the lock's releaser to start the refresh timer.
  bool user_rank_task_needed = false;

  /// The current runtime's "widgetToken", trimmed, when it is a non-empty text.
  std::optional<std::string> current_token() const;
  bool is_current_token(std::string_view token) const;
  /// The state a runtime-kind widget of `token` is shown: the current
  /// runtime while it is live, else the one kept for the token, else the
  /// current runtime when it is the token's; null when there is none.
  const nlohmann::json* shown_for(std::string_view token) const;
  /// Cuts the kept states to the limit, oldest first.
  void prune();
  /// What an account change forgets (seq stays).
  void forget_account();
};

}  // namespace zelto::widget
