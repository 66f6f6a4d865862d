/*
 * Runs the goal actor and gives other code a handle that turns calls into messages for it. Command
 * callers wait for a reply, while the other calls post and ask for no answer. GoalLoop owns the
 * state and handles one message at a time, so the handlers change it without a lock. A change of
 * room or a logout flushes pending uploads, raises the generation and then drops registrations, in
 * that order. Two thin adapters lead the live connection's events and session contexts into the
 * same service.
 */
#include "interaction_goals/interaction_goal_service.hpp"
#include "app_context/dev_vendor.hpp"

#include "app_context/app.hpp"
#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/log/log.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "interaction_goals/goal_actor.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "shell/app_handle.hpp"


#include <algorithm>
#include <array>

namespace zelto::app {

using Json = nlohmann::json;
namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// The handle

asio::awaitable<Json> InteractionGoalService::send_command(std::string&& action, Json&& payload) const {
  // Taken before the first suspension: the caller's arguments may be gone after it.
  InteractionGoalMessage::Command command{std::move(action), std::move(payload), {}};
  // The lambda borrows `command` by reference, which is sound because both live in this
  // coroutine's frame until it returns.
  auto asked = actor_.ask<Json>(
      [&](OneShotSender<Json> reply) {
        command.reply = std::move(reply);
        return std::move(command);
      },
      std::string(kInteractionGoalStopped));
  // A failed ask becomes an ordinary JSON answer, so callers tell failure by `success` being
  // false.
  Result<Json> reply = co_await std::move(asked);
  if (!reply.ok()) co_return Json{{"success", false}, {"error", reply.error()}};
  co_return std::move(*reply);
}

// The time is taken here, by the sender, so a wait in the actor's queue does not shift it; a clock
// reading below 0 is stored as 0. The views are copied into owned strings because the message
// outlives this call.
void InteractionGoalService::push_live_event(std::string_view room, std::string_view kind, Json payload) const {
  (void)actor_.post(InteractionGoalMessage::LiveEvent{std::string(room), std::string(kind), std::move(payload),
                                                        std::max<std::int64_t>(clock_->now_ms(), 0)});
}

void InteractionGoalService::post_session_context(std::string room, std::string access_token,
                                                  std::string server_base_url) const {
  (void)actor_.post(
      InteractionGoalMessage::SessionContext{std::move(room), std::move(access_token), std::move(server_base_url)});
}

void InteractionGoalService::update_access_token(std::string token) const {
  (void)actor_.post(InteractionGoalMessage::UpdateAccessToken{std::move(token)});
}

void InteractionGoalService::clear_user_state() const {
  (void)actor_.post(InteractionGoalMessage::ClearUserState{});
}

std::string new_goal_session_id() { return random_uuid_v4_hex(); }

// ---------------------------------------------------------------------------
// The actor

namespace {

using Msg = InteractionGoalMessage;

// Makes a registration due for a last upload despite earlier failures. A dirty one is pulled
// forward, never back: with now 5200, a time of 6000 becomes 5200 and a time of 4000 stays. A
// clean one keeps its upload time.
void reset_backoff_and_pull_forward(InteractionGoalRegistration& reg, std::int64_t now) {
  reg.upload_failures = 0;
  reg.upload_backoff_until = 0;
  if (reg.dirty) reg.next_upload_at = std::min(reg.next_upload_at, now);
  reg.next_dedupe_upload_at = 0;
}

// Fetches the room's saved goal and then its snapshot, and registers the two as one goal. `room`
// is a reference held across both waits, so the caller must keep the string alive until this
// finishes.
asio::awaitable<void> auto_load_goal_configuration(InteractionGoalActorState& s, const std::string& room) {
  const std::string route = "/additional-features/interaction-goal?roomTiktokId=" + http::form_encode(room);
  auto list_call = call_goal_api(s, "GET", route, std::nullopt);
  auto answer = co_await std::move(list_call);
  if (!answer.ok()) {
    ZLOG_WARN(kInteractionGoalLogTarget, "互动目标自动装载失败,等待面板打开或下次连接");
    co_return;
  }
  const std::string id = goal_text_member(*answer, "id");
  if (id.empty() || s.registrations.count(id)) co_return;
  auto snapshot_call = call_goal_api(s, "GET", goal_snapshot_route(id), std::nullopt);
  auto snapshot = co_await std::move(snapshot_call);
  // Checked again after the wait: insert_or_assign below would otherwise replace a registration
  // made in the meantime, along with its counts.
  if (s.registrations.count(id)) co_return;
  Json config = Json::object();
  // The configuration arrives as JSON text inside the JSON answer. Parsing runs with exceptions
  // off, so malformed text comes back discarded and the configuration stays an empty object.
  if (const std::string* text = json::string_member(*answer, "configJson")) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_discarded()) config = std::move(parsed);
  }
  const Json* token = json::member(*answer, "widgetToken");
  // A missing token or a failed snapshot request is passed on as null, so the goal is registered
  // even when its snapshot could not be fetched.
  Json registered = {{"id", id},
                     {"roomTiktokId", room},
                     {"widgetToken", token ? *token : Json()},
                     {"config", std::move(config)},
                     {"snapshot", snapshot.ok() ? *snapshot : Json()}};
  s.registrations.insert_or_assign(id, read_goal_registration(registered, s.clock->now_ms()));
  emit_interaction_goal_state(s);
}

// A context with an empty room, token or base URL is ignored as a whole and leaves the current
// session as it was. A context for the room already followed renews the credentials and tries the
// load again, which leaves a goal that is already registered alone.
asio::awaitable<void> handle(InteractionGoalActorState& s, Msg::SessionContext& msg) {
  if (msg.room.empty() || msg.access_token.empty() || msg.server_base_url.empty()) co_return;
  s.access_token = std::move(msg.access_token);
  s.server_base_url = std::move(msg.server_base_url);
  if (msg.room != s.room_tiktok_id) {
    const std::int64_t now = s.clock->now_ms();
    const std::string& room = msg.room;
    auto leaving = [&room](const InteractionGoalRegistration& reg) { return reg.roomTiktokId != room; };
    // The backoff is cleared before the flush, and the flush runs before the erase, because
    // afterwards the leaving registrations and their unsent counts are gone.
    for (auto& [id, reg] : s.registrations)
      if (leaving(reg)) reset_backoff_and_pull_forward(reg, now);
    flush_goal_uploads_before_drop(s, leaving);
    // A restore started earlier carries the old number, say 3 against 4 now, so its late result is
    // not applied to the new room's goals.
    ++s.generation;
    s.restores_in_flight.clear();
    // Copied, not moved: `leaving` and the load below still read msg.room.
    s.room_tiktok_id = msg.room;
    std::erase_if(s.registrations, [&](const auto& entry) { return leaving(entry.second); });
  }
  co_await auto_load_goal_configuration(s, msg.room);
}

// Marks every registration dirty and due now, even one without new counts, and raises its
// revision, so that the next tick finds all of them ready for upload under the new token.
void handle(InteractionGoalActorState& s, Msg::UpdateAccessToken& msg) {
  s.access_token = std::move(msg.token);
  const std::int64_t now = s.clock->now_ms();
  for (auto& [id, reg] : s.registrations) {
    reg.upload_failures = 0;
    reg.upload_backoff_until = 0;
    reg.next_upload_at = now;
    ++reg.revision;
    reg.dirty = true;
    reg.updatedAt = now;
  }
}

// The flush comes first, while the registrations, token and base URL are still there. The state
// event at the end comes after the clearing, so it shows no goals.
void handle(InteractionGoalActorState& s, Msg::ClearUserState&) {
  const std::int64_t now = s.clock->now_ms();
  for (auto& [id, reg] : s.registrations) reset_backoff_and_pull_forward(reg, now);
  flush_goal_uploads_before_drop(s, [](const InteractionGoalRegistration&) { return true; });
  ++s.generation;
  s.uploads_in_flight.clear();
  s.restores_in_flight.clear();
  s.registrations.clear();
  s.room_tiktok_id.clear();
  s.access_token.clear();
  s.server_base_url.clear();
  emit_interaction_goal_state(s);
}

void handle(InteractionGoalActorState& s, Msg::LiveEvent& msg) {
  const GoalLiveEvent event{std::move(msg.room), std::move(msg.kind), std::move(msg.payload), msg.received_at};
  // An event that changes no goal, such as a repeated message, publishes nothing.
  if (apply_goal_live_event(s.registrations, event)) emit_interaction_goal_state(s);
}

void handle(InteractionGoalActorState& s, const Msg::RestoreResult& msg) {
  s.restores_in_flight.erase(msg.id);
  // The restore began before a room change or logout, so its answer belongs to registrations that
  // were dropped.
  if (msg.generation != s.generation) return;
  apply_goal_restore_result(s, msg.id, msg.result);
}

// The actor's state: the goals' own, and the test hook.
struct GoalLoop {
  InteractionGoalActorState s;
  std::function<void(std::size_t kind)> on_handled;

  // Called after the work is done, so an observer that sees the count rise can already rely on the
  // new state.
  template <class M>
  void handled() {
    if (on_handled) on_handled(interaction_goal_kind_of<M>());
  }

  // Commands and session contexts have coroutine handlers because they may wait in the middle; the
  // other kinds finish in one call.
  asio::awaitable<void> handle(Msg::Command& m) {
    auto run = handle_goal_command(s, std::move(m));
    co_await std::move(run);
    handled<Msg::Command>();
  }
  asio::awaitable<void> handle(Msg::SessionContext& m) {
    // The qualification is needed: inside GoalLoop the member overloads named handle hide the free
    // functions.
    auto run = app::handle(s, m);
    co_await std::move(run);
    handled<Msg::SessionContext>();
  }
  template <class M>
    requires(!std::is_same_v<M, Msg::Command> && !std::is_same_v<M, Msg::SessionContext> && !std::is_same_v<M, Tick>)
  void handle(M& m) {
    if constexpr (std::is_same_v<M, Msg::UploadResult>)
      apply_goal_upload_result(s, m);
    else
      app::handle(s, m);
    handled<M>();
  }
  // Ticks are not reported to on_handled, which keeps its counts to real messages.
  void handle(Tick&) {
    schedule_goal_restores(s);
    schedule_goal_snapshot_uploads(s);
  }
};

using GoalActor = Actor<GoalLoop, Msg::Command, Msg::LiveEvent, Msg::SessionContext, Msg::UpdateAccessToken,
                        Msg::ClearUserState, Msg::RestoreResult, Msg::UploadResult, Tick>;
// Ties the message list above to the handle type in the header. A new kind must be added to both,
// and to Kind, in the same position.
static_assert(std::is_same_v<GoalActor::Ref, InteractionGoalRef>);

}  // namespace

InteractionGoalParts start_interaction_goal_actor(const asio::any_io_executor& executor, InteractionGoalDeps deps) {
  auto [ref, inbox, gate] = GoalActor::open();
  GoalLoop loop;
  // `s` refers into `loop`, which is moved into the running task below, so all set-up through it
  // must be finished before that spawn.
  InteractionGoalActorState& s = loop.s;
  s.app = deps.app;
  s.clock = deps.clock;
  s.executor = executor;
  s.new_session_id = deps.new_session_id ? std::move(deps.new_session_id) : std::function<std::string()>(new_goal_session_id);
  // This copy is what the actor's own tasks report through. The ticker gets a weak handle instead.
  s.self = ref;
  auto client = http::Client::build(deps.http);
  // Refused options do not stop the service: it logs the error and goes on with a default client,
  // without the extra settings.
  if (!client.ok()) {
    ZLOG_ERROR(kInteractionGoalLogTarget, "http client options refused", log::kv("error", client.error()));
    client = http::Client::build();
  }
  s.http_client.emplace(std::move(*client));
  loop.on_handled = std::move(deps.on_handled);

  InteractionGoalParts parts;
  parts.loop = spawn(executor, GoalActor::run(std::move(loop), std::move(inbox), gate), "interaction goal service");
  parts.ticker = spawn(executor, GoalActor::run_ticker(ref.weak(), *deps.clock, TickerPolicy{kGoalTickPeriod}),
                       "interaction goal tick");
  // The handle is moved out last, after the state and the ticker have taken theirs. The service
  // keeps a pointer to the clock, so the clock must outlive it.
  parts.service = std::make_shared<InteractionGoalService>(std::move(ref), *deps.clock);
  return parts;
}

// ---------------------------------------------------------------------------
// Set-up

namespace {

class GoalLiveInput final : public InteractionGoalInput {
 public:
  explicit GoalLiveInput(std::shared_ptr<InteractionGoalService> service) : service_(std::move(service)) {}
  void push_live_event(std::string_view room_key, std::string_view kind, Json payload) override {
    service_->push_live_event(room_key, kind, std::move(payload));
  }

 private:
  std::shared_ptr<InteractionGoalService> service_;
};

class GoalSessionSink final : public LiveInteractionGoalSink {
 public:
  explicit GoalSessionSink(std::shared_ptr<InteractionGoalService> service) : service_(std::move(service)) {}
  void post_session_context(const std::string& room_key, const std::string& access_token,
                            const std::string& server_base_url) override {
    service_->post_session_context(room_key, access_token, server_base_url);
  }

 private:
  std::shared_ptr<InteractionGoalService> service_;
};

}  // namespace

InteractionGoalServiceParts start_interaction_goal_service(App& app) {
  InteractionGoalDeps deps;
  deps.app = &app.shell();
  deps.clock = &app.clock();
  deps.http.extra_ca_pem = dev_vendor_ca_pem();
  auto parts = start_interaction_goal_actor(app.runtime().executor(), std::move(deps));
  return register_interaction_goal_service(app, parts.service);
}

InteractionGoalServiceParts register_interaction_goal_service(App& app, std::shared_ptr<InteractionGoalService> service) {
  // The service is copied into the result and both adapters first; the final registration may then
  // move it, as nothing reads it afterwards.
  InteractionGoalServiceParts parts{service, std::make_shared<GoalLiveInput>(service),
                                    std::make_shared<GoalSessionSink>(service)};
  app.services().add<InteractionGoalInput>(parts.live_input);
  app.services().add<LiveInteractionGoalSink>(parts.session_sink);
  app.services().add<InteractionGoalService>(std::move(service), "InteractionGoalService");
  return parts;
}

}  // namespace zelto::app
