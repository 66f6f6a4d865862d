/*
 * Keeps one check-in runtime per actor and moves its queued actions and display state to the
 * server over HTTP. The service methods post messages or ask and wait; the handlers at the end
 * turn each message into one of the coroutines above, which share CheckInActorState. Live events
 * queue actions, and ticks load a configuration when one is due and then upload. Uploads use the
 * token and base URL held in the state, so code that switches room or credentials sends what is
 * owed before it overwrites them. Published state goes to the last-state holder and to the
 * optional emit callback.
 */
#include "check_in/check_in_service.hpp"

#include "check_in/check_in_config.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/json/payload_shape.hpp"
#include "core/timeout.hpp"
#include "feature_api/feature_call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// The text names the 30 s delay set in schedule_auto_load_retry, so the two have to change
// together.
constexpr std::string_view kAutoLoadWarning = "签到自动装载失败,30s 后重试";
constexpr std::string_view kUsersUploadWarning = "签到动作上行失败，保留待结算队列";
constexpr std::string_view kSnapshotWarning = "签到显示快照同步失败";
// Two ways a flush can leave actions behind: this one is for an attempt that finished with a
// non-empty queue, the next for an attempt cut off by the time limit.
constexpr std::string_view kFlushLeftWarning = "签到待结算动作未能上行,随旧运行态丢弃";
constexpr std::string_view kFlushTimeoutWarning = "签到丢弃旧运行态前的补发超时,待结算动作(至多这么多条)随旧运行态丢弃";
// Smallest gap in milliseconds between two successful full-snapshot uploads.
constexpr std::int64_t kFullSnapshotInterval = 10'000;

// Clamped at 0 so that times derived from it are not negative; 0 in the next_..._at_ms fields
// means that nothing is scheduled or held back.
std::int64_t now_ms(const CheckInActorState& state) { return std::max<std::int64_t>(0, state.deps.clock->now_ms()); }

std::string route_of(const CheckInRuntime& runtime, std::string_view tail) {
  // A configuration id is the host's or the server's text: it must stay one
  // path segment.
  return "/additional-features/check-in/" + http::encode_path_segment(runtime.config_id) + std::string(tail);
}

// Token and base URL are read from the state when the request is built, so a caller that changes
// them first sends the request with the new ones.
asio::awaitable<Result<Json>> call(CheckInActorState& state, std::string method, std::string route,
                                   std::optional<Json> body) {
  // GCC 12: no temporaries inside a co_await expression.
  auto op =
      state.deps.api(std::move(method), std::move(route), std::move(body), state.access_token, state.server_base_url);
  auto answer = co_await std::move(op);
  co_return answer;
}

// A failed automatic load: 2 s, 5 s, 10 s, then every 30 s.
void schedule_auto_load_retry(CheckInActorState& state) {
  static constexpr std::int64_t kRetries[] = {2000, 5000, 10000};
  const std::int64_t now = now_ms(state);
  // The count doubles as the index into kRetries and stops at 3. Failures one to three wait 2000,
  // 5000 and 10000 ms silently; from the fourth on, each waits 30 s and warns.
  if (state.auto_load_failures < 3) {
    state.next_auto_load_at_ms = now + kRetries[state.auto_load_failures];
    ++state.auto_load_failures;
    return;
  }
  state.next_auto_load_at_ms = now + 30'000;
  if (!state.runtime) publish_check_in_state(state);
  state.deps.warn(kAutoLoadWarning, {}, nullptr);
}

// Loads in two requests: the first finds the room's registration and its id, the second fetches
// the full snapshot under that id. Only a failed first request or an empty id schedules a retry.
asio::awaitable<void> auto_load_check_in_config(CheckInActorState& state) {
  const std::string query = "/additional-features/check-in?roomTiktokId=" + http::form_encode(state.room_tiktok_id);
  auto first_call = call(state, "GET", query, std::nullopt);
  auto first = co_await std::move(first_call);
  const std::string id = first.ok() ? json::trimmed_string(*first, "id") : std::string();
  if (id.empty()) {
    schedule_auto_load_retry(state);
    co_return;
  }
  auto stored_call = call(
      state, "GET", "/additional-features/check-in/" + http::encode_path_segment(id) + "/full-snapshot", std::nullopt);
  auto stored = co_await std::move(stored_call);
  // A failed snapshot request does not stop the load; a null snapshot is passed on instead.
  Json snapshot = stored.ok() ? std::move(*stored) : Json();
  const std::string config_text = json::trimmed_string(*first, "configJson");
  // With exceptions switched off, malformed text gives a discarded value instead of a throw, and
  // null replaces it before it can enter the entry below.
  Json config = Json::parse(config_text, nullptr, false);
  if (config.is_discarded()) config = nullptr;

  // For the same id the runtime object stays, and with it whatever is still queued; only the
  // snapshot is handed to it. The parsed config is used just for a new runtime.
  if (state.runtime && state.runtime->config_id == id) {
    restore_check_in_snapshot(*state.runtime, snapshot);
  } else {
    // Another registration replaces the old one: what the old one still owes
    // goes up first, as on a configuration or room change.
    if (state.runtime) co_await flush_check_in_actions(state, !state.runtime->pending_actions.empty());
    Json entry = {{"id", id},
                  {"widgetToken", json::member_or_null(*first, "widgetToken")},
                  {"config", std::move(config)},
                  {"snapshot", std::move(snapshot)}};
    state.runtime = build_check_in_runtime(entry, state.room_tiktok_id, now_ms(state));
  }
  // Zero disarms the timer, since the tick tests for a value above 0.
  state.next_auto_load_at_ms = 0;
  publish_check_in_state(state);
}

Json command_reply(CheckInActorState& state, std::optional<std::string> error);

// Ends or keeps the running check-in, stores the new room and credentials, then builds or
// refreshes the runtime. A payload of the wrong shape gets a command-style reply with an error;
// otherwise the reply is the bare published state.
asio::awaitable<void> configure_check_in(CheckInActorState& state, const Json& payload, OneShotSender<Json>& reply) {
  // A configure of the wrong shape would end the running check-in and forget
  // the room and the credentials.
  if (auto wrong = json::list_payload_error(payload, "configs")) {
    reply.send(command_reply(state, "invalid configs payload: " + *wrong));
    co_return;
  }
  const std::string room = json::trimmed_string(payload, "roomTiktokId");
  const Json* configs = json::member(payload, "configs");
  // Only the first entry counts. With an empty list the pointer stays null, which ends the running
  // check-in below and builds no new one.
  const Json* entry = configs && configs->is_array() && !configs->empty() ? &(*configs)[0] : nullptr;
  const std::string entry_id = entry ? json::trimmed_string(*entry, "id") : std::string();

  // Both id and room must match: the same configuration in another room gets a new runtime,
  // because a runtime is tied to its room.
  const bool keep =
      state.runtime && entry && entry_id == state.runtime->config_id && room == state.runtime->room_tiktok_id;
  if (!keep) {
    const bool owed = state.runtime && !state.runtime->pending_actions.empty();
    // Runs before the token and base URL change, so the old runtime's actions go up with the
    // credentials they belong to. The backoff is overridden only if actions are waiting.
    co_await flush_check_in_actions(state, owed);
    state.runtime.reset();
  }
  state.room_tiktok_id = room;
  // Cancels a waiting automatic load, which could otherwise replace what is configured here.
  state.next_auto_load_at_ms = 0;
  state.access_token = json::trimmed_string(payload, "accessToken");
  state.server_base_url = json::trimmed_string(payload, "serverBaseUrl");

  if (entry && !entry_id.empty()) {
    if (!state.runtime) {
      state.runtime = build_check_in_runtime(*entry, room, now_ms(state));
    } else {
      CheckInRuntime& runtime = *state.runtime;
      runtime.display_config = normalize_check_in_display_config(json::member_or_null(*entry, "config"));
      runtime.widget_token = json::member_or_null(*entry, "widgetToken");
      restore_check_in_snapshot(runtime, json::member_or_null(*entry, "snapshot"));
      // Makes the next upload send the display snapshot, so the server learns the new config even
      // if no action arrives.
      runtime.display_dirty = true;
    }
  }
  reply.send(publish_check_in_state(state));
}

// A room change flushes past any backoff and drops the runtime; for the same room a normal upload
// is enough, because the runtime and its queue live on.
asio::awaitable<void> apply_session_context(CheckInActorState& state, CheckInMessage::SessionContext& context) {
  if (context.room_key != state.room_tiktok_id) {
    co_await flush_check_in_actions(state, true);
    state.runtime.reset();
  } else {
    co_await upload_check_in_actions(state);
  }
  // Stored only after the upload above, which still needs the previous credentials and room.
  state.room_tiktok_id = std::move(context.room_key);
  state.access_token = std::move(context.access_token);
  state.server_base_url = std::move(context.server_base_url);
  state.auto_load_failures = 0;
  // Marks the load as due now; the load that follows replaces this with 0 on success or with a
  // retry time on failure.
  state.next_auto_load_at_ms = now_ms(state);
  co_await auto_load_check_in_config(state);
}

asio::awaitable<void> clear_check_in_user_state(CheckInActorState& state) {
  // Lifts the backoff so that the queue gets one last attempt while the credentials still exist.
  // Whatever that attempt leaves behind goes with the runtime.
  state.next_sync_at_ms = 0;
  co_await upload_check_in_actions(state);
  state.room_tiktok_id.clear();
  state.access_token.clear();
  state.server_base_url.clear();
  state.runtime.reset();
  state.auto_load_failures = 0;
  state.next_auto_load_at_ms = 0;
  // Needed a second time, because a failed upload above has set a new delay.
  state.next_sync_at_ms = 0;
  state.sync_failures = 0;
  publish_check_in_state(state);
}

// The load comes first so that the upload after it already works on the freshly loaded runtime.
asio::awaitable<void> run_check_in_tick(CheckInActorState& state) {
  if (state.next_auto_load_at_ms > 0 && now_ms(state) >= state.next_auto_load_at_ms)
    co_await auto_load_check_in_config(state);
  co_await upload_check_in_actions(state);
}

// Success is true exactly when no error is given. Building a reply also publishes the state, so
// refused commands refresh the last state and emit too.
Json command_reply(CheckInActorState& state, std::optional<std::string> error) {
  Json reply = Json::object();
  reply["success"] = !error.has_value();
  if (error) reply["error"] = std::move(*error);
  reply["state"] = publish_check_in_state(state);
  return reply;
}

asio::awaitable<Json> run_test_command(CheckInActorState& state) {
  // The caller has checked that a runtime exists. Neither reference may be used after the upload
  // below, which moves the runtime out of the optional and later puts it back.
  CheckInRuntime& runtime = *state.runtime;
  const Json& config = runtime.display_config;
  // One enabled kind out of comment, gift and share is enough for a test event.
  if (!check_in_kind_enabled(config, "comment") && !check_in_kind_enabled(config, "gift") &&
      !check_in_kind_enabled(config, "share"))
    co_return command_reply(state, std::string(kCheckInNeedCondition));
  const LocalDate today = local_date_at(now_ms(state));
  push_check_in_display_event(runtime, build_check_in_test_event(today, config, runtime.display_state), config);
  co_await upload_check_in_actions(state);
  co_return command_reply(state, std::nullopt);
}

// Archives the current round on the server, then replaces the runtime with a fresh one that keeps
// the id, widget token and display config. The old runtime is given up only after the archive
// request has succeeded.
asio::awaitable<Json> run_reset_command(CheckInActorState& state, const std::string& config_id) {
  co_await upload_check_in_actions(state);
  if (!state.runtime) co_return command_reply(state, std::string(kCheckInNotLoaded));
  // The upload above does nothing during a backoff and puts a failed batch back, so actions can
  // remain. Going on would discard them with the old runtime.
  if (!state.runtime->pending_actions.empty()) co_return command_reply(state, std::string(kCheckInNotSynced));

  const std::int64_t now = now_ms(state);
  const LocalDate today = local_date_at(now);
  // The label is month/day without padding, such as 3/5 for the fifth of March.
  Json body = {{"label", fmt::format("{}/{}", today.month, today.day)}, {"createdAt", now}};
  auto archive_call = call(state, "POST", route_of(*state.runtime, "/archive"), std::move(body));
  auto archived = co_await std::move(archive_call);
  if (!archived.ok()) co_return command_reply(state, archived.error());

  CheckInRuntime old = std::move(*state.runtime);
  state.runtime.reset();
  // The entry carries no snapshot, so the old round's stored data is not fed into the new runtime.
  const Json entry = {{"id", config_id}, {"widgetToken", old.widget_token}, {"config", old.display_config}};
  CheckInRuntime fresh = build_check_in_runtime(entry, state.room_tiktok_id, now_ms(state));
  const Json* boards = archived->is_object() ? json::member(*archived, "boards") : nullptr;
  fresh.display_state["boards"] = boards ? *boards : Json();
  fresh.display_state["stampTrigger"] = json::member_or_null(old.display_state, "stampTrigger");
  // One above the old count, for example 5 after 4, so the revision keeps rising across a reset
  // instead of starting over.
  fresh.display_state["usersSyncedRevision"] = read_check_in_count(old.display_state, "usersSyncedRevision") + 1;
  // The full-snapshot step of the upload needs both flags; without them the emptied round would
  // not be sent as a full snapshot.
  fresh.snapshot_ready = true;
  fresh.full_snapshot_pending = true;
  state.runtime = std::move(fresh);
  co_await upload_check_in_actions(state);
  co_return command_reply(state, std::nullopt);
}

}  // namespace

// --- Shared state and handle ----------------------------------------------

CheckInLastState::CheckInLastState() : state_{{"configs", Json::object()}, {"runtimes", Json::object()}} {}

// Returns a copy made under the lock, so the caller can read it while another thread sets a new
// state.
Json CheckInLastState::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void CheckInLastState::set(Json state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

CheckInService::CheckInService(CheckInActor::Ref actor, std::shared_ptr<CheckInLastState> last_state)
    : actor_(std::move(actor)), last_state_(std::move(last_state)) {}

bool CheckInService::post(CheckInActor::Message message) const { return actor_.post(std::move(message)); }

bool CheckInService::post_tick() const { return actor_.post_tick(); }

// If the ask fails, for instance because the actor has stopped, the caller gets the last published
// state instead of an error.
asio::awaitable<Json> CheckInService::configure(Json payload) const {
  auto asked = actor_.ask<Json>(
      [&](OneShotSender<Json> reply) { return CheckInMessage::Configure{std::move(payload), std::move(reply)}; },
      std::string(kCheckInStopped));
  Result<Json> reply = co_await std::move(asked);
  if (reply.ok()) co_return std::move(*reply);
  co_return last_state();
}

asio::awaitable<Json> CheckInService::send_command(Json payload, std::string action) const {
  // Capturing by reference works because payload and action live in this coroutine's frame until
  // the awaited reply is in.
  auto asked = actor_.ask<Json>(
      [&](OneShotSender<Json> reply) {
        return CheckInMessage::Command{std::move(payload), std::move(action), std::move(reply)};
      },
      std::string(kCheckInStopped));
  Result<Json> reply = co_await std::move(asked);
  if (reply.ok()) co_return std::move(*reply);
  // Same three fields as command_reply, so callers handle a failed ask like a refused command.
  co_return Json{{"error", reply.error()}, {"state", last_state()}, {"success", false}};
}

void CheckInService::update_access_token(std::string access_token) const {
  (void)post(CheckInMessage::UpdateAccessToken{std::move(access_token)});
}

void CheckInService::clear_user_state() const { (void)post(CheckInMessage::ClearUserState{}); }

// Waits until the flush handler reports back. The flush has its own time limit, and a failed ask
// is ignored because there is nothing left to do on exit.
asio::awaitable<void> CheckInService::flush_for_exit() const {
  auto asked = actor_.ask<bool>([](OneShotSender<bool> done) { return CheckInMessage::Flush{std::move(done)}; },
                                std::string(kCheckInStopped));
  (void)co_await std::move(asked);
}

// Runs the visitor inside the actor's handler, on the live state. False means that the ask failed.
asio::awaitable<bool> CheckInService::inspect(std::function<void(CheckInActorState&)> visit) const {
  auto asked = actor_.ask<bool>(
      [&](OneShotSender<bool> done) { return CheckInMessage::Inspect{std::move(visit), std::move(done)}; },
      std::string(kCheckInStopped));
  Result<bool> done = co_await std::move(asked);
  co_return done.ok();
}

void CheckInService::push_user_action(std::string_view room_key, CheckInUserAction action) {
  // An action that cannot be turned into a pending one is dropped here without a message.
  if (auto pending = make_pending_check_in_action(room_key, action))
    (void)post(CheckInMessage::LiveEvent{std::move(*pending)});
}

void CheckInService::post_session_context(const std::string& room_key, const std::string& access_token,
                                          const std::string& server_base_url) {
  (void)post(CheckInMessage::SessionContext{room_key, access_token, server_base_url});
}

// --- The actor ---------------------------------------------------------------

Json publish_check_in_state(CheckInActorState& state) {
  Json payload = build_check_in_state_payload(state.room_tiktok_id, state.runtime ? &*state.runtime : nullptr);
  // Stored before emitting, so a listener that asks for the last state from the callback already
  // sees this payload.
  state.last_state->set(payload);
  if (state.deps.emit) state.deps.emit(payload);
  return payload;
}

// Sends up to three things in order: a batch of actions, the display snapshot and the full
// snapshot. A failed step does not stop the later ones, but one failure is enough to start the
// backoff. Does nothing without a runtime or before next_sync_at_ms.
asio::awaitable<void> upload_check_in_actions(CheckInActorState& state) {
  if (now_ms(state) < state.next_sync_at_ms || !state.runtime) co_return;
  // Out of the state while the attempt runs: an abandoned attempt drops it.
  CheckInRuntime runtime = std::move(*state.runtime);
  // A moved-from optional still counts as engaged, so it has to be emptied explicitly.
  state.runtime.reset();

  bool failed = false;
  if (!runtime.pending_actions.empty()) {
    std::vector<PendingCheckInAction> batch = take_check_in_batch(runtime);
    auto upload = call(state, "PUT", route_of(runtime, "/users"), build_check_in_upload_body(batch));
    auto answer = co_await std::move(upload);
    if (answer.ok()) {
      // The server's answer is applied while the batch is still at hand; on failure the batch goes
      // back into the queue for a later attempt.
      apply_check_in_upload_result(runtime, batch, *answer, now_ms(state));
      finish_check_in_batch(runtime, batch);
    } else {
      failed = true;
      state.deps.warn(kUsersUploadWarning, "error", answer.error());
      return_check_in_batch(runtime, std::move(batch));
    }
  }

  update_check_in_display_state(runtime, now_ms(state));
  // Remembered here because a successful upload clears the flag, while the publish at the end
  // still needs to know.
  const bool display_changed = runtime.display_dirty;
  if (runtime.display_dirty) {
    Json snapshot = check_in_runtime_view(runtime);
    // An event's own display config replaces the normal one in this request only; the runtime
    // itself is not changed.
    if (runtime.event_display_config) snapshot["config"] = *runtime.event_display_config;
    auto upload = call(state, "PUT", route_of(runtime, "/snapshot"), std::move(snapshot));
    auto answer = co_await std::move(upload);
    if (answer.ok()) {
      // On failure the flag stays set, so the next upload sends the snapshot again.
      runtime.display_dirty = false;
    } else {
      failed = true;
      state.deps.warn(kSnapshotWarning, "error", answer.error());
    }
  }

  // Read before the request, so the interval counts from the start of the last successful upload:
  // after one at 50,000 ms the next can start at 60,000 ms.
  const std::int64_t now = now_ms(state);
  if (runtime.full_snapshot_pending && runtime.snapshot_ready &&
      now - runtime.last_full_snapshot_at_ms >= kFullSnapshotInterval) {
    auto upload = call(state, "PUT", route_of(runtime, "/full-snapshot"), check_in_runtime_view(runtime));
    auto answer = co_await std::move(upload);
    if (answer.ok()) {
      runtime.full_snapshot_pending = false;
      runtime.last_full_snapshot_at_ms = now;
    } else {
      failed = true;
    }
  }

  if (failed) {
    // Saturates instead of wrapping to 0, which would bring the delay back down to 2 s after
    // further failures.
    if (state.sync_failures < std::numeric_limits<std::uint32_t>::max()) ++state.sync_failures;
    const std::uint32_t exponent = std::min<std::uint32_t>(state.sync_failures - 1, 5);
    // The delay doubles per failed attempt: 2, 4, 8, 16 and 32 s. From the sixth on the exponent
    // is 5, and 64 s is cut to 60 s.
    state.next_sync_at_ms = now_ms(state) + std::min<std::int64_t>(std::int64_t{2000} << exponent, 60'000);
  } else {
    state.sync_failures = 0;
    state.next_sync_at_ms = 0;
  }
  // Must be back in place before publishing, which would otherwise report a state without a
  // runtime.
  state.runtime = std::move(runtime);
  if (display_changed) publish_check_in_state(state);
}

// Makes one upload attempt within kCheckInFlushLimit. With ignore_backoff false, an attempt during
// a backoff returns at once and the queue stays as it is.
asio::awaitable<void> flush_check_in_actions(CheckInActorState& state, bool ignore_backoff) {
  if (ignore_backoff) state.next_sync_at_ms = 0;
  // Counted up front, because an abandoned attempt takes the runtime and its queue with it. After
  // a timeout it is an upper bound, since some actions may have reached the server.
  const std::size_t pending_before = state.runtime ? state.runtime->pending_actions.size() : 0;
  auto attempt = upload_check_in_actions(state);
  const bool finished = co_await with_timeout(*state.deps.clock, std::move(attempt), kCheckInFlushLimit);
  if (!finished) {
    state.runtime.reset();
    state.deps.warn(kFlushTimeoutWarning, "pending", pending_before);
    co_return;
  }
  if (state.runtime && !state.runtime->pending_actions.empty())
    state.deps.warn(kFlushLeftWarning, "pending", state.runtime->pending_actions.size());
}

asio::awaitable<Json> handle_check_in_command(CheckInActorState& state, std::string_view action, const Json& payload) {
  // Non-empty credentials are stored before the id check, so even a refused command updates them;
  // empty ones leave the current values alone.
  if (std::string token = json::trimmed_string(payload, "accessToken"); !token.empty()) state.access_token = token;
  if (std::string url = json::trimmed_string(payload, "serverBaseUrl"); !url.empty()) state.server_base_url = url;
  const std::string config_id = json::trimmed_string(payload, "configId");
  if (!state.runtime || config_id.empty() || state.runtime->config_id != config_id)
    co_return command_reply(state, std::string(kCheckInNotLoaded));
  if (action == "reset") {
    Json reply = co_await run_reset_command(state, config_id);
    co_return reply;
  }
  // Every action other than "reset" ends up here as a test.
  Json reply = co_await run_test_command(state);
  co_return reply;
}

// --- The handlers ------------------------------------------------------------

asio::awaitable<void> CheckInActorState::handle(CheckInMessage::Configure& m) {
  auto step = configure_check_in(*this, m.payload, m.reply);
  co_await std::move(step);
}

asio::awaitable<void> CheckInActorState::handle(CheckInMessage::Command& m) {
  auto step = handle_check_in_command(*this, m.action, m.payload);
  Json reply = co_await std::move(step);
  m.reply.send(std::move(reply));
}

asio::awaitable<void> CheckInActorState::handle(CheckInMessage::SessionContext& m) {
  auto step = apply_session_context(*this, m);
  co_await std::move(step);
}

void CheckInActorState::handle(CheckInMessage::UpdateAccessToken& m) {
  access_token = std::move(m.access_token);
  // A new token lifts the backoff, so the next tick uploads without waiting out delays earned with
  // the old one.
  sync_failures = 0;
  next_sync_at_ms = 0;
}

asio::awaitable<void> CheckInActorState::handle(CheckInMessage::ClearUserState&) {
  auto step = clear_check_in_user_state(*this);
  co_await std::move(step);
}

// Nothing is awaited here; a queued action goes up with a later upload, usually from a tick. The
// runtime pointer is null while no check-in is loaded.
void CheckInActorState::handle(CheckInMessage::LiveEvent& m) {
  (void)queue_check_in_action(room_tiktok_id, runtime ? &*runtime : nullptr, next_auto_load_at_ms,
                              std::move(m.action));
}

asio::awaitable<void> CheckInActorState::handle(Tick&) {
  auto step = run_check_in_tick(*this);
  co_await std::move(step);
}

asio::awaitable<void> CheckInActorState::handle(CheckInMessage::Flush& m) {
  auto step = flush_check_in_actions(*this, true);
  co_await std::move(step);
  // Sent after a timeout as well: true means that the flush has ended, not that everything was
  // uploaded.
  m.done.send(true);
}

void CheckInActorState::handle(CheckInMessage::Inspect& m) {
  if (m.visit) m.visit(*this);
  m.done.send(true);
}

}  // namespace zelto::app
