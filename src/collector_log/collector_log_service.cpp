/*
 * Turns reports about live-room connections, gifts and access tokens into commands on one bounded
 * channel, which a single actor reads. Senders share a count of queued commands: they raise it
 * before sending and take it back on refusal, and the actor lowers it on receipt, so ticks and
 * gift messages can tell how full the queue is. Thin adapters let the live room, the gift entry
 * and the token holders reach the same handle. The set-up function wires all of this together, and
 * the request helpers perform one HTTP exchange and sort its errors into retryable and final.
 */
#include "collector_log/collector_log_service.hpp"

#include "app_context/app.hpp"
#include "core/actor.hpp"
#include "core/http/http_client.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "device/device_info.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "access_token/access_token.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelto::app {

using Json = nlohmann::json;
namespace asio = boost::asio;

void print_to_stderr(std::string_view line) {
  // A string_view need not end in a NUL, so the length is passed explicitly.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The counters live behind shared pointers because copies of this handle, the waiting send tasks
// and the actor must all change the same values, whichever of them lives longest.
CollectorLogService::CollectorLogService(Sender<CollectorLogItem> sender, asio::any_io_executor executor,
                                         CollectorLogPrint print)
    : sender_(std::move(sender)),
      executor_(std::move(executor)),
      print_(std::move(print)),
      gift_logs_dropped_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      telemetry_dropped_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      queued_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

namespace {

// Takes everything by value: the coroutine keeps its own sender, printer and counter while
// suspended, so it does not depend on the handle that spawned it.
asio::awaitable<void> post_when_room(Sender<CollectorLogItem> sender, CollectorLogPrint print,
                                     std::shared_ptr<std::atomic<std::int64_t>> queued, CollectorLogItem command) {
  // Counted while still waiting, so the count can pass the capacity for a time; free_places()
  // clamps it.
  queued->fetch_add(1);
  // On success the count stays raised, because the receiving actor is the one that lowers it.
  if (co_await sender.async_send(std::move(command))) co_return;
  queued->fetch_sub(1);
  print(kCollectorLogStopped);
  co_return;
}

}  // namespace

std::size_t CollectorLogService::free_places() const {
  // A closed queue reports 0 places, the same as a full one; callers that must tell them apart ask
  // the sender first.
  if (sender_.is_closed()) return 0;
  // Waiting posts are counted too: 2064 queued plus 3 waiting gives 2067, clamped to 2064, so 0
  // places are free instead of the unsigned subtraction wrapping round.
  const std::int64_t used = std::clamp<std::int64_t>(queued_->load(), 0, kCollectorLogQueueCapacity);
  return kCollectorLogQueueCapacity - static_cast<std::size_t>(used);
}

// Unlike post(), a refusal here ends the matter: nothing is printed, no task waits, and the
// command is gone because it was moved in. The caller decides from the result whether to count a
// loss.
TrySend CollectorLogService::try_post(CollectorLogCommand command) const {
  auto item = std::make_shared<CollectorLogCommand>(std::move(command));
  // Raised before the send, since the actor may receive the item and lower the count before
  // try_send even returns.
  queued_->fetch_add(1);
  const TrySend sent = sender_.try_send(std::move(item));
  if (sent != TrySend::ok) queued_->fetch_sub(1);
  return sent;
}

void CollectorLogService::post(CollectorLogCommand command) const {
  auto item = std::make_shared<CollectorLogCommand>(std::move(command));
  queued_->fetch_add(1);
  // Passes a copy of the shared pointer, so that a full queue leaves the command in hand for the
  // waiting task below.
  const TrySend sent = sender_.try_send(item);
  if (sent == TrySend::ok) return;
  // The failed offer is taken back here; post_when_room counts the command again for itself, so it
  // is not counted twice.
  queued_->fetch_sub(1);
  if (sent == TrySend::closed) {
    print_(kCollectorLogStopped);
    return;
  }
  // The waiting task delivers it; its order among later posts is not kept.
  spawn(executor_, post_when_room(sender_, print_, queued_, std::move(item)), "collector log post");
}

// The id comes back even when the actor is gone and the start was dropped; callers can use it for
// later reports without checking.
std::string CollectorLogService::log_connection_start(CollectorConnectionInfo info) const {
  // Copied into the command rather than moved, because the same id is returned.
  std::string id = random_uuid_v4();
  post({CollectorLogCommand::ConnectionStart{id, std::move(info)}});
  return id;
}

void CollectorLogService::log_room_resolved(const std::string& client_connection_id, std::string_view room_id) const {
  const std::string_view room = text::trim(room_id);
  if (room.empty()) return;
  post({CollectorLogCommand::RoomResolved{std::string(room), client_connection_id}});
}

void CollectorLogService::log_failure(std::string stage, std::string error, std::string reason_type) const {
  // Failed is filled by position, and its order (message, connection id, close reason, stage,
  // reason type, close code) differs from these parameters. Several neighbours are strings, so a
  // swap would still compile.
  post({CollectorLogCommand::Failed{std::move(error), std::nullopt, std::nullopt, std::move(stage),
                                    std::move(reason_type), std::nullopt}});
}

void CollectorLogService::log_connect_failure(std::string client_connection_id, std::string stage,
                                              std::string error) const {
  // Fixes the reason type to CONNECT_FAILED; a caller with its own type has to post the command
  // itself, as the live-room adapter does.
  post({CollectorLogCommand::Failed{std::move(error), std::move(client_connection_id), std::nullopt,
                                    std::move(stage), "CONNECT_FAILED", std::nullopt}});
}

void CollectorLogService::log_open_failure(std::string error, std::optional<std::uint16_t> close_code,
                                           std::optional<std::string> close_reason) const {
  post({CollectorLogCommand::Failed{std::move(error), std::nullopt, std::move(close_reason), "OPEN_WS",
                                    "CONNECT_FAILED", close_code}});
}

void CollectorLogService::log_disconnect(std::string reason_type, std::string detail,
                                         std::optional<std::uint16_t> close_code,
                                         std::optional<std::string> close_reason) const {
  post({CollectorLogCommand::Disconnected{std::move(reason_type), std::move(detail), close_code,
                                          std::move(close_reason)}});
}

void CollectorLogService::log_connected(std::string room_id) const {
  post({CollectorLogCommand::Connected{std::move(room_id)}});
}

void CollectorLogService::log_rejected(std::string reason_type, std::string detail) const {
  post({CollectorLogCommand::Rejected{std::move(detail), std::move(reason_type)}});
}

// A blank token is ignored and leaves the stored one in place; dropping it takes
// clear_access_token().
void CollectorLogService::update_access_token(std::string token) const {
  const std::string_view t = text::trim(token);
  if (t.empty()) return;
  post({CollectorLogCommand::UpdateAccessToken{std::string(t)}});
}

void CollectorLogService::clear_access_token() const { post({CollectorLogCommand::ClearAccessToken{}}); }

// Waits for room in the queue instead of being refused when it is full, then for the answer.
// Commands already queued are ahead of it, but a post still waiting for room in its own task may
// land behind it.
asio::awaitable<void> CollectorLogService::flush() const {
  auto [done_tx, done_rx] = oneshot<bool>();
  auto item = std::make_shared<CollectorLogCommand>(CollectorLogCommand{CollectorLogCommand::Flush{std::move(done_tx)}});
  queued_->fetch_add(1);
  if (!co_await sender_.async_send(std::move(item))) {
    queued_->fetch_sub(1);
    co_return;
  }
  (void)co_await done_rx.wait();
  co_return;
}

asio::awaitable<bool> CollectorLogService::probe() const {
  auto [done_tx, done_rx] = oneshot<bool>();
  auto item = std::make_shared<CollectorLogCommand>(CollectorLogCommand{CollectorLogCommand::Probe{std::move(done_tx)}});
  queued_->fetch_add(1);
  if (!co_await sender_.async_send(std::move(item))) {
    queued_->fetch_sub(1);
    co_return false;
  }
  auto done = co_await done_rx.wait();
  // True means that an answer arrived, whatever bool it carries; a failed send or a missing answer
  // gives false.
  co_return done.has_value();
}

// ---------------------------------------------------------------------------

std::string collector_log_authorization(std::string_view token) {
  // Trimming comes first, so "  bearer abc " yields "bearer abc" and "abc" yields "Bearer abc".
  const std::string_view t = text::trim(token);
  if (t.empty()) return {};
  if (t.size() >= 7 && text::ascii_iequals(t.substr(0, 7), "bearer ")) return std::string(t);
  return "Bearer " + std::string(t);
}

// Reads the error texts that send_collector_log_request builds, so the "network:" and "HTTP "
// prefixes must change in both places together.
bool is_retryable_collector_log_error(std::string_view error) {
  if (error.substr(0, 8) == "network:") return true;
  if (error.substr(0, 5) != "HTTP ") return false;
  std::string_view word = error.substr(5);
  // Without a space, find gives npos and the whole rest is the code. "HTTP 503 Service
  // Unavailable" leaves "503", which is retryable; "HTTP 404 Not Found" leaves "404", which is
  // not.
  word = word.substr(0, word.find(' '));
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop below cannot
  // overflow.
  if (word.empty() || word.size() > 9) return false;
  unsigned code = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    code = code * 10 + static_cast<unsigned>(c - '0');
  }
  return code == 408 || code == 429 || (code >= 500 && code <= 599);
}

// The client and the clock are held by reference across the suspension and must outlive the
// awaitable; the request is owned by the coroutine.
asio::awaitable<Result<Json>> send_collector_log_request(const http::Client& client, const Clock& clock,
                                                         CollectorLogRequest request) {
  // The shared request builder decides whether the token may travel to this URL.
  if (!request.authorization.empty()) {
    // Only the verdict is used, and the built request is discarded. This has to run before the
    // moves below empty the method, URL and token.
    auto checked = build_request_with_device_id(request.method, request.url, request.authorization);
    if (!checked.ok()) co_return fail(checked.error());
  }
  http::Request req;
  req.method = std::move(request.method);
  req.url = std::move(request.url);
  req.headers.push_back({"Authorization", std::move(request.authorization)});
  req.headers.push_back({"Accept", "application/json"});
  req.headers.push_back({"Content-Type", "application/json"});
  if (!request.device_id.empty()) req.headers.push_back({"X-Device-Id", std::move(request.device_id)});
  req.body = request.body.dump();
  req.timeout = request.timeout;
  auto response = co_await client.send(std::move(req), clock);
  if (!response.ok()) co_return fail("network: " + response.error());
  // Redirects count as failures here too: any status outside 200-299 becomes an error text.
  if (response->status < 200 || response->status > 299)
    co_return fail(fmt::format("HTTP {} {}", response->status, http::reason_phrase(response->status)));
  // The false turns off exceptions, so a malformed or empty body comes back as a discarded value
  // and then becomes null: a 2xx answer is a success even without JSON.
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  co_return body;
}

// ---------------------------------------------------------------------------

namespace {

// Every 500 ms from the start; ticks missed while late come at once.
constexpr TickerPolicy kCollectorLogTicks{kCollectorLogTick, false, LateTicks::catch_up, true};

}  // namespace

// Not a coroutine itself: it hands back the awaitable of run_ticks, and the callback owns the
// service copy. The clock is passed by reference and must outlive the ticking.
asio::awaitable<void> run_collector_log_flush_timer(CollectorLogService service, const Clock& clock) {
  // A tick enters the queue only while the lifecycle commands keep their room.
  return run_ticks(clock, kCollectorLogTicks, [service = std::move(service)] {
    // Must come before the room check: free_places() gives 0 for a closed queue, which would look
    // like a full one and keep the ticker running for good.
    if (service.sender().is_closed()) return false;
    // With 2000 commands counted, 64 places are free and the tick is skipped; with 1999 there are
    // 65 and it is offered. A skipped or refused tick still returns true, so ticking goes on until
    // the queue closes.
    return service.free_places() <= kCollectorLogLifecycleReserve ||
           service.try_post({CollectorLogCommand::Tick{}}) != TrySend::closed;
  });
}

namespace {

// The live room's view: its connection records become the log's commands.
class LiveCollectorLogAdapter final : public LiveCollectorLog {
 public:
  explicit LiveCollectorLogAdapter(std::shared_ptr<CollectorLogService> log) : log_(std::move(log)) {}
  std::string log_connection_start(CollectorConnectionStart record) override {
    CollectorConnectionInfo info;
    info.requested_at = record.started_at_ms;
    info.server_base_url = std::move(record.server_base_url);
    info.access_token = std::move(record.access_token);
    info.device_id = std::move(record.device_id);
    info.device_name = std::move(record.device_name);
    info.app_version = std::move(record.app_version);
    // The names differ between the two records: the host name fills tiktok_id, the trigger becomes
    // the connection type and the line the collect line.
    info.tiktok_id = std::move(record.host_name);
    info.tiktok_unique_id = std::move(record.tiktok_unique_id);
    info.tiktok_room_id = std::move(record.room_id);
    info.connection_type = std::move(record.trigger);
    info.collect_line = std::move(record.line);
    info.use_proxy = record.use_proxy;
    return log_->log_connection_start(std::move(info));
  }
  void log_room_resolved(const std::string& connection_id, const std::string& room_id) override {
    log_->log_room_resolved(connection_id, room_id);
  }
  void log_connect_failure(const std::string& connection_id, std::string_view stage, const std::string& error,
                           std::string_view failure_type) override {
    // Posts directly because the service's log_connect_failure would replace the caller's failure
    // type with CONNECT_FAILED.
    log_->post({CollectorLogCommand::Failed{error, connection_id, std::nullopt, std::string(stage),
                                            std::string(failure_type), std::nullopt}});
  }
  void log_failure(std::string_view stage, const std::string& detail, std::string_view failure_type) override {
    log_->log_failure(std::string(stage), detail, std::string(failure_type));
  }
  void log_disconnect(std::string_view reason_type, const std::string& detail, std::optional<std::uint16_t> code,
                      std::optional<std::string> reason) override {
    log_->log_disconnect(std::string(reason_type), detail, code, std::move(reason));
  }
  void log_open_failure(const std::string& detail, std::optional<std::uint16_t> code,
                        std::optional<std::string> reason) override {
    log_->log_open_failure(detail, code, std::move(reason));
  }
  void post_disconnect(std::string reason_type, std::string detail) override {
    log_->log_disconnect(std::move(reason_type), std::move(detail));
  }
  void post_connection_opened(std::string room_id) override { log_->log_connected(std::move(room_id)); }

 private:
  std::shared_ptr<CollectorLogService> log_;
};

// The gift entry's view: a bounded queue and the two counters.
class GiftLogAdapter final : public CollectorGiftLog {
 public:
  explicit GiftLogAdapter(std::shared_ptr<CollectorLogService> log) : log_(std::move(log)) {}
  std::size_t free_places() const override { return log_->free_places(); }
  // The record is consumed even when the offer is refused, and no counter is touched here; the
  // gift entry gets both counters by reference below.
  TrySend try_send(CollectorGiftRecord record) override {
    return log_->try_post({CollectorLogCommand::GiftLogMessage{
        record.gift_type, std::make_unique<LiveGiftRecord>(std::move(record.gift))}});
  }
  std::atomic<std::uint64_t>& dropped_sampled() override { return log_->gift_logs_dropped(); }
  std::atomic<std::uint64_t>& dropped_total() override { return log_->telemetry_dropped(); }

 private:
  std::shared_ptr<CollectorLogService> log_;
};

// Forwards token changes to the log: a new token replaces the stored one, and clearing the user
// state drops it.
class CollectorLogTokenHolder final : public AccessTokenHolder {
 public:
  explicit CollectorLogTokenHolder(std::shared_ptr<CollectorLogService> log) : log_(std::move(log)) {}
  void update_access_token(const std::string& token) override { log_->update_access_token(token); }
  void clear_user_state() override { log_->clear_access_token(); }

 private:
  std::shared_ptr<CollectorLogService> log_;
};

}  // namespace

// The service is built before the actor's dependencies because they borrow its counters. The actor
// keeps a pointer to the app's clock, so the app must outlive both spawned tasks.
CollectorLogParts start_collector_log_service(App& app, CollectorLogOptions options) {
  auto [tx, rx] = bounded_channel<CollectorLogItem>(kCollectorLogQueueCapacity);
  auto service = std::make_shared<CollectorLogService>(std::move(tx), app.runtime().executor(), options.print);

  CollectorLogActorDeps deps;
  deps.clock = &app.clock();
  deps.executor = app.runtime().executor();
  deps.client = std::move(options.client);
  deps.print = options.print;
  deps.lost = service->telemetry_dropped_counter();
  // The same counter the handles raise; with a separate one, free_places() would never see
  // commands leave the queue.
  deps.queued = service->queued_counter();
  CollectorLogParts parts;
  parts.service = service;
  parts.actor = spawn(app.runtime().executor(), run_collector_log_service(std::move(deps), std::move(rx)),
                      "collector log actor");
  if (options.start_ticker)
    parts.ticker = spawn(app.runtime().executor(), run_collector_log_flush_timer(*service, app.clock()),
                         "collector log ticker");

  app.services().add<CollectorLogService>(service, "CollectorLogService");
  parts.live_log = std::make_shared<LiveCollectorLogAdapter>(service);
  parts.gift_log = std::make_shared<GiftLogAdapter>(service);
  app.services().add<LiveCollectorLog>(parts.live_log, "LiveCollectorLog");
  app.services().add<CollectorGiftLog>(parts.gift_log, "CollectorGiftLog");
  access_token_holders(app).set(TokenHolderSlot::collector_log, std::make_shared<CollectorLogTokenHolder>(service));

  ShutdownHooks& hooks = app.shutdown_hooks();
  // Meant to run before the flush hook, so that the shutdown record is queued ahead of the flush
  // command.
  hooks.record_shutdown = [service] { service->log_disconnect("APP_SHUTDOWN", "Application quitting"); };
  hooks.take_telemetry_dropped = [service] { return service->take_telemetry_dropped(); };
  // The coroutine reads the service through this closure, so the stored hook must stay alive until
  // the flush has completed.
  hooks.flush_collector_log = [service]() -> asio::awaitable<void> {
    co_await service->flush();
    co_return;
  };
  return parts;
}

}  // namespace zelto::app
