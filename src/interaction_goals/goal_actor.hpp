#pragma once
// The goal actor's own state and the steps its message handlers share: the
// state event, the restore and upload scheduling and their results, and the
// four user-interface actions. Everything here runs on the actor's task.

#include "feature_api/upload_flight.hpp"
#include "interaction_goals/goal_counting.hpp"
#include "interaction_goals/goal_state.hpp"
#include "interaction_goals/interaction_goal_service.hpp"
#include "core/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace zelto::app {

/// Sync timings.
inline constexpr std::int64_t kGoalDedupeSpacingMs = 15'000;
inline constexpr Duration kGoalInlineRestoreLimit = std::chrono::seconds(3);
inline constexpr Duration kGoalTickPeriod = std::chrono::milliseconds(500);

/// An upload task on its way (the generation is compared with the result's),
/// with the dedupe lists' version it carried besides the state.
struct GoalUploadInFlight : UploadFlight<std::int64_t> {
  std::int64_t dedupe_version = 0;
};

struct InteractionGoalActorState {
  shell::AppHandle* app = nullptr;
  const Clock* clock = nullptr;
  boost::asio::any_io_executor executor;
  std::function<std::string()> new_session_id;

  std::string room_tiktok_id;
  std::string access_token;
  std::string server_base_url;
  InteractionGoalRef self;
  std::optional<http::Client> http_client;
  GoalRegistrations registrations;
  std::map<std::string, GoalUploadInFlight> uploads_in_flight;
  std::set<std::string> restores_in_flight;
  std::uint64_t generation = 0;
};

/// "/additional-features/interaction-goal/<id>/snapshot", the id
/// percent-encoded as one path segment.
std::string goal_snapshot_route(std::string_view id);
/// The vendor call with the actor's client and clock.
boost::asio::awaitable<Result<nlohmann::json>> call_goal_api(const InteractionGoalActorState& s,
                                                             std::string_view method, std::string route,
                                                             std::optional<nlohmann::json> body);

/// Builds the state payload and emits it (an emit failure is ignored).
nlohmann::json emit_interaction_goal_state(InteractionGoalActorState& s);

void schedule_goal_restores(InteractionGoalActorState& s);
void schedule_goal_snapshot_uploads(InteractionGoalActorState& s);
/// The last uploads before the registrations `dropping` selects go: the
/// ordinary scheduling pass, and for each whose upload is still in flight
/// with a later change, an upload of its current state that follows the
/// one in flight.
void flush_goal_uploads_before_drop(InteractionGoalActorState& s,
                                    const std::function<bool(const InteractionGoalRegistration&)>& dropping);
/// Restores one registration inside the actor, waiting at most 3 s.
boost::asio::awaitable<void> restore_interaction_goal_snapshot(InteractionGoalActorState& s, const std::string& id);
void apply_goal_restore_result(InteractionGoalActorState& s, const std::string& id,
                               const Result<nlohmann::json>& result);
void apply_goal_upload_result(InteractionGoalActorState& s, const InteractionGoalMessage::UploadResult& result);
/// The snapshot body of an upload, with the dedupe lists when `lists`.
nlohmann::json build_goal_upload_body(const InteractionGoalRegistration& reg, bool lists);

/// Runs one user-interface action and answers it on its reply channel.
boost::asio::awaitable<void> handle_goal_command(InteractionGoalActorState& s, InteractionGoalMessage::Command cmd);

}  // namespace zelto::app
