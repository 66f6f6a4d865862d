#include "interaction_goals/interaction_goal_service.hpp"
#include "app/dev_vendor.hpp"

#include "app/app.hpp"
#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/log/log.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "interaction_goals/goal_actor.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <random>

namespace zelto::app {

using Json = nlohmann::json;
namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// The handle

asio::awaitable<Json> InteractionGoalService::send_command(std::string&& action, Json&& payload) const {
  auto [reply_tx, reply_rx] = oneshot<Json>();
  // A failed send drops the message, and the reply sender with it.
  (void)sender_.send({InteractionGoalMessage::Command{std::move(action), std::move(payload), std::move(reply_tx)}});
  auto reply = co_await reply_rx.wait();
  if (!reply) co_return Json{{"success", false}, {"error", kInteractionGoalStopped}};
  co_return std::move(*reply);
}

void InteractionGoalService::push_live_event(std::string_view room, std::string_view kind, Json payload) const {
  (void)sender_.send({InteractionGoalMessage::LiveEvent{std::string(room), std::string(kind), std::move(payload),
                                                        std::max<std::int64_t>(clock_->now_ms(), 0)}});
}

void InteractionGoalService::post_session_context(std::string room, std::string access_token,
                                                  std::string server_base_url) const {
  (void)sender_.send(
      {InteractionGoalMessage::SessionContext{std::move(room), std::move(access_token), std::move(server_base_url)}});
}

void InteractionGoalService::update_access_token(std::string token) const {
  (void)sender_.send({InteractionGoalMessage::UpdateAccessToken{std::move(token)}});
}

void InteractionGoalService::clear_user_state() const {
  (void)sender_.send({InteractionGoalMessage::ClearUserState{}});
}

std::string new_goal_session_id() { return random_uuid_v4_hex(); }

// ---------------------------------------------------------------------------
// The actor

namespace {

using Msg = InteractionGoalMessage;

void reset_backoff_and_pull_forward(InteractionGoalRegistration& reg, std::int64_t now) {
  reg.upload_failures = 0;
  reg.upload_backoff_until = 0;
  if (reg.dirty) reg.next_upload_at = std::min(reg.next_upload_at, now);
  reg.next_dedupe_upload_at = 0;
}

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
  if (s.registrations.count(id)) co_return;
  Json config = Json::object();
  if (const std::string* text = json::string_member(*answer, "configJson")) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_discarded()) config = std::move(parsed);
  }
  const Json* token = json::member(*answer, "widgetToken");
  Json registered = {{"id", id},
                     {"roomTiktokId", room},
                     {"widgetToken", token ? *token : Json()},
                     {"config", std::move(config)},
                     {"snapshot", snapshot.ok() ? *snapshot : Json()}};
  s.registrations.insert_or_assign(id, read_goal_registration(registered, s.clock->now_ms()));
  emit_interaction_goal_state(s);
}

asio::awaitable<void> handle(InteractionGoalActorState& s, Msg::SessionContext msg) {
  if (msg.room.empty() || msg.access_token.empty() || msg.server_base_url.empty()) co_return;
  s.access_token = std::move(msg.access_token);
  s.server_base_url = std::move(msg.server_base_url);
  if (msg.room != s.room_tiktok_id) {
    const std::int64_t now = s.clock->now_ms();
    const std::string& room = msg.room;
    auto leaving = [&room](const InteractionGoalRegistration& reg) { return reg.roomTiktokId != room; };
    for (auto& [id, reg] : s.registrations)
      if (leaving(reg)) reset_backoff_and_pull_forward(reg, now);
    flush_goal_uploads_before_drop(s, leaving);
    ++s.generation;
    s.restores_in_flight.clear();
    s.room_tiktok_id = msg.room;
    std::erase_if(s.registrations, [&](const auto& entry) { return leaving(entry.second); });
  }
  co_await auto_load_goal_configuration(s, msg.room);
}

void handle(InteractionGoalActorState& s, Msg::UpdateAccessToken msg) {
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

void handle(InteractionGoalActorState& s, Msg::ClearUserState) {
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

void handle(InteractionGoalActorState& s, Msg::LiveEvent msg) {
  const GoalLiveEvent event{std::move(msg.room), std::move(msg.kind), std::move(msg.payload), msg.received_at};
  if (apply_goal_live_event(s.registrations, event)) emit_interaction_goal_state(s);
}

void handle(InteractionGoalActorState& s, const Msg::RestoreResult& msg) {
  s.restores_in_flight.erase(msg.id);
  if (msg.generation != s.generation) return;
  apply_goal_restore_result(s, msg.id, msg.result);
}

asio::awaitable<void> handle_message(InteractionGoalActorState& s, Msg msg) {
  if (auto* cmd = std::get_if<Msg::Command>(&msg.kind)) {
    auto run = handle_goal_command(s, std::move(*cmd));
    co_await std::move(run);
  } else if (auto* session = std::get_if<Msg::SessionContext>(&msg.kind)) {
    auto run = handle(s, std::move(*session));
    co_await std::move(run);
  } else if (auto* live = std::get_if<Msg::LiveEvent>(&msg.kind)) {
    handle(s, std::move(*live));
  } else if (auto* token = std::get_if<Msg::UpdateAccessToken>(&msg.kind)) {
    handle(s, std::move(*token));
  } else if (std::holds_alternative<Msg::ClearUserState>(msg.kind)) {
    handle(s, Msg::ClearUserState{});
  } else if (auto* restore = std::get_if<Msg::RestoreResult>(&msg.kind)) {
    handle(s, *restore);
  } else if (auto* upload = std::get_if<Msg::UploadResult>(&msg.kind)) {
    apply_goal_upload_result(s, *upload);
  }
}

// The next message, or nothing when `deadline` came first. A message that
// arrives while the timer wins is kept: both results of the race are read.
asio::awaitable<std::optional<Msg>> next_message(const Clock& clock, Receiver<Msg>& queue,
                                                 SteadyClock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto recv_op = asio::co_spawn(executor, queue.recv(), asio::deferred);
  auto sleep_op = asio::co_spawn(executor, clock.sleep_until(deadline), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(recv_op), std::move(sleep_op));
  auto [order, recv_error, msg, sleep_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)recv_error;
  (void)sleep_error;
  co_return std::move(msg);
}

// Missed ticks are skipped: the next one is due at the next multiple of the
// period counted from the start.
SteadyClock::time_point following_tick(SteadyClock::time_point start, SteadyClock::time_point now) {
  const auto periods = (now - start) / kGoalTickPeriod + 1;
  return start + periods * kGoalTickPeriod;
}

}  // namespace

// GCC 12 reports a false mismatched operator delete for this coroutine's
// frame once it is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> run_interaction_goal_service(InteractionGoalDeps deps, Sender<Msg> self, Receiver<Msg> queue) {
  InteractionGoalActorState s;
  s.app = deps.app;
  s.clock = deps.clock;
  s.executor = co_await asio::this_coro::executor;
  s.new_session_id = deps.new_session_id ? std::move(deps.new_session_id) : std::function<std::string()>(new_goal_session_id);
  s.self_sender = std::move(self);
  auto client = http::Client::build(deps.http);
  if (!client.ok()) {
    ZLOG_ERROR(kInteractionGoalLogTarget, "http client options refused", log::kv("error", client.error()));
    client = http::Client::build();
  }
  s.http_client.emplace(std::move(*client));

  const Clock& clock = *s.clock;
  const SteadyClock::time_point start = clock.steady_now();
  SteadyClock::time_point next_tick = start;
  std::minstd_rand coin(std::random_device{}());
  std::optional<Msg> pending;
  for (;;) {
    if (!pending) pending = queue.try_recv();
    if (!pending && clock.steady_now() < next_tick) {
      pending = co_await next_message(clock, queue, next_tick);
      // Every sender gone: only when the task itself is torn down, since the
      // state holds one.
      if (!pending && clock.steady_now() < next_tick) co_return;
    }
    const bool tick_ready = clock.steady_now() >= next_tick;
    // Both ready: either one, with equal chance; the other stays ready.
    const bool take_tick = tick_ready && (!pending || (coin() & 1) == 0);
    if (take_tick) {
      next_tick = following_tick(start, clock.steady_now());
      schedule_goal_restores(s);
      schedule_goal_snapshot_uploads(s);
      continue;
    }
    Msg msg = std::move(*pending);
    pending.reset();
    const std::size_t kind = msg.kind.index();
    auto run = handle_message(s, std::move(msg));
    co_await std::move(run);
    if (deps.on_handled) deps.on_handled(kind);
  }
}
#pragma GCC diagnostic pop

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

std::shared_ptr<InteractionGoalService> start_interaction_goal_service(App& app) {
  auto [tx, rx] = channel<Msg>();
  InteractionGoalDeps deps;
  deps.app = &app.shell();
  deps.clock = &app.clock();
  deps.http.extra_ca_pem = dev_vendor_ca_pem();
  spawn(app.runtime().executor(), run_interaction_goal_service(std::move(deps), tx, std::move(rx)),
        "interaction goal service");
  auto service = std::make_shared<InteractionGoalService>(std::move(tx), app.clock());
  register_interaction_goal_service(app, service);
  return service;
}

void register_interaction_goal_service(App& app, std::shared_ptr<InteractionGoalService> service) {
  app.services().add<InteractionGoalInput>(std::make_shared<GoalLiveInput>(service));
  app.services().add<LiveInteractionGoalSink>(std::make_shared<GoalSessionSink>(service));
  app.services().add<InteractionGoalService>(std::move(service), "InteractionGoalService");
}

}  // namespace zelto::app
