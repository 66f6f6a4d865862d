// The collector log actor: the current connection record, its vendor
// reports with their retry schedules, and the gift log's uploads.
#include "collector_log/collector_log_service.hpp"

#include "gift_log/gift_log.hpp"
#include "core/actor.hpp"
#include "core/http/http_client.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace zelto::app {

using Json = nlohmann::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Reports the life of one collector connection to the vendor and uploads the gifts logged during
// it. Commands arrive through a bounded queue and handle_command runs each to its end, so the
// shared ActorState needs no lock. A start command creates the connection and asks the vendor for
// a log id, which the later status updates need for their route; without it they are skipped,
// while gifts still go up. Final status updates run as tasks of their own with retries, and Flush
// or the loop's destructor deals with those still running.
constexpr std::array<std::chrono::milliseconds, 2> kStartRetries = {1000ms, 3000ms};
// Three delays allow four sends in all, with 17 s of waiting between them when each one fails.
constexpr std::array<std::chrono::milliseconds, 3> kStatusRetries = {2000ms, 5000ms, 10000ms};
constexpr std::int64_t k401NoticeGapMs = 30000;

// Blank text becomes null, so the vendor does not receive empty or space-only strings; other text
// is sent trimmed.
Json text_or_null(std::string_view text) {
  const std::string_view t = text::trim(text);
  return t.empty() ? Json(nullptr) : Json(std::string(t));
}

// Every trailing slash goes, because routes begin with one: "host//" and "/x" join as "host/x".
std::string base_without_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The way the status value shows in a line: a missing entry and the value's
// JSON type are both visible.
std::string debug_status(const Json& body) {
  auto it = body.find("status");
  if (it == body.end()) return "None";
  const Json& v = *it;
  // Dumping the value as JSON keeps the quotes and escapes, so CONNECTED is shown as
  // Some(String("CONNECTED")).
  if (v.is_string()) return fmt::format("Some(String({}))", Json(v).dump());
  if (v.is_number()) return fmt::format("Some(Number({}))", v.dump());
  if (v.is_boolean()) return fmt::format("Some(Bool({}))", v.dump());
  if (v.is_null()) return "Some(Null)";
  return fmt::format("Some({})", v.dump());
}

std::string debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", Json(*text).dump()) : std::string("None");
}

// The record stays in place after its end with ended set, so that queued gifts can still be sent
// under its ids while later events for it are ignored. log_id remains empty until a start report
// has been answered with a usable id.
struct Connection {
  CollectorConnectionInfo info;
  std::optional<std::int64_t> log_id;
  std::string client_connection_id;
  std::int64_t requested_at = 0;
  std::uint64_t gift_sequence = 0;
  bool ended = false;
};

// Everything the commands share. The clock is held by reference and has to outlive the actor and
// its status tasks.
struct ActorState {
  const Clock& clock;
  std::shared_ptr<const http::Client> client;
  CollectorLogPrint print;
  asio::any_io_executor executor;
  std::optional<Connection> connection;
  std::vector<TaskHandle> status_tasks;
  std::int64_t last_401_notice = 0;
  GiftLog gifts;

  std::int64_t now() const { return clock.now_ms(); }
  std::string url(std::string_view route) const {
    // Without a connection the base is empty and only the route is returned.
    return base_without_slashes(connection ? connection->info.server_base_url : std::string()) + std::string(route);
  }
  // Needs a connection. It copies the address, token and device id at this moment, so the retries
  // of a request keep the token it was built with even if the token changes meanwhile.
  CollectorLogRequest request(std::string method, std::string route, Json body, Duration timeout) const {
    const auto& info = connection->info;
    return {std::move(method), url(route), collector_log_authorization(info.access_token), info.device_id,
            std::move(body), timeout};
  }
  // Prints at most one login notice per 30 s, recognising the case by the text "HTTP 401" in the
  // error. After a notice at 100000 ms, an error at 129999 is silent and one at 130000 prints
  // again. Silent ones do not extend the gap.
  void notice_401(const std::string& error) {
    if (error.find("HTTP 401") == std::string::npos) return;
    const std::int64_t t = now();
    if (t - last_401_notice < k401NoticeGapMs) return;
    last_401_notice = t;
    print("[CollectorLog] 上报链路 401(登录失效),30s 内不再重复提示\n");
  }
};

// Sends, then retries after each delay while the error is retryable.
template <class OnRetry>
asio::awaitable<Result<Json>> send_with_retries(const http::Client& client, const Clock& clock,
                                                CollectorLogRequest request,
                                                std::span<const std::chrono::milliseconds> delays, OnRetry on_retry) {
  // Each attempt gets its own named copy (see the GCC 12 note in core/runtime.hpp).
  CollectorLogRequest attempt = request;
  auto result = co_await send_collector_log_request(client, clock, std::move(attempt));
  // Two delays allow up to three sends. An error that is not retryable ends the loop at once, and
  // the caller gets the result of the last send.
  for (std::size_t i = 0; i < delays.size() && !result.ok() && is_retryable_collector_log_error(result.error()); ++i) {
    co_await clock.sleep_for(delays[i]);
    on_retry(i + 1);
    // The previous copy was moved into its send, so the kept original supplies a fresh one.
    attempt = request;
    result = co_await send_collector_log_request(client, clock, std::move(attempt));
  }
  co_return result;
}

// ---------------------------------------------------------------------------
// Gift batches

enum class Upload { sent, failed, skipped };

// Sends one batch for the current connection. The batch leaves the queue before the wait, and
// GiftLog is then told whether it was sent or gets it back with the error.
asio::awaitable<Upload> upload_gift_batch(ActorState& s) {
  if (!s.connection || s.gifts.queued() == 0) co_return Upload::skipped;
  std::vector<Json> batch = s.gifts.take_batch();
  // Noted before the wait because batch_sent needs the number of gifts taken, not the queue's
  // length.
  const std::size_t size = batch.size();
  const Connection& c = *s.connection;
  Json body = Json::object();
  body["connectionLogId"] = c.log_id ? Json(*c.log_id) : Json(nullptr);
  body["clientConnectionId"] = c.client_connection_id;
  body["deviceId"] = text_or_null(c.info.device_id);
  body["deviceName"] = text_or_null(c.info.device_name);
  body["tiktokId"] = text_or_null(c.info.tiktok_id);
  body["tiktokUniqueId"] = text_or_null(c.info.tiktok_unique_id);
  body["tiktokRoomId"] = text_or_null(c.info.tiktok_room_id);
  // The gifts are copied into the body, so the batch itself is still whole to hand back if the
  // send fails.
  body["gifts"] = Json(batch);
  auto request = s.request("POST", "/collector-logs/gifts/batch", std::move(body), 5000ms);
  auto result = co_await send_collector_log_request(*s.client, s.clock, std::move(request));
  if (result.ok()) {
    s.gifts.batch_sent(size, s.now());
    co_return Upload::sent;
  }
  s.gifts.batch_failed(std::move(batch), result.error(), s.now());
  s.notice_401(result.error());
  co_return Upload::failed;
}

// Uploads batch after batch until the queue is empty (which clears the
// deadline), a batch fails, or there is no connection to send them for.
asio::awaitable<void> drain_gifts(ActorState& s) {
  bool more = s.gifts.queued() > 0;
  while (more) {
    if (!s.connection) {
      // There are no ids to send under, so the gifts stay queued and the log is told to go on
      // waiting.
      s.gifts.keep_waiting(s.now());
      break;
    }
    const Upload upload = co_await upload_gift_batch(s);
    // A failed batch ends the loop; going on would send the same gifts to a failing vendor over
    // and over without a pause.
    more = upload != Upload::failed && s.gifts.queued() > 0;
  }
  if (s.gifts.queued() == 0) s.gifts.clear_deadline();
  co_return;
}

// ---------------------------------------------------------------------------
// Status updates

asio::awaitable<void> run_status_update(std::shared_ptr<const http::Client> client, const Clock& clock,
                                        CollectorLogPrint print, CollectorLogRequest request, std::string cid,
                                        std::string reason_type) {
  // Read before the request is moved into the sending, since the failure line still needs the
  // status.
  const std::string status = debug_status(request.body);
  std::span<const std::chrono::milliseconds> delays(kStatusRetries);
  // Flush waits for these tasks, so retrying here could hold up a shutdown by the whole 17 s of
  // delays.
  if (reason_type == "APP_SHUTDOWN") delays = {};
  auto on_retry = [&](std::size_t n) {
    print(fmt::format("[CollectorLog] 连接终态上报重试(cid={} 第 {} 次 reason={})\n", cid, n, reason_type));
  };
  auto result = co_await send_with_retries(*client, clock, std::move(request), delays, on_retry);
  if (!result.ok())
    print(fmt::format("[CollectorLog] 连接终态上报失败(cid={} status={} reason={}):{}\n", cid, status, reason_type,
                      result.error()));
  co_return;
}

// The status route, or nothing (with its line) when the start left no log id.
std::optional<std::string> status_route(ActorState& s, const Json& body) {
  // Callers check that there is a connection before asking for its route.
  const Connection& c = *s.connection;
  if (!c.log_id) {
    s.print(fmt::format("[CollectorLog] 跳过连接状态更新(start 未建档,cid={} status={})\n", c.client_connection_id,
                        debug_status(body)));
    return std::nullopt;
  }
  // A log id of 42 gives "/collector-logs/connections/42".
  return fmt::format("/collector-logs/connections/{}", *c.log_id);
}

// Starts the report and returns without waiting, so retries of a final status do not hold up the
// queue. The token and connection id are copied, which lets a new connection replace the old one
// meanwhile.
void start_status_update(ActorState& s, Json body, const std::string& reason_type) {
  auto route = status_route(s, body);
  if (!route) return;
  // Finished tasks are dropped here, otherwise the list would grow with each ended connection
  // until a flush.
  std::erase_if(s.status_tasks, [](const TaskHandle& t) { return t.finished(); });
  auto request = s.request("PATCH", *route, std::move(body), 8000ms);
  // The handle is kept so that a flush can join the task and the loop's destructor can abort it.
  s.status_tasks.push_back(spawn(s.executor,
                                 run_status_update(s.client, s.clock, s.print, std::move(request),
                                                   s.connection->client_connection_id, reason_type),
                                 "collector log status update"));
}

// ---------------------------------------------------------------------------
// Commands

struct Ending {
  // What the three ways of ending have to say about themselves. An empty optional leaves its field
  // out of the report, except for the close code and reason: with_close puts both in, as null when
  // there is no value.
  std::string status;
  std::string reason_type;
  std::optional<std::string> detail;
  std::optional<std::string> error_stage;
  std::optional<std::string> error_message;
  bool with_close = false;
  std::optional<std::uint16_t> close_code;
  std::optional<std::string> close_reason;
};

asio::awaitable<void> end_connection(ActorState& s, Ending e) {
  if (!s.connection || s.connection->ended) co_return;
  Connection& c = *s.connection;
  // Set before the first wait, so a second ending for the same connection does nothing and the
  // vendor gets one final status.
  c.ended = true;
  const std::int64_t now = s.now();
  Json body = Json::object();
  body["status"] = e.status;
  body["tiktokRoomId"] = text_or_null(c.info.tiktok_room_id);
  body["disconnectedAt"] = now;
  // Measured from the request and not from the moment of connecting: requested at 1000 and ended
  // at 61000 gives 60000.
  body["durationMs"] = now - c.requested_at;
  if (e.with_close) {
    body["closeCode"] = e.close_code ? Json(*e.close_code) : Json(nullptr);
    body["closeReason"] = e.close_reason ? Json(*e.close_reason) : Json(nullptr);
  }
  body["disconnectReasonType"] = e.reason_type;
  if (e.detail) body["disconnectReasonDetail"] = text_or_null(*e.detail);
  if (e.error_stage) body["errorStage"] = *e.error_stage;
  if (e.error_message) body["errorMessage"] = text_or_null(*e.error_message);
  // The status goes out first as a task, so a slow or failing gift upload below cannot delay it.
  start_status_update(s, std::move(body), e.reason_type);
  // Gifts still being counted are closed now, because no further message of this connection will
  // be taken.
  s.gifts.finish_all(s.now());
  co_await drain_gifts(s);
  co_return;
}

Ending disconnected(CollectorLogCommand::Disconnected d) {
  // Filled by position: the two empty values are the error stage and message, and true asks for
  // the close fields.
  return {"DISCONNECTED", std::move(d.reason_type), std::move(d.detail), {}, {}, true, d.close_code,
          std::move(d.close_reason)};
}

// Retires the old connection, installs the new one and reports its start. The report is awaited
// with its retries, so a Connected command queued behind it finds the log id already stored.
asio::awaitable<void> start_connection(ActorState& s, CollectorLogCommand::ConnectionStart& m) {
  // A switch of rooms without a disconnect still owes the old connection a final status, so one is
  // made up for it here.
  if (s.connection && !s.connection->ended) {
    Ending switched = disconnected({"SWITCHED_ROOM", "Switched to new collector connection", {}, {}});
    co_await end_connection(s, std::move(switched));
  }
  // One last batch for the old connection; whatever else it queued is lost.
  s.gifts.finish_all(s.now());
  // This has to come before the connection is replaced, because the batch takes its ids from the
  // current one.
  const Upload last = co_await upload_gift_batch(s);
  (void)last;
  // Gifts left in the queue would otherwise be uploaded under the new connection's ids.
  s.gifts.clear();

  Connection c;
  c.client_connection_id = m.client_connection_id;
  // Read before the info is moved away in the next statement. Without a given time the duration
  // counts from now.
  c.requested_at = m.info.requested_at.value_or(s.now());
  c.info = std::move(m.info);
  const auto& info = c.info;
  Json body = Json::object();
  body["clientConnectionId"] = c.client_connection_id;
  body["deviceId"] = text_or_null(info.device_id);
  body["deviceName"] = text_or_null(info.device_name);
  body["appVersion"] = text_or_null(info.app_version);
  body["tiktokId"] = text_or_null(info.tiktok_id);
  body["tiktokUniqueId"] = text_or_null(info.tiktok_unique_id);
  body["tiktokRoomId"] = text_or_null(info.tiktok_room_id);
  body["requestedAt"] = c.requested_at;
  body["useProxy"] = info.use_proxy;
  body["connectionType"] = info.connection_type.empty() ? std::string("MANUAL") : info.connection_type;
  body["collectLine"] = info.collect_line.empty() ? std::string("direct") : info.collect_line;

  // Installed before the request is built, since request() takes the address and token from it. It
  // also stays when the report fails, and gifts then go up with a null connectionLogId.
  s.connection = std::move(c);
  const std::string cid = s.connection->client_connection_id;
  auto request = s.request("POST", "/collector-logs/connections/start", std::move(body), 5000ms);
  auto on_retry = [&](std::size_t n) {
    s.print(fmt::format("[CollectorLog] 连接开始上报重试(cid={} 第 {} 次)\n", cid, n));
  };
  auto result = co_await send_with_retries(*s.client, s.clock, std::move(request), kStartRetries, on_retry);
  if (result.ok()) {
    const Json* id = nullptr;
    if (result->is_object()) {
      auto data = result->find("data");
      if (data != result->end() && data->is_object()) {
        auto it = data->find("id");
        if (it != data->end()) id = &*it;
      }
    }
    // Accepts whole numbers that fit a signed 64-bit value. A string such as "42" is refused, and
    // so is 9223372036854775808, which would turn negative in the conversion.
    const bool usable = id && (id->is_number_integer() && !(id->is_number_unsigned() &&
                                                            id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    if (usable) {
      s.connection->log_id = id->get<std::int64_t>();
    } else {
      s.print("[CollectorLog] start 响应缺 data.id,后续状态更新将跳过\n");
    }
  } else {
    s.print(fmt::format("[CollectorLog] 连接开始上报失败(cid={}):{}\n", cid, result.error()));
    s.notice_401(result.error());
  }
  co_return;
}

// Sends its update once and waits for it, unlike the final status, so it is finished before a
// later ending can start its own report.
asio::awaitable<void> connected(ActorState& s, CollectorLogCommand::Connected& m) {
  if (!s.connection || s.connection->ended) co_return;
  Connection& c = *s.connection;
  // An empty room id keeps the one already known.
  if (!m.room_id.empty()) c.info.tiktok_room_id = m.room_id;
  Json body = Json::object();
  body["status"] = "CONNECTED";
  body["tiktokRoomId"] = text_or_null(c.info.tiktok_room_id);
  body["connectedAt"] = s.now();
  auto route = status_route(s, body);
  if (!route) co_return;
  // Taken now because the body is moved into the request on the next line.
  const std::string status = debug_status(body);
  auto request = s.request("PATCH", *route, std::move(body), 5000ms);
  auto result = co_await send_collector_log_request(*s.client, s.clock, std::move(request));
  if (result.ok()) co_return;
  s.print(fmt::format("[CollectorLog] 连接状态更新失败(cid={} status={}):{}\n", c.client_connection_id, status,
                      result.error()));
  s.notice_401(result.error());
}

void gift_message(ActorState& s, CollectorLogCommand::GiftLogMessage& m) {
  if (!s.connection || s.connection->ended || !m.gift) return;
  Connection& c = *s.connection;
  // Counted before the room check, so a skipped gift leaves a gap in the numbers instead of
  // passing its id on to the next gift.
  ++c.gift_sequence;
  // For connection "c1" the first gift gets "c1:1-0" and the second "c1:2-0".
  const std::string event_id = fmt::format("{}:{}-0", c.client_connection_id, c.gift_sequence);
  std::string_view room = m.gift->roomId ? text::trim(*m.gift->roomId) : std::string_view();
  // The gift's own room comes first, and the connection's room fills in when that one is blank.
  if (room.empty()) room = text::trim(c.info.tiktok_room_id);
  if (room.empty()) {
    s.print(fmt::format("[CollectorLog] 跳过礼物上报:缺 tiktok_room_id(msgId={} sourceEventId={})\n",
                        debug_text(m.gift->msgId), event_id));
    return;
  }
  // The view may point into the very string assigned below, so it is copied first.
  const std::string room_id(room);
  // Remembered for later gifts that arrive without a room and for the final status.
  c.info.tiktok_room_id = room_id;
  s.gifts.add(*m.gift, m.gift_type, room_id, event_id, s.now());
}

asio::awaitable<void> tick(ActorState& s) {
  // Comes before the due check, so that gifts which have just gone idle can count towards it.
  s.gifts.finish_idle(s.now());
  if (!s.gifts.due(s.now())) co_return;
  // At most one batch per tick, which lets other queued commands run between batches.
  const Upload upload = co_await upload_gift_batch(s);
  // A skipped upload is reported like a failed one; only a batch that was really sent counts as
  // true.
  s.gifts.after_tick_batch(upload == Upload::sent, s.now());
  co_return;
}

// Answers only after the gifts have been tried and every status task has ended, so the waiting
// side can stop the actor without cutting a report short. The answer is true even when an upload
// failed.
asio::awaitable<void> flush(ActorState& s, CollectorLogCommand::Flush& m) {
  s.gifts.finish_all(s.now());
  co_await drain_gifts(s);
  // No other command runs during this wait, so the list cannot change under the loop.
  for (const auto& task : s.status_tasks) co_await task.join();
  s.status_tasks.clear();
  m.done.send(true);
  co_return;
}

asio::awaitable<void> handle_command(ActorState& s, CollectorLogCommand& command) {
  using C = CollectorLogCommand;
  if (auto* m = std::get_if<C::ConnectionStart>(&command.kind)) {
    co_await start_connection(s, *m);
  } else if (auto* m = std::get_if<C::UpdateAccessToken>(&command.kind)) {
    if (s.connection) s.connection->info.access_token = std::move(m->access_token);
    // Gifts may be queued because the old token was refused, so one batch is tried at once without
    // waiting for its deadline.
    if (s.gifts.queued() > 0) {
      const Upload upload = co_await upload_gift_batch(s);
      (void)upload;
    }
  } else if (std::holds_alternative<C::ClearAccessToken>(command.kind)) {
    if (s.connection) s.connection->info.access_token.clear();
  } else if (auto* m = std::get_if<C::RoomResolved>(&command.kind)) {
    // A room resolved for an earlier connection is ignored; one without an id is taken for the
    // current connection.
    if (s.connection && (!m->client_connection_id || *m->client_connection_id == s.connection->client_connection_id))
      s.connection->info.tiktok_room_id = std::move(m->room_id);
  } else if (auto* m = std::get_if<C::Connected>(&command.kind)) {
    co_await connected(s, *m);
  } else if (auto* m = std::get_if<C::Disconnected>(&command.kind)) {
    Ending ending = disconnected(std::move(*m));
    co_await end_connection(s, std::move(ending));
  } else if (auto* m = std::get_if<C::Failed>(&command.kind)) {
    // A late failure of an earlier connection must not end the one that replaced it.
    if (m->client_connection_id && s.connection && *m->client_connection_id != s.connection->client_connection_id)
      co_return;
    Ending ending{"FAILED", std::move(m->reason_type), {}, std::move(m->error_stage),
                  std::move(m->error_message), true, m->close_code, std::move(m->close_reason)};
    co_await end_connection(s, std::move(ending));
  } else if (auto* m = std::get_if<C::Rejected>(&command.kind)) {
    // A rejected connection has no close to report, so both close fields are left out entirely.
    Ending ending{"FAILED", std::move(m->reason_type), std::move(m->detail), {}, {}, false, {}, {}};
    co_await end_connection(s, std::move(ending));
  } else if (auto* m = std::get_if<C::GiftLogMessage>(&command.kind)) {
    gift_message(s, *m);
  } else if (std::holds_alternative<C::Tick>(command.kind)) {
    co_await tick(s);
  } else if (auto* m = std::get_if<C::Flush>(&command.kind)) {
    co_await flush(s, *m);
  } else if (auto* m = std::get_if<C::Probe>(&command.kind)) {
    // The probe is answered in its turn, which tells the sender that all commands queued before it
    // are done.
    m->done.send(true);
  }
  co_return;
}

// The actor's state on the kit: one handler takes the queue's commands in
// order, each to completion. The record lives on the heap, so that the loop
// can move it; its end cancels the status updates still running.
struct CollectorLogLoop {
  CollectorLogLoop(std::unique_ptr<ActorState> state, std::shared_ptr<std::atomic<std::int64_t>> queued_count)
      : s(std::move(state)), queued(std::move(queued_count)) {}
  // Declaring a destructor stops the compiler from providing moves by itself, so they are asked
  // for explicitly.
  CollectorLogLoop(CollectorLogLoop&&) noexcept = default;
  CollectorLogLoop& operator=(CollectorLogLoop&&) noexcept = default;
  ~CollectorLogLoop() {
    // A loop that has been moved from holds no state and must not abort the tasks that now belong
    // to the new one.
    if (s)
      for (const auto& t : s->status_tasks) t.abort();
  }

  asio::awaitable<void> handle(CollectorLogItem& item) {
    // Counted down before the work starts, so a long command no longer counts as queued. An empty
    // item is counted too, though nothing is done for it.
    if (queued) queued->fetch_sub(1);
    if (item) co_await handle_command(*s, *item);
  }

  std::unique_ptr<ActorState> s;
  /// The handles' count of queued commands: one fewer for each taken out.
  std::shared_ptr<std::atomic<std::int64_t>> queued;
};

// The queue stays the bounded one the handles post into; the kit's loop reads it.
using CollectorLogActor = Actor<CollectorLogLoop, CollectorLogItem>;

}  // namespace

// Fills in what the caller left out and runs the loop on the queue until it ends. The client,
// clock and executor each have a default.
asio::awaitable<void> run_collector_log_service(CollectorLogActorDeps deps, Receiver<CollectorLogItem> queue) {
  std::shared_ptr<const http::Client> client = deps.client;
  if (!client) {
    auto built = http::Client::build();
    // Without a client nothing could be sent, so the service ends here without reading the queue.
    if (!built.ok()) co_return;
    client = std::make_shared<const http::Client>(std::move(*built));
  }
  const Clock& clock = deps.clock ? *deps.clock : SystemClock::instance();
  asio::any_io_executor executor = deps.executor;
  if (!executor) executor = co_await asio::this_coro::executor;
  // The values follow the order in which ActorState declares its fields. GiftLog gets a plain
  // pointer to the lost counter; deps lives in this coroutine's frame and keeps it alive until the
  // loop has finished.
  auto state = std::unique_ptr<ActorState>(new ActorState{clock,
                                                          std::move(client),
                                                          deps.print,
                                                          std::move(executor),
                                                          std::nullopt,
                                                          {},
                                                          0,
                                                          GiftLog(deps.print, deps.lost.get())});
  // Built before it is awaited (see the GCC 12 note in core/actor.hpp).
  auto loop = CollectorLogActor::run(CollectorLogLoop(std::move(state), std::move(deps.queued)), std::move(queue));
  co_await std::move(loop);
}

}  // namespace zelto::app
