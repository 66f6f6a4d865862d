// Restore and upload of the goal snapshots on the vendor service: short
// tasks started by the actor, whose results come back as messages tagged
// with the generation they started under.

#include "interaction_goals/goal_actor.hpp"

#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/log/log.hpp"
#include "core/timeout.hpp"
#include "feature_api/feature_call.hpp"
#include "shell/app_handle.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// Indexed by the number of failed restores so far; further failures stay on the last step.
constexpr std::array<std::int64_t, 4> kRestoreRetryMs{2'000, 5'000, 10'000, 30'000};
constexpr std::int64_t kUploadRetryBaseMs = 5'000;
constexpr std::int64_t kUploadRetryMaxMs = 60'000;

// Doubles per failure: 5, 10, 20 and 40 seconds for the first four, then 80 cut to 60. The capped
// exponent also keeps the shift from overflowing after many failures.
std::int64_t upload_retry_delay(std::uint32_t failures) {
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 4);
  return std::min<std::int64_t>(kUploadRetryBaseMs << exponent, kUploadRetryMaxMs);
}

// What a task needs, taken from the actor's state when it starts, so a later change of credentials
// does not affect it. The clock is only pointed to and must outlive the task.
struct TaskCall {
  http::Client client;
  const Clock* clock;
  FeatureCredentials credentials;
  std::string route;
};

TaskCall task_call(const InteractionGoalActorState& s, const std::string& id) {
  return {*s.http_client, s.clock, FeatureCredentials{s.access_token, s.server_base_url}, goal_snapshot_route(id)};
}

// The parameters are taken by value because the coroutine frame has to own them across the await.
// The task changes no registration itself; it posts the answer and leaves that to the message's
// handler.
boost::asio::awaitable<void> run_goal_restore_task(TaskCall call, std::string id, std::uint64_t generation,
                                                   InteractionGoalRef self) {
  auto request = call_interaction_goal_api(call.client, *call.clock, "GET", call.route, std::nullopt, call.credentials);
  auto result = co_await std::move(request);
  (void)self.post(InteractionGoalMessage::RestoreResult{std::move(id), std::move(result), generation});
}

boost::asio::awaitable<void> run_goal_snapshot_upload_task(TaskCall call, Json body,
                                                           InteractionGoalMessage::UploadResult report,
                                                           TaskHandle before, InteractionGoalRef self) {
  // The wait puts two uploads of the same goal in order; without it an older body could arrive
  // last and overwrite the newer one.
  co_await wait_for_flight(std::move(before));
  auto request = call_interaction_goal_api(call.client, *call.clock, "PUT", call.route, std::move(body), call.credentials);
  auto result = co_await std::move(request);
  report.result = std::move(result);
  (void)self.post(std::move(report));
}

bool credentials_ready(const InteractionGoalActorState& s) {
  return !s.server_base_url.empty() && !s.access_token.empty();
}

// An upload has two independent reasons: a changed count or state, or viewer lists the service has
// not confirmed. The back-off after a failure holds both.
bool upload_due(const InteractionGoalRegistration& reg, std::int64_t now) {
  const bool changed = reg.dirty && reg.next_upload_at <= now;
  const bool lists = reg.dedupe_version != reg.synced_dedupe_version && reg.next_dedupe_upload_at <= now;
  return (changed || lists) && reg.upload_backoff_until <= now;
}

TaskHandle start_upload(InteractionGoalActorState& s, InteractionGoalRegistration& reg, std::int64_t now,
                        TaskHandle before) {
  // Decided apart from upload_due, since a dirty registration may go out while its lists are still
  // inside their spacing.
  const bool lists = reg.dedupe_version != reg.synced_dedupe_version && reg.next_dedupe_upload_at <= now;
  // The spacing runs from the start of the upload, so a failed one does not make the lists due
  // again at once.
  if (lists) reg.next_dedupe_upload_at = loose::sat_add(now, kGoalDedupeSpacingMs);
  // Revision and list version are captured now, because the registration may move on during the
  // flight. The failed result is a placeholder that the task overwrites before posting.
  InteractionGoalMessage::UploadResult report{lists, reg.dedupe_version, reg.id, fail(""), reg.revision, s.generation};
  return spawn(s.executor,
               run_goal_snapshot_upload_task(task_call(s, reg.id), build_goal_upload_body(reg, lists),
                                             std::move(report), std::move(before), s.self),
               "interaction goal upload");
}

void request_dedupe_resend(InteractionGoalRegistration& reg, std::int64_t now) {
  // A version counted up from 0 does not equal -1, so the lists count as unsynced until an upload
  // carrying them succeeds.
  reg.synced_dedupe_version = -1;
  reg.next_dedupe_upload_at = 0;
  if (!reg.dirty) reg.next_upload_at = loose::sat_add(now, kGoalLiveDebounceMs);
  // The new revision keeps an upload already in flight from clearing the dirty flag set here.
  ++reg.revision;
  reg.dirty = true;
  reg.updatedAt = now;
}

bool asks_dedupe_resync(const Result<Json>& result) {
  return result.ok() && json::bool_member(*result, "dedupe_resync") == true;
}

}  // namespace

std::string goal_snapshot_route(std::string_view id) {
  // Encoding the id as one segment keeps a slash inside it from changing the route.
  return "/additional-features/interaction-goal/" + http::encode_path_segment(id) + "/snapshot";
}

// The state is held by reference across the await, so it must outlive the call. The credentials
// are copied into the frame first.
boost::asio::awaitable<Result<Json>> call_goal_api(const InteractionGoalActorState& s, std::string_view method,
                                                   std::string route, std::optional<Json> body) {
  const FeatureCredentials credentials{s.access_token, s.server_base_url};
  auto request = call_interaction_goal_api(*s.http_client, *s.clock, method, route, std::move(body), credentials);
  auto result = co_await std::move(request);
  co_return result;
}

Json emit_interaction_goal_state(InteractionGoalActorState& s) {
  Json payload = build_interaction_goal_state(s.room_tiktok_id, s.registrations);
  if (s.app) (void)s.app->emit(kInteractionGoalStateEvent, payload);
  return payload;
}

// The names differ from those the snapshot reader takes: this writes sessionId and startedAt,
// while read_goal_state_snapshot looks for session_id and started_at. A change on one side does
// not carry over to the other.
Json build_goal_upload_body(const InteractionGoalRegistration& reg, bool lists) {
  auto config_value = [&](const char* key) {
    const Json* value = json::member(reg.config, key);
    return value ? *value : Json();
  };
  Json body = Json::object();
  body["status"] = reg.status;
  body["sessionId"] = reg.session_id;
  body["startedAt"] = reg.started_at ? Json(*reg.started_at) : Json();
  body["direction"] = config_value("direction");
  body["opacity"] = config_value("opacity");
  body["continueCounting"] = config_value("continue_counting");
  body["goals"] = write_goal_items(reg);
  body["updatedAt"] = reg.updatedAt;
  // The lists can hold up to 50,000 keys apiece, so they travel only when asked for.
  if (lists) body["dedupe"] = Json{{"gift_senders", reg.gift_senders.to_json()}, {"followers", reg.followers.to_json()}};
  return body;
}

void schedule_goal_restores(InteractionGoalActorState& s) {
  if (!credentials_ready(s)) return;
  const std::int64_t now = s.clock->now_ms();
  for (auto& [id, reg] : s.registrations) {
    if (reg.restored || reg.next_restore_at > now || s.restores_in_flight.count(id)) continue;
    // Entered before the task starts, so the next pass does not request the same snapshot again.
    s.restores_in_flight.insert(id);
    spawn(s.executor, run_goal_restore_task(task_call(s, id), id, s.generation, s.self),
          "interaction goal restore");
  }
}

void schedule_goal_snapshot_uploads(InteractionGoalActorState& s) {
  if (!credentials_ready(s)) return;
  const std::int64_t now = s.clock->now_ms();
  for (auto& [id, reg] : s.registrations) {
    if (!upload_due(reg, now) || s.uploads_in_flight.count(id)) continue;
    // Not yet restored: stays due and goes out once restored.
    if (!reg.restored) continue;
    // Records what the body contains, so a later flush can tell whether something changed after it
    // was built.
    GoalUploadInFlight flight{{s.generation, reg.revision, {}}, reg.dedupe_version};
    flight.task = start_upload(s, reg, now, {});
    s.uploads_in_flight[id] = std::move(flight);
  }
}

void flush_goal_uploads_before_drop(InteractionGoalActorState& s,
                                    const std::function<bool(const InteractionGoalRegistration&)>& dropping) {
  // The regular pass comes first, so whatever is due is in flight before the loop compares it with
  // the present state.
  schedule_goal_snapshot_uploads(s);
  if (!credentials_ready(s)) return;
  const std::int64_t now = s.clock->now_ms();
  for (auto& [id, reg] : s.registrations) {
    auto flight = s.uploads_in_flight.find(id);
    if (!dropping(reg) || !reg.restored || flight == s.uploads_in_flight.end()) continue;
    // Started in this pass, or nothing changed since the upload in flight.
    const bool later_change = changed_during_flight(reg.dirty, reg.revision, flight->second);
    const bool later_lists = reg.dedupe_version != flight->second.dedupe_version;
    // Equal revision and list version mean the body in flight already holds the final state, and a
    // second upload would repeat it.
    if (!later_change && !later_lists) continue;
    // Its result carries this generation, which the drop is about to leave
    // behind, so it changes nothing here.
    start_upload(s, reg, now, flight->second.task);
  }
}

boost::asio::awaitable<void> restore_interaction_goal_snapshot(InteractionGoalActorState& s, const std::string& id) {
  auto it = s.registrations.find(id);
  // This iterator is not used after the await; the result handler looks the id up again, as the
  // registration may be gone by then.
  if (it == s.registrations.end() || it->second.restored) co_return;
  auto call = call_goal_api(s, "GET", goal_snapshot_route(id), std::nullopt);
  auto timed = with_timeout(*s.clock, std::move(call), kGoalInlineRestoreLimit);
  auto outcome = co_await std::move(timed);
  // A timeout leaves the retry counter and the next restore time untouched, so the scheduled
  // restores can still pick the goal up.
  if (!outcome) {
    ZLOG_WARN(kInteractionGoalLogTarget, "互动目标服务端快照恢复超时,运行态仍未就绪");
    co_return;
  }
  apply_goal_restore_result(s, id, *outcome);
}

void apply_goal_restore_result(InteractionGoalActorState& s, const std::string& id, const Result<Json>& result) {
  auto it = s.registrations.find(id);
  if (it == s.registrations.end()) return;
  InteractionGoalRegistration& reg = it->second;
  const std::int64_t now = s.clock->now_ms();
  if (!result.ok()) {
    ZLOG_WARN(kInteractionGoalLogTarget, "互动目标服务端快照恢复失败,稍后重试", log::kv("error", result.error()));
    // The counter is read before it is raised: the first failure waits 2 seconds, then 5, 10 and
    // 30 from the fourth on.
    const std::size_t step = std::min<std::size_t>(reg.restore_retries, kRestoreRetryMs.size() - 1);
    reg.next_restore_at = loose::sat_add(now, kRestoreRetryMs[step]);
    // Stopping at the maximum avoids a wrap to 0, which would fall back to the shortest wait.
    if (reg.restore_retries < std::numeric_limits<std::uint32_t>::max()) ++reg.restore_retries;
    return;
  }
  // An applied snapshot is never replaced by a later answer.
  if (reg.restored) return;
  // Replaces counts made while the restore was pending.
  read_goal_state_snapshot(reg, *result);
  reg.restored = true;
  reg.restore_retries = 0;
  // A change waiting from before the restore goes out at once, now with the restored state.
  // updatedAt is set again because the snapshot may have put an older time there.
  if (reg.dirty) {
    reg.next_upload_at = now;
    ++reg.revision;
    reg.updatedAt = now;
  }
  emit_interaction_goal_state(s);
}

void apply_goal_upload_result(InteractionGoalActorState& s, const InteractionGoalMessage::UploadResult& msg) {
  // The generation must match, or a late answer from an earlier one would free the slot of an
  // upload still running and let a second start beside it.
  if (auto flight = s.uploads_in_flight.find(msg.id);
      flight != s.uploads_in_flight.end() && flight->second.generation == msg.generation)
    s.uploads_in_flight.erase(flight);
  auto it = s.registrations.find(msg.id);
  if (it == s.registrations.end()) return;
  InteractionGoalRegistration& reg = it->second;
  const std::int64_t now = s.clock->now_ms();
  // A result from an earlier generation may not clear the dirty flag or set the back-off. Only a
  // request for the lists is honoured, and only when that upload did not carry them.
  if (msg.generation != s.generation) {
    if (msg.result.ok() && !msg.lists && asks_dedupe_resync(msg.result)) {
      request_dedupe_resend(reg, now);
      emit_interaction_goal_state(s);
    }
    return;
  }
  if (!msg.result.ok()) {
    if (reg.upload_failures < std::numeric_limits<std::uint32_t>::max()) ++reg.upload_failures;
    const std::int64_t delay = upload_retry_delay(reg.upload_failures);
    reg.upload_backoff_until = loose::sat_add(now, delay);
    ZLOG_WARN(kInteractionGoalLogTarget, "互动目标快照同步失败", log::kv("error", msg.result.error()),
              log::kv("failures", reg.upload_failures), log::kv("delay", delay));
    emit_interaction_goal_state(s);
    return;
  }
  reg.upload_failures = 0;
  reg.upload_backoff_until = 0;
  if (const Json* seq = json::member(*msg.result, "seq"); seq && !seq->is_null()) reg.seq = *seq;
  // Sent at revision 7 and now at 8, the goal stays dirty and the later change gets its own
  // upload. This must precede the resend below, which sets the flag again.
  if (reg.revision == msg.revision) reg.dirty = false;
  // The version that was sent is stored, not the present one, so a viewer added during the flight
  // still makes the lists due.
  if (msg.lists)
    reg.synced_dedupe_version = msg.dedupe_version;
  else if (asks_dedupe_resync(msg.result))
    request_dedupe_resend(reg, now);
  emit_interaction_goal_state(s);
}

}  // namespace zelto::app
