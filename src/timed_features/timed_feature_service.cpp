/*
 * Runs the timed features as one actor task and gives the rest of the application thread-safe ways
 * to reach it. Public methods turn their arguments into messages and post them through a handle
 * guarded by mutex_; Loop unpacks each message into a call on TimedFeatureActor. Network results
 * come back by two paths: uploads run as separate tasks that post a TimedFeatureApiResult, while
 * the session load is awaited inside its handler. Only actor_ref_ is a lasting strong handle, and
 * the ticker and uploads hold weak ones, so dropping it in stop() lets the actor end.
 */
#include "timed_features/timed_feature_service.hpp"
#include "app_context/dev_vendor.hpp"

#include "app_context/app.hpp"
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

// Refused options are logged and replaced by the defaults as a whole, so the service still starts,
// but without settings such as the extra CA certificate.
http::Client make_client(const http::ClientOptions& options) {
  auto built = http::Client::build(options);
  if (built.ok()) return *built;
  ZLOG_WARN(kTimedFeatureLogTarget, "HTTP client options refused; using defaults", log::kv("error", built.error()));
  return *http::Client::build({});
}

}  // namespace

// Holds the actor's state and one handle overload per message type. A new message needs an
// overload here and an entry in both the TimedFeatureRef and TimedFeatureLoop lists.
struct TimedFeatureService::Loop {
  using Run = TimedFeatureMessage::LiveEvent;
  /// The most queued live events that share one pair of state events, so a
  /// busy room cannot pile up a backlog of states the page would only overwrite.
  static constexpr std::size_t run_limit = kLiveEventRun;

  TimedFeatureActor actor;
  TimedFeatureActor::Fetch fetch;

  void handle(TimedFeatureMessage::Command& m) { m.reply.send(actor.handle_command(m.feature, m.action, m.payload)); }
  void handle(TimedFeatureMessage::LiveEvent& m) {
    actor.apply_live_event(m.room, m.kind, m.payload, m.received_at, false);
  }
  // Completes a run of live events: the states are emitted here once for the whole run instead of
  // after each event.
  void end_run() { actor.emit_all_states(); }
  // The one handler that is a coroutine, because the load gets fetch for its requests and has to
  // be awaited. The strings are moved out, so m is used up afterwards.
  asio::awaitable<void> handle(TimedFeatureMessage::SessionContext& m) {
    auto load = actor.load_for_room(std::move(m.room), std::move(m.access_token), std::move(m.server_base_url), fetch);
    co_await std::move(load);
  }
  void handle(TimedFeatureMessage::UpdateAccessToken& m) { actor.update_access_token(m.access_token); }
  void handle(TimedFeatureMessage::ClearUserState&) { actor.clear_user_state(); }
  void handle(TimedFeatureApiResult& m) { actor.apply_api_result(m); }
  void handle(Tick&) { actor.tick(); }
};

namespace {

using TimedFeatureLoop = Actor<TimedFeatureService::Loop, TimedFeatureMessage::Command, TimedFeatureMessage::LiveEvent,
                               TimedFeatureMessage::SessionContext, TimedFeatureMessage::UpdateAccessToken,
                               TimedFeatureMessage::ClearUserState, TimedFeatureApiResult, Tick>;
// The header spells out the handle type on its own; this stops the build when the two message
// lists differ in content or order.
static_assert(std::is_same_v<TimedFeatureLoop::Ref, TimedFeatureRef>);

// Every 100 ms from the first (at once); a tick still waiting makes the next
// one skip, and missed ticks are skipped.
constexpr TickerPolicy kTicker{kTickPeriod, true, LateTicks::skip, true};

// Runs as its own task, so a slow request does not hold up the actor. The client is a copy and the
// actor handle is weak, so an upload under way does not keep the channel open after stop(); clock
// is a reference and must outlive the task. Success and failure are both posted back, with the
// key, revision, generation and acked_seq the upload started with, and a post that fails is
// ignored.
asio::awaitable<void> run_upload(TimedFeatureRef::Weak actor, http::Client client, const Clock& clock,
                                 TimedFeatureUpload upload) {
  const std::string route =
      "/additional-features/" + upload.feature + "/" + http::encode_path_segment(upload.id) + "/snapshot";
  // The request goes out only after this wait, which keeps it behind the flight named in
  // upload.after.
  co_await wait_for_flight(std::move(upload.after));
  std::optional<Json> body(std::move(upload.body));
  auto result = co_await call_timed_feature_task_api(client, clock, "PUT", route, std::move(body), upload.credentials);
  (void)actor.post(
      TimedFeatureApiResult{upload.key, std::move(result), upload.revision, upload.generation, upload.acked_seq});
}

}  // namespace

TimedFeatureService::TimedFeatureService(TimedFeatureServiceOptions options) : clock_(options.clock) {
  auto [ref, inbox, gate] = TimedFeatureLoop::open();
  const http::Client client = make_client(options.http);
  const Clock& clock = *options.clock;
  // The actor owns this callback, so a strong handle here would make it keep its own channel open
  // and it would never end after stop().
  auto start_upload = [weak = ref.weak(), client, &clock, executor = options.executor](TimedFeatureUpload upload) {
    return spawn(executor, run_upload(weak, client, clock, std::move(upload)), "timed feature upload");
  };
  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the Fetch
  // object must stay alive until the awaitable it returned has finished. Loop stores it beside the
  // actor for that reason.
  TimedFeatureActor::Fetch fetch = [client, &clock](const TimedFeatureCredentials* credentials,
                                                    std::string route) -> asio::awaitable<Result<Json>> {
    std::optional<Json> no_body;
    auto answer = co_await call_timer_feature_api(client, clock, "GET", route, std::move(no_body), credentials);
    co_return answer;
  };
  Loop loop{TimedFeatureActor(clock, std::move(options.emit), std::move(start_upload)), std::move(fetch)};
  actor_ = spawn(options.executor, TimedFeatureLoop::run(std::move(loop), std::move(inbox), gate), "timed feature actor");
  ticker_ = spawn(options.executor, TimedFeatureLoop::run_ticker(ref.weak(), clock, kTicker), "timed feature ticker");
  // Moved last, because the upload callback and the ticker take their weak handles from ref above.
  actor_ref_ = std::move(ref);
}

TimedFeatureService::~TimedFeatureService() { stop(); }

// Runs twice in an ordinary shutdown, from the hook and from the destructor; resetting an already
// empty handle changes nothing. The lock keeps the reset apart from a post or command that is
// copying the handle.
void TimedFeatureService::stop() {
  ticker_.abort();
  std::lock_guard lock(mutex_);
  actor_ref_.reset();
}

// Copies the handle under the lock and posts outside it, so a concurrent stop() cannot pull the
// handle away midway. False means the service was stopped or the channel did not take the message.
template <class M>
bool TimedFeatureService::post(M message) const {
  std::optional<TimedFeatureRef> ref;
  {
    std::lock_guard lock(mutex_);
    ref = actor_ref_;
  }
  return ref && ref->post(std::move(message));
}

asio::awaitable<Json> TimedFeatureService::send_command(std::string feature, std::string action, Json payload) const {
  // This copy lives in the coroutine frame until the answer arrives, so the handle stays valid
  // even if stop() runs meanwhile.
  std::optional<TimedFeatureRef> ref;
  {
    std::lock_guard lock(mutex_);
    ref = actor_ref_;
  }
  if (!ref) co_return Json{{"error", std::string(kTimedFeatureStopped)}, {"success", false}};
  // The lambda refers to parameters in this coroutine's frame, which lasts through the co_await
  // below, so the references hold even if it is called late.
  auto asked = ref->ask<Json>(
      [&](OneShotSender<Json> reply) {
        return TimedFeatureMessage::Command{std::move(feature), std::move(action), std::move(payload),
                                            std::move(reply)};
      },
      std::string(kTimedFeatureStopped));
  Result<Json> answer = co_await std::move(asked);
  if (!answer.ok()) co_return Json{{"error", answer.error()}, {"success", false}};
  co_return std::move(*answer);
}

void TimedFeatureService::push_live_event(std::string_view room_key, std::string_view kind, Json payload) {
  // Stamped on the caller's side, so time spent in the queue does not shift received_at; a
  // negative clock reading becomes 0.
  const std::int64_t now = std::max<std::int64_t>(clock_->now_ms(), 0);
  (void)post(TimedFeatureMessage::LiveEvent{std::string(room_key), std::string(kind), std::move(payload), now});
}

void TimedFeatureService::post_session_context(const std::string& room_key, const std::string& access_token,
                                               const std::string& server_base_url) {
  (void)post(TimedFeatureMessage::SessionContext{room_key, access_token, server_base_url});
}

void TimedFeatureService::update_access_token(std::string token) {
  (void)post(TimedFeatureMessage::UpdateAccessToken{std::move(token)});
}

void TimedFeatureService::clear_user_state() { (void)post(TimedFeatureMessage::ClearUserState{}); }

std::shared_ptr<TimedFeatureService> start_timed_feature_service(App& app) {
  TimedFeatureServiceOptions options;
  options.executor = app.runtime().executor();
  options.clock = &app.clock();
  // A development run trusts the loopback stand-in vendor's certificate.
  options.http.extra_ca_pem = dev_vendor_ca_pem();
  // A raw pointer, like the clock above: app must outlive the actor that calls emit.
  shell::AppHandle* shell = &app.shell();
  options.emit = [shell](const std::string& event, const Json& payload) { (void)shell->emit(event, payload); };
  auto service = std::make_shared<TimedFeatureService>(std::move(options));
  app.services().add<TimedFeatureService>(service, "TimedFeatureService");
  app.services().add<TimedFeatureInput>(service, "TimedFeatureInput");
  app.services().add<LiveTimedFeatureSink>(service, "LiveTimedFeatureSink");
  // The hook holds a weak pointer so that it does not prolong the service's life; if the service
  // is already gone, it does nothing.
  std::weak_ptr<TimedFeatureService> weak = service;
  app.shutdown_hooks().stop_timed_features = [weak] {
    if (auto s = weak.lock()) s->stop();
  };
  return service;
}

}  // namespace zelto::app
