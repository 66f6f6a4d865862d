#include "timed_features/timed_feature_service.hpp"
#include "app/dev_vendor.hpp"

#include "app/app.hpp"
#include "core/http/url_encoding.hpp"
#include "core/log/log.hpp"
#include "feature_api/feature_call.hpp"
#include "shell/app_handle.hpp"

#include <chrono>
#include <optional>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(100);
/// The most queued live events that share one pair of state events.
constexpr std::size_t kLiveEventRun = 64;

http::Client make_client(const http::ClientOptions& options) {
  auto built = http::Client::build(options);
  if (built.ok()) return *built;
  ZLOG_WARN(kTimedFeatureLogTarget, "HTTP client options refused; using defaults", log::kv("error", built.error()));
  return *http::Client::build({});
}

}  // namespace

/// What the actor, the ticker and the uploads share. `sender` is the only
/// lasting sender; the others reach the channel through a weak reference.
struct TimedFeatureService::Shared {
  Shared(asio::any_io_executor ex, const Clock* c, http::Client http) : executor(std::move(ex)), clock(c), client(std::move(http)) {}
  asio::any_io_executor executor;
  const Clock* clock;
  http::Client client;
  std::mutex mutex;
  std::optional<Sender<TimedFeatureMessage>> sender;
  std::atomic<bool> tick_waiting{false};

  std::optional<Sender<TimedFeatureMessage>> take_sender() {
    std::lock_guard lock(mutex);
    return sender;
  }
};

namespace {

// Posts a tick every 100 ms from its first (at once); a tick still waiting
// in the channel makes the next one skip.
asio::awaitable<void> run_ticker(std::weak_ptr<TimedFeatureService::Shared> weak, const Clock& clock) {
  auto next = clock.steady_now();
  for (;;) {
    {
      auto shared = weak.lock();
      if (!shared) co_return;
      auto sender = shared->take_sender();
      if (!sender) co_return;
      if (!shared->tick_waiting.exchange(true))
        if (!sender->send(TimedFeatureMessage{TimedFeatureMessage::Tick{}})) co_return;
    }
    const auto now = clock.steady_now();
    next += kTickPeriod;
    if (next <= now) next += ((now - next) / kTickPeriod + 1) * kTickPeriod;
    co_await clock.sleep_until(next);
  }
}

asio::awaitable<void> run_upload(std::weak_ptr<TimedFeatureService::Shared> weak, http::Client client,
                                 const Clock& clock, TimedFeatureUpload upload) {
  const std::string route =
      "/additional-features/" + upload.feature + "/" + http::encode_path_segment(upload.id) + "/snapshot";
  co_await wait_for_flight(std::move(upload.after));
  std::optional<Json> body(std::move(upload.body));
  auto result = co_await call_timed_feature_task_api(client, clock, "PUT", route, std::move(body), upload.credentials);
  TimedFeatureApiResult message{upload.key, std::move(result), upload.revision, upload.generation, upload.acked_seq};
  auto shared = weak.lock();
  if (!shared) co_return;
  if (auto sender = shared->take_sender()) sender->send(TimedFeatureMessage{std::move(message)});
}

asio::awaitable<void> run_timed_feature_service(std::shared_ptr<TimedFeatureService::Shared> shared_in,
                                                Receiver<TimedFeatureMessage> rx, TimedFeatureActor::Emit emit) {
  std::weak_ptr<TimedFeatureService::Shared> weak = shared_in;
  const Clock& clock = *shared_in->clock;
  const http::Client client = shared_in->client;
  const asio::any_io_executor executor = shared_in->executor;
  shared_in.reset();

  auto start_upload = [weak, client, &clock, executor](TimedFeatureUpload upload) {
    return spawn(executor, run_upload(weak, client, clock, std::move(upload)), "timed feature upload");
  };
  TimedFeatureActor actor(clock, std::move(emit), std::move(start_upload));
  TimedFeatureActor::Fetch fetch = [&client, &clock](const TimedFeatureCredentials* credentials,
                                                     std::string route) -> asio::awaitable<Result<Json>> {
    std::optional<Json> no_body;
    auto answer = co_await call_timer_feature_api(client, clock, "GET", route, std::move(no_body), credentials);
    co_return answer;
  };

  auto handle = [&](TimedFeatureMessage& message) -> asio::awaitable<void> {
    auto& kind = message.kind;
    if (auto* command = std::get_if<TimedFeatureMessage::Command>(&kind)) {
      Json answer = actor.handle_command(command->feature, command->action, command->payload);
      command->reply.send(std::move(answer));
    } else if (auto* session = std::get_if<TimedFeatureMessage::SessionContext>(&kind)) {
      co_await actor.load_for_room(std::move(session->room), std::move(session->access_token),
                                   std::move(session->server_base_url), fetch);
    } else if (auto* token = std::get_if<TimedFeatureMessage::UpdateAccessToken>(&kind)) {
      actor.update_access_token(token->access_token);
    } else if (std::holds_alternative<TimedFeatureMessage::ClearUserState>(kind)) {
      actor.clear_user_state();
    } else if (auto* result = std::get_if<TimedFeatureApiResult>(&kind)) {
      actor.apply_api_result(*result);
    } else if (std::holds_alternative<TimedFeatureMessage::Tick>(kind)) {
      if (auto shared = weak.lock()) shared->tick_waiting = false;
      actor.tick();
    }
  };

  while (auto message = co_await rx.recv()) {
    auto* live = std::get_if<TimedFeatureMessage::LiveEvent>(&message->kind);
    if (!live) {
      co_await handle(*message);
      continue;
    }
    // Live events already queued behind this one are applied first and
    // share one pair of state events, so a busy room cannot pile up a
    // backlog of states that the page would only overwrite.
    actor.apply_live_event(live->room, live->kind, live->payload, live->received_at, false);
    std::optional<TimedFeatureMessage> next;
    for (std::size_t run = 1; run < kLiveEventRun; ++run) {
      next = rx.try_recv();
      if (!next) break;
      auto* more = std::get_if<TimedFeatureMessage::LiveEvent>(&next->kind);
      if (!more) break;
      actor.apply_live_event(more->room, more->kind, more->payload, more->received_at, false);
      next.reset();
    }
    actor.emit_all_states();
    if (next) co_await handle(*next);
  }
}

}  // namespace

TimedFeatureService::TimedFeatureService(TimedFeatureServiceOptions options)
    : shared_(std::make_shared<Shared>(options.executor, options.clock, make_client(options.http))) {
  auto [tx, rx] = channel<TimedFeatureMessage>();
  shared_->sender = std::move(tx);
  actor_ = spawn(options.executor, run_timed_feature_service(shared_, std::move(rx), std::move(options.emit)),
                 "timed feature actor");
  ticker_ = spawn(options.executor, run_ticker(shared_, *options.clock), "timed feature ticker");
}

TimedFeatureService::~TimedFeatureService() { stop(); }

void TimedFeatureService::stop() {
  ticker_.abort();
  std::lock_guard lock(shared_->mutex);
  shared_->sender.reset();
}

bool TimedFeatureService::post(TimedFeatureMessage message) const {
  auto sender = shared_->take_sender();
  return sender && sender->send(std::move(message));
}

asio::awaitable<Json> TimedFeatureService::send_command(std::string feature, std::string action, Json payload) const {
  auto [reply_tx, reply_rx] = oneshot<Json>();
  const bool posted =
      post(TimedFeatureMessage{TimedFeatureMessage::Command{std::move(feature), std::move(action), std::move(payload),
                                                            std::move(reply_tx)}});
  std::optional<Json> answer;
  if (posted) answer = co_await reply_rx.wait();
  if (!answer) co_return Json{{"error", std::string(kTimedFeatureStopped)}, {"success", false}};
  co_return std::move(*answer);
}

void TimedFeatureService::push_live_event(std::string_view room_key, std::string_view kind, Json payload) {
  const std::int64_t now = std::max<std::int64_t>(shared_->clock->now_ms(), 0);
  (void)post(TimedFeatureMessage{
      TimedFeatureMessage::LiveEvent{std::string(room_key), std::string(kind), std::move(payload), now}});
}

void TimedFeatureService::post_session_context(const std::string& room_key, const std::string& access_token,
                                               const std::string& server_base_url) {
  (void)post(TimedFeatureMessage{TimedFeatureMessage::SessionContext{room_key, access_token, server_base_url}});
}

void TimedFeatureService::update_access_token(std::string token) {
  (void)post(TimedFeatureMessage{TimedFeatureMessage::UpdateAccessToken{std::move(token)}});
}

void TimedFeatureService::clear_user_state() { (void)post(TimedFeatureMessage{TimedFeatureMessage::ClearUserState{}}); }

std::shared_ptr<TimedFeatureService> start_timed_feature_service(App& app) {
  TimedFeatureServiceOptions options;
  options.executor = app.runtime().executor();
  options.clock = &app.clock();
  // A development run trusts the loopback stand-in vendor's certificate.
  options.http.extra_ca_pem = dev_vendor_ca_pem();
  shell::AppHandle* shell = &app.shell();
  options.emit = [shell](const std::string& event, const Json& payload) { (void)shell->emit(event, payload); };
  auto service = std::make_shared<TimedFeatureService>(std::move(options));
  app.services().add<TimedFeatureService>(service, "TimedFeatureService");
  app.services().add<TimedFeatureInput>(service, "TimedFeatureInput");
  app.services().add<LiveTimedFeatureSink>(service, "LiveTimedFeatureSink");
  std::weak_ptr<TimedFeatureService> weak = service;
  app.shutdown_hooks().stop_timed_features = [weak] {
    if (auto s = weak.lock()) s->stop();
  };
  return service;
}

}  // namespace zelto::app
