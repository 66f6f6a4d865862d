/*
 * Holds the parameter and error-text helpers of the live room, the service handle and the
 * functions that write and publish the connection's status. The handle owns no connection state:
 * its operations each send one message to the actor and turn a missing answer into "live room
 * actor stopped" or a neutral value. Messages stamped with a generation are dropped once a newer
 * connection exists, while those without a stamp apply to whatever is current. The functions that
 * take a `LiveWsState` work on the actor's own state and so belong on the actor.
 * `start_live_ws_service` ties it together: it fills the hooks, creates the service, starts its
 * actor and registers it with the application.
 */
#include "live/live_ws_service.hpp"

#include "live/live_ws_internal.hpp"

#include "app_context/app.hpp"
#include "device/device_info.hpp"
#include "live/live_fanout.hpp"
#include "live/live_frame_dispatch.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/json_record.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shell/app_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelto::app {

using Json = nlohmann::json;

// The order of the fields is also the order of the positional array form, so moving one changes
// what existing callers send. Every field is `defaulted` and may be missing, so a successful read
// does not prove that the host or the token was given.
constexpr auto json_record(zelto::json::tag<ConnectParams>) {
  using namespace zelto::json;
  return record<ConnectParams>(
      "ConnectParams", field<&ConnectParams::hostName>("hostName", defaulted),
      field<&ConnectParams::platform>("platform", defaulted), field<&ConnectParams::roomId>("roomId", defaulted),
      field<&ConnectParams::authorization>("authorization", defaulted),
      field<&ConnectParams::serverBaseUrl>("serverBaseUrl", defaulted),
      field<&ConnectParams::tiktokUniqueId>("tiktokUniqueId", defaulted),
      field<&ConnectParams::roomTiktokId>("roomTiktokId", defaulted),
      field<&ConnectParams::useProxy>("useProxy", defaulted),
      field<&ConnectParams::apiProxyUrl>("apiProxyUrl", defaulted),
      field<&ConnectParams::wsProxyUrl>("wsProxyUrl", defaulted),
      field<&ConnectParams::collectLine>("collectLine", defaulted));
}

Result<ConnectParams> read_connect_params(const Json& payload) { return json::read<ConnectParams>(payload); }

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

std::string strip_handle_prefix(std::string_view text) {
  std::string_view cleaned = text::trim(text);
  while (!cleaned.empty() && cleaned.front() == '@') cleaned.remove_prefix(1);
  // Blanks between the "@" and the name only come to the front once the prefix is gone: "@ host"
  // gives "host".
  return std::string(text::trim(cleaned));
}

namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

std::optional<collector::ProxySettings> proxy_settings_from_params(const ConnectParams& params) {
  // The flag is optional; absent and false both mean no proxy, even when URLs were sent.
  if (params.useProxy != true) return std::nullopt;
  auto keep = [](const std::optional<std::string>& url) -> std::optional<std::string> {
    if (!url) return std::nullopt;
    std::string t = trimmed(*url);
    if (t.empty()) return std::nullopt;
    return t;
  };
  collector::ProxySettings proxy{keep(params.apiProxyUrl), keep(params.wsProxyUrl)};
  // One URL is enough. The other stays absent, so code that uses the proxy has to test each of the
  // two.
  if (!proxy.api_proxy_url && !proxy.ws_proxy_url) return std::nullopt;
  return proxy;
}

// The comparison is exact, so an absent value, "Browser" or " browser" all leave the direct line
// in use, as does any value on Douyin.
bool is_browser_collect_line(const ConnectParams& params) {
  return params.collectLine && *params.collectLine == "browser" && !is_douyin_platform(params.platform);
}

std::string room_tiktok_id_or_host(const ConnectParams& params) {
  if (params.roomTiktokId) {
    std::string key = trimmed(*params.roomTiktokId);
    if (!key.empty()) return key;
  }
  return params.hostName;
}

bool is_unauthorized_error(std::string_view text) {
  return contains(text, "HTTP 401") || contains(text, "HTTP 403") || contains(text, "status code 401") ||
         contains(text, "status code 403");
}

bool is_network_error_text(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  // The exclusions have to come first. "HTTP error 504: gateway timeout" contains "timeout", yet a
  // server answered, so it is no network failure.
  for (std::string_view excluded : {"http error", "status code", "certificate"})
    if (contains(lower, excluded)) return false;
  // The phrases are matched against lower-cased text and must be lower case themselves. The array
  // size has to equal their number: a size left too large adds empty phrases, and an empty phrase
  // is found in every text.
  static constexpr std::array<std::string_view, 24> kPhrases = {
      "timed out", "timeout", "connection reset", "connection refused", "connection aborted",
      "network is unreachable", "host is unreachable", "network unreachable", "broken pipe", "unexpected eof",
      "dns error", "failed to lookup address", "forcibly closed by the remote host", "actively refused",
      "did not properly respond", "no such host is known", "host has failed to respond", "os error 10054",
      "os error 10061", "os error 10060", "os error 10053", "os error 10051", "os error 10065", "os error 11001",
  };
  // The same failures as Linux's socket layer, name resolver and HTTP client word them.
  static constexpr std::array<std::string_view, 9> kLinuxPhrases = {
      "no route to host", "host not found", "name or service not known", "temporary failure in name resolution",
      "could not resolve to any address", "software caused connection abort", "end of file",
      "couldn't connect to server", "couldn't resolve host",
  };
  for (std::string_view phrase : kPhrases)
    if (contains(lower, phrase)) return true;
  for (std::string_view phrase : kLinuxPhrases)
    if (contains(lower, phrase)) return true;
  return false;
}

// The line and its newline go out in a single write, so that lines from different threads do not
// mix.
void live_ws_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// ---------------------------------------------------------------------------

LiveWsService::LiveWsService(App& app, LiveWsHooks hooks, LiveWsSettings settings)
    : app_(app), hooks_(std::move(hooks)), settings_(std::move(settings)) {
  // The origin comes from the application's clock, the same one `monotonic_ms` reads, so the two
  // can be subtracted.
  origin_ = app_.clock().steady_now();
}

LiveWsService::~LiveWsService() = default;

const Clock& LiveWsService::clock() const { return app_.clock(); }

boost::asio::any_io_executor LiveWsService::executor() const { return app_.runtime().executor(); }

std::string LiveWsService::device_id() const { return hooks_.device_id ? hooks_.device_id() : std::string(); }

std::uint64_t LiveWsService::monotonic_ms() const {
  const auto now = clock().steady_now();
  // A time before the origin would turn into a huge number in the unsigned cast.
  if (now < origin_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_).count());
}

void LiveWsService::set_collector_status(std::string_view status) const {
  if (hooks_.runtime) hooks_.runtime->set_collector_status(status);
}

// False as well before `start_actor`, when there is no actor to post to.
bool LiveWsService::post(LiveWsMessage message) const { return actor_ && actor_->post(std::move(message)); }

const ActorRef<LiveWsMessage>& LiveWsService::actor() const {
  static const ActorRef<LiveWsMessage> none;
  return actor_ ? *actor_ : none;
}

// Cannot be part of the constructor: `weak_from_this` is empty until a shared pointer owns the
// service. The actor gets a weak pointer because the service holds the actor's handle, and a
// strong one would keep the service alive from its own actor.
void LiveWsService::start_actor() {
  ActorOptions options;
  options.name = "live ws actor";
  auto started = LiveWsActor::start(executor(), LiveWsActorState{weak_from_this(), {}}, std::move(options));
  actor_ = std::make_unique<ActorRef<LiveWsMessage>>(std::move(started.ref));
}

namespace {

// Only the presence of a reply matters. A reply of false still means that the actor handled the
// message, so it counts as success.
Status answered(const std::optional<bool>& reply) {
  if (!reply) return fail(std::string(kLiveWsActorStopped));
  return {};
}

}  // namespace

boost::asio::awaitable<Status> LiveWsService::report_check_failure(std::string raw_host, std::string error) const {
  auto op = ask_live_ws<bool>(*this, std::nullopt, LiveWsMessage::CheckFailed{std::move(raw_host), std::move(error), {}});
  auto reply = co_await std::move(op);
  co_return answered(reply);
}

// The caller has to pass the answered generation to everything it starts for this connection; it
// is what lets the actor tell its messages from those of an earlier one.
boost::asio::awaitable<Result<std::uint64_t>> LiveWsService::begin_connection(std::string access_token) const {
  auto op = ask_live_ws<std::uint64_t>(*this, std::nullopt, LiveWsMessage::BeginConnection{std::move(access_token), {}});
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::string(kLiveWsActorStopped));
  co_return *reply;
}

boost::asio::awaitable<Status> LiveWsService::report_start_failure(std::uint64_t generation, std::string raw_host,
                                                                   std::string error) const {
  LiveWsMessage::Publish publish;
  publish.status = "error";
  publish.host = std::move(raw_host);
  publish.detail = std::move(error);
  publish.collector = true;
  auto op = ask_live_ws<bool>(*this, generation, std::move(publish));
  // A newer connection drops the report unanswered: nothing to publish then.
  (void)co_await std::move(op);
  // Success is returned whether the report was published, dropped or never reached the actor.
  co_return Status{};
}

boost::asio::awaitable<Status> LiveWsService::disconnect() const {
  auto op = ask_live_ws<bool>(*this, std::nullopt, LiveWsMessage::Disconnect{});
  auto reply = co_await std::move(op);
  co_return answered(reply);
}

boost::asio::awaitable<Result<Json>> LiveWsService::status_snapshot() const {
  auto op = ask_live_ws<Json>(*this, std::nullopt, LiveWsMessage::Query{});
  auto reply = co_await std::move(op);
  if (!reply) co_return fail(std::string(kLiveWsActorStopped));
  co_return std::move(*reply);
}

// Posts without waiting for an answer, so the exit hook can call it outside a coroutine. The
// connection may still be running when it returns.
void LiveWsService::stop() const { (void)post(LiveWsMessage{std::nullopt, LiveWsMessage::Stop{}}); }

// False stands for a superseded generation and for a stopped actor alike. A true answer can be
// outdated by the next suspension, so a later change of state still has to carry its generation.
boost::asio::awaitable<bool> generation_current(const LiveWsService& svc, std::uint64_t generation) {
  auto op = ask_live_ws<bool>(svc, generation, LiveWsMessage::Current{});
  auto reply = co_await std::move(op);
  co_return reply.value_or(false);
}

boost::asio::awaitable<std::string> stored_access_token(const LiveWsService& svc) {
  auto op = ask_live_ws<std::string>(svc, std::nullopt, LiveWsMessage::AccessToken{});
  auto reply = co_await std::move(op);
  // A caller cannot tell a stopped actor from a missing token here. Both give an empty string,
  // which the callers replace with the token they already hold.
  co_return reply.value_or(std::string());
}

// `visit` travels inside the message, so whatever it captures by reference must stay alive until
// this has been awaited. The result is false when no answer came.
boost::asio::awaitable<bool> with_live_ws_state(const LiveWsService& svc, std::function<void(LiveWsState&)> visit) {
  auto op = ask_live_ws<bool>(svc, std::nullopt, LiveWsMessage::Inspect{std::move(visit), {}});
  auto reply = co_await std::move(op);
  co_return reply.has_value();
}

LiveWsServicePtr make_live_ws_service(App& app, LiveWsHooks hooks, LiveWsSettings settings) {
  // The shared pointer has to exist before `start_actor` runs, because the actor's weak pointer is
  // taken from it.
  auto service = std::make_shared<LiveWsService>(app, std::move(hooks), std::move(settings));
  service->start_actor();
  return service;
}

LiveWsSettings live_ws_settings_for(App& app, LiveWsSettings settings) {
  PipelineCounters& pc = pipeline_counters();
  // The clock and the counters are passed as plain pointers and replace what the caller had set.
  // The application must outlive every user of these settings, and the counters are matched by
  // position.
  settings.collector.clock = &app.clock();
  settings.collector.counters = {&pc.frame_gap_max_ms, &pc.msg_gap_max_ms, &pc.pong_received, &pc.stale_trips,
                                 &pc.container_decode_failures};
  return settings;
}

LiveWsServicePtr start_live_ws_service(App& app, LiveWsServices services, LiveWsSettings settings) {
  LiveWsHooks hooks;
  hooks.runtime = services.runtime;
  hooks.collector_log = services.collector_log;
  // A missing sink is left out instead of being stored as null, so whoever walks the list needs no
  // null test.
  if (services.timed_feature_sink) hooks.session_context_sinks.push_back(services.timed_feature_sink);
  if (services.check_in_sink) hooks.session_context_sinks.push_back(services.check_in_sink);
  if (services.interaction_goal_sink) hooks.session_context_sinks.push_back(services.interaction_goal_sink);
  hooks.like_board = services.like_board;
  hooks.browser_collector = std::move(services.browser_collector);
  hooks.dispatch_state = make_live_dispatch_state(services.dispatch, app.clock());
  hooks.counters = &pipeline_counters();
  // The hook keeps a plain pointer, so the application has to outlive the service.
  App* owner = &app;
  hooks.device_name = [owner] { return build_device_info(*owner).device_name; };
  hooks.device_id = [] { return current_device_id(); };

  settings = live_ws_settings_for(app, std::move(settings));
  auto service = make_live_ws_service(app, std::move(hooks), std::move(settings));
  app.services().add<LiveWsService>(service, "LiveWsService");
  // The exit hook holds the service weakly: it does not prolong its life, and does nothing once
  // the service is gone.
  std::weak_ptr<LiveWsService> weak = service;
  app.shutdown_hooks().stop_live_room = [weak] {
    if (auto svc = weak.lock()) svc->stop();
  };
  return service;
}

// ---------------------------------------------------------------------------
// Status

void emit_live_ws_status(const LiveWsService& svc, std::string_view status, std::string_view host_name,
                         std::string_view room_id, std::optional<std::int64_t> connected_at,
                         std::optional<std::string> detail) {
  Json payload = Json::object();
  payload["status"] = status;
  // Empty values are left out, so the receiver sees a missing key, not an empty string or null.
  if (!host_name.empty()) payload["hostName"] = host_name;
  if (!room_id.empty()) payload["roomId"] = room_id;
  if (connected_at) payload["connectedAt"] = *connected_at;
  if (detail) payload["detail"] = std::move(*detail);
  auto emitted = svc.app().shell().emit("live-ws-status", payload);
  // A failed emit is only logged; the like board below must end whether or not the user interface
  // got the event.
  if (!emitted.ok()) live_ws_stderr("[LiveWs] emit live-ws-status 失败: " + emitted.error());

  // A connection that went idle, failed or ended ends a running like board.
  if (!svc.hooks().like_board) return;
  const std::string word = text::ascii_lower(text::trim(status));
  // "connecting" and "reconnecting" leave the board running, so a short break in the connection
  // does not end it.
  if (word != "idle" && word != "error" && word != "disconnected") return;
  // A clock set before 1970 gives a negative time, which is raised to 0.
  svc.hooks().like_board->end_running_like_board(std::max<std::int64_t>(svc.clock().now_ms(), 0));
}

// For statuses without a connection time or detail; old values of both are cleared so that the
// status query does not show them again. An empty host leaves the stored one in place, although
// the event then carries no host. The stored room id stays too, but is not sent.
void set_live_ws_status(const LiveWsService& svc, LiveWsState& state, std::string_view status,
                        std::string_view host_name) {
  state.status = status;
  if (!host_name.empty()) state.hostName = host_name;
  state.connectedAt.reset();
  state.detail.reset();
  emit_live_ws_status(svc, status, host_name, "", std::nullopt, std::nullopt);
}

// Ends the connection in the state without publishing anything, which is left to the caller. The
// host and the room id are kept, so a status query after a stop still names them.
void stop_live_ws_session(LiveWsState& state) {
  state.status = "idle";
  state.connectedAt.reset();
  state.detail.reset();
  // Raised before the task is aborted, so that whatever the old task still posts is already
  // outdated. The copy that `generation_is` reads lives in the service and is not changed here.
  state.generation += 1;
  state.waitRetryCount = 0;
  std::optional<TaskHandle> task = std::move(state.sessionTask);
  // Moving out of an optional leaves it holding a moved-from handle; the reset makes the state say
  // that no task runs.
  state.sessionTask.reset();
  if (task) task->abort();
}

Json live_ws_status_snapshot(const LiveWsState& state) {
  Json out = Json::object();
  out["status"] = state.status;
  if (!state.hostName.empty()) out["hostName"] = state.hostName;
  if (!state.roomId.empty()) out["roomId"] = state.roomId;
  if (state.connectedAt) out["connectedAt"] = *state.connectedAt;
  // The detail is given out only while "connecting", for example "waiting-for-live: offline";
  // under any other status it is left out even when one is stored.
  if (state.detail && state.status == "connecting") out["detail"] = *state.detail;
  return out;
}

void notify_auth_unauthorized(LiveWsService& svc, std::string_view error_text) {
  // Narrower than `is_unauthorized_error`: a 403 does not raise this notice.
  if (!contains(error_text, "HTTP 401")) return;
  const std::int64_t now = std::max<std::int64_t>(svc.clock().now_ms(), 0);
  auto& last = svc.last_unauthorized_notice();
  std::int64_t seen = last.load();
  // One notice per window even when two connect tasks fail at once.
  do {
    // 0 means that no notice was sent yet. The window includes its end: after a notice at 100000
    // ms, a failure at 130000 is dropped and one at 130001 is sent.
    if (seen != 0 && now - seen <= 30000) return;
  } while (!last.compare_exchange_weak(seen, now));
  (void)svc.app().shell().emit_to("main", "auth-unauthorized", Json());
}

}  // namespace zelto::app
