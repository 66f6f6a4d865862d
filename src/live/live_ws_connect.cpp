// The connection start flow, the room lookups it makes and the task starters.
#include "live/live_ws_service.hpp"

#include "live/live_ws_internal.hpp"

#include "app_context/app.hpp"
#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"
#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "live_collector/tiktok_room.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace zelto::app {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::RoomLiveStatus;

namespace {

// Gives nothing both when there is no proxy and when the proxy has no API address.
std::optional<std::string> api_proxy_of(const std::optional<collector::ProxySettings>& proxy) {
  return proxy ? proxy->api_proxy_url : std::nullopt;
}

// Joins form-encoded pairs to an address that may already have a query: "/a" with roomId 7 and
// hostName x becomes "/a?roomId=7&hostName=x", while "/a?b=1" gets '&' before both pairs.
std::string append_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  bool has_query = url.find('?') != std::string::npos;
  for (const auto& [key, value] : pairs) {
    url += has_query ? '&' : '?';
    has_query = true;
    url += http::form_encode(key);
    url += '=';
    url += http::form_encode(value);
  }
  return url;
}

// The push channel's address from "/api/live-client/liveConnectionData".
boost::asio::awaitable<Result<collector::LiveConnectionData>> fetch_connection_data(
    LiveWsServicePtr svc, std::string base, std::string room_id, std::string host, std::string platform,
    std::string token, std::string device_id, std::optional<std::string> api_proxy) {
  std::string url = base + "/api/live-client/liveConnectionData";
  // Checked before the query is added, so a malformed base address ends here and no request is
  // built from it.
  if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed) co_return fail(parsed.error().message());
  // The platform is left out when empty, not sent as an empty value.
  url = platform.empty() ? append_query(std::move(url), {{"roomId", room_id}, {"hostName", host}})
                         : append_query(std::move(url), {{"roomId", room_id}, {"hostName", host}, {"platform", platform}});
  const collector::CollectorContext& ctx = svc->settings().collector;
  auto built = collector::build_product_request(api_proxy, "GET", std::move(url), token, device_id, ctx);
  if (!built.ok()) co_return fail(built.error());
  built->request.timeout = 40s;
  auto response = co_await built->client.send(std::move(built->request), *ctx.clock);
  if (!response.ok()) co_return fail("请求 liveConnectionData 失败: " + response.error());
  const unsigned code = response->status;
  const bool status_ok = code >= 200 && code <= 299;
  const std::string status_text = "HTTP " + std::to_string(code) + " " + std::string(http::reason_phrase(code));
  Json body;
  std::string parse_error;
  try {
    body = Json::parse(response->body);
  } catch (const Json::exception& e) {
    parse_error = e.what();
  }
  // An error page that is not JSON still names its status, so that a refused
  // token is seen as one.
  if (!parse_error.empty())
    co_return fail("解析 liveConnectionData 响应失败: " + (status_ok ? parse_error : status_text + ": " + parse_error));
  // The status has to stay in this text: `run_start_flow` passes the error to
  // `notify_auth_unauthorized`, which gets nothing else to recognise a refused token by.
  if (!status_ok) co_return fail("liveConnectionData " + status_text + ": " + body.dump());
  auto data = collector::parse_connection_info(body);
  if (!data.ok()) co_return fail(data.error());
  // A good answer without a push address is taken as a host who is not live. Turning it into a
  // failure lets callers rely on a non-empty address.
  if (data->websocket_url.empty()) co_return fail("主播当前未开播或直播已结束 (anchor not live)");
  co_return std::move(*data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Room lookups

boost::asio::awaitable<std::optional<std::pair<std::string, RoomLiveStatus>>> fetch_room_info_for_session(
    LiveWsServicePtr svc, std::string host_name, std::optional<collector::ProxySettings> proxy) {
  const Clock& clock = svc->clock();
  // Asked without a generation, because the cooldown belongs to the service and not to one
  // connection. If no answer comes, the lookup goes ahead as if there were no cooldown.
  auto read = ask_live_ws<std::optional<SteadyClock::time_point>>(*svc, std::nullopt, LiveWsMessage::ReadCooldown{});
  std::optional<SteadyClock::time_point> since = (co_await std::move(read)).value_or(std::nullopt);
  if (since) {
    const auto now = clock.steady_now();
    // A reading earlier than the stored time counts as still cooling down. A slow failure 59 s ago
    // skips the lookup, one 60 s ago does not. The caller gets nothing and turns to the server
    // instead.
    if (now < *since || now - *since < 60s) co_return std::nullopt;
  }
  const auto start = clock.steady_now();
  std::optional<std::string> api = api_proxy_of(proxy);
  auto result = co_await collector::fetch_tiktok_room_status(host_name, api, svc->settings().collector);
  const auto elapsed = clock.steady_now() - start;
  std::optional<SteadyClock::time_point> next;
  // Only a lookup that both failed and took 10 s or more starts a cooldown. After a quick failure
  // or a success `next` stays empty, and posting it lifts any earlier cooldown.
  if (!result && elapsed >= 10s) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    ZLOG_WARN(kLiveWsLogTarget,
              fmt::format("[LiveWs] room-api {}ms 没拿到结果,{}s 内建连前探测先跳过它、直接问服务端代理(host={})", ms, 60,
                          host_name));
    // Read again after the lookup, so the 60 seconds run from its end and not from its start.
    next = clock.steady_now();
  }
  (void)svc->post(LiveWsMessage{std::nullopt, LiveWsMessage::SetCooldown{next}});
  co_return result;
}

// Asks the room API first and the server second. Only the room API can report a host as offline;
// when the server does not see the host live, the result is merely an unknown status. A caller
// therefore has to treat unknown as "keep waiting" and not as an error.
boost::asio::awaitable<AnchorLiveCheck> check_anchor_live(LiveWsServicePtr svc, std::string host_name,
                                                          std::string authorization, std::string server_base_url,
                                                          ConnectParams params) {
  auto proxy = proxy_settings_from_params(params);
  auto room = co_await fetch_room_info_for_session(svc, host_name, proxy);
  if (room) {
    switch (room->second) {
      case RoomLiveStatus::Live:
      case RoomLiveStatus::LivePaused:
      case RoomLiveStatus::Preparing: co_return AnchorLiveCheck{AnchorLiveCheck::Kind::Live, room->first, {}};
      case RoomLiveStatus::Offline: co_return AnchorLiveCheck{AnchorLiveCheck::Kind::Offline, {}, {}};
      // Leaves the switch, not the function, so the server is asked as well.
      case RoomLiveStatus::NotFound: break;
    }
  }
  std::string device_id = svc->device_id();
  std::optional<std::string> api = api_proxy_of(proxy);
  auto data = co_await collector::fetch_live_user_data(server_base_url, host_name, params.platform, authorization,
                                                       device_id, api, svc->settings().collector);
  if (!data.ok()) {
    // The refused token is recognised by this text alone. If the wording of the error changed, the
    // check would report an unknown status, and the start flow would wait for the host instead of
    // failing.
    if (data.error().find("HTTP 403") != std::string::npos)
      co_return AnchorLiveCheck{AnchorLiveCheck::Kind::AuthFailed, {}, data.error()};
    co_return AnchorLiveCheck{AnchorLiveCheck::Kind::StatusUnknown, {}, {}};
  }
  if (data->second) co_return AnchorLiveCheck{AnchorLiveCheck::Kind::Live, data->first, {}};
  co_return AnchorLiveCheck{AnchorLiveCheck::Kind::StatusUnknown, {}, {}};
}

// Finds the room id ahead of a connect, through the room API with its cooldown and then through
// the server. It takes no generation and registers no task, so it does not affect the running
// connection.
boost::asio::awaitable<Result<std::pair<std::string, bool>>> preresolve_room_id(
    LiveWsServicePtr svc, std::string host_name, std::string authorization, std::string server_base_url,
    std::string platform, std::optional<collector::ProxySettings> proxy) {
  const Clock& clock = svc->clock();
  const auto start = clock.steady_now();
  auto room = co_await fetch_room_info_for_session(svc, host_name, proxy);
  if (room) co_return std::pair<std::string, bool>(room->first, room->second != RoomLiveStatus::Offline);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  std::string base = trimmed(server_base_url);
  // The server address is needed only for the second lookup, so a missing one does no harm when
  // the room API has answered.
  if (base.empty()) co_return fail("Missing serverBaseUrl");
  std::string device_id = svc->device_id();
  std::optional<std::string> api = api_proxy_of(proxy);
  auto data = co_await collector::fetch_live_user_data(base, host_name, platform, authorization, device_id, api,
                                                       svc->settings().collector);
  if (!data.ok()) {
    ZLOG_WARN(kLiveWsLogTarget,
              fmt::format("[LiveWs] 预解析:直连 room-api 未拿到 roomId(耗时 {}ms),zelto-server 代理也失败(host={}):{}",
                          elapsed_ms, host_name, data.error()));
    co_return fail(data.error());
  }
  co_return std::move(*data);
}

// ---------------------------------------------------------------------------
// The start flow

namespace {

// Takes a connect from its parameters to a task registered with the actor. The direct line checks
// that the host is live, finds the room, fetches the push address and registers the session; the
// browser line branches off once the start record is filled. The result is the room id on the
// direct line and an empty text when a wait or a browser session was started. A newer connect can
// take over at any suspension, hence the generation checks along the way.
boost::asio::awaitable<Result<std::string>> run_start_flow(LiveWsServicePtr svc, ConnectParams params,
                                                           std::uint64_t generation, bool reconnect_attempt,
                                                           bool from_waiting) {
  const std::string host = strip_handle_prefix(params.hostName);
  const std::string base = trimmed(params.serverBaseUrl);
  const std::string token = trimmed(params.authorization);
  const auto proxies = proxy_settings_from_params(params);
  const bool browser = is_browser_collect_line(params);
  const bool douyin = is_douyin_platform(params.platform);

  const std::string start_status = reconnect_attempt ? "reconnecting" : "connecting";
  (void)svc->post(LiveWsMessage{std::nullopt, LiveWsMessage::StartStatus{start_status, host}});

  // Pre-check: is the host live at all?
  const bool room_given = params.roomId && !trimmed(*params.roomId).empty();
  // The check is skipped when a room id is given, on a reconnect, on the browser line and for
  // Douyin; those go straight on to the start record.
  if (!browser && !room_given && !reconnect_attempt && !douyin) {
    AnchorLiveCheck check = co_await check_anchor_live(svc, host, token, base, params);
    // The lookups may have taken long. Without this test a superseded connect would go on to
    // report its own error or ask for a wait.
    if (!co_await generation_current(*svc, generation)) co_return fail(std::string(kConnectionReplaced));
    switch (check.kind) {
      case AnchorLiveCheck::Kind::AuthFailed: co_return fail(check.error);
      case AnchorLiveCheck::Kind::Offline:
      case AnchorLiveCheck::Kind::StatusUnknown: {
        // From here the wait is the connection's task and this flow is over. Its success carries
        // an empty room id, which must not be read as "connected".
        auto op = spawn_wait_for_live(svc, std::move(params), host, generation, check.kind);
        auto waiting = co_await std::move(op);
        co_return waiting;
      }
      case AnchorLiveCheck::Kind::Live: params.roomId = check.room_id; break;
    }
  }

  std::string device_name;
  // The hook may block, so it runs on the blocking pool and not on the coroutine's executor.
  // Without a hook the name stays empty.
  if (auto name_fn = svc->hooks().device_name) {
    auto pool = svc->app().runtime().blocking_executor();
    device_name = co_await run_blocking(std::move(pool), std::move(name_fn));
  }
  CollectorConnectionStart record;
  record.server_base_url = base;
  record.access_token = token;
  record.device_id = svc->device_id();
  record.device_name = std::move(device_name);
  record.app_version = svc->settings().app_version;
  record.host_name = host;
  record.tiktok_unique_id = params.tiktokUniqueId.value_or("");
  record.room_id = params.roomId.value_or("");
  record.trigger = reconnect_attempt ? "AUTO_RECONNECT" : "MANUAL";
  record.line = browser ? "browser" : "direct";
  record.use_proxy = params.useProxy == true;

  const auto& log = svc->hooks().collector_log;
  if (browser) {
    if (log) log->post_disconnect("SWITCHED_ROOM", "Switched to new collector connection");
    // Stamped now because the record travels with the session and is posted only at its first
    // `Connected` or `Closed`, which may be much later.
    record.started_at_ms = svc->clock().now_ms();
    auto op = spawn_browser_line_session(svc, std::move(params), generation, reconnect_attempt, host,
                                         std::move(record));
    auto started = co_await std::move(op);
    co_return started;
  }

  // Ties the later log entries of this attempt to its start record. It is empty without a log,
  // which is why each use tests `log` first.
  const std::string cid = log ? log->log_connection_start(record) : std::string();
  // Writes to the log only; the caller still has to return the failure itself.
  auto connect_failure = [&](std::string_view stage, const std::string& text) {
    if (log) log->log_connect_failure(cid, stage, text, "CONNECT_FAILED");
  };

  // The room id: given, found by the pre-check, or looked up now.
  const std::string device_id = svc->device_id();
  const std::optional<std::string> api = api_proxy_of(proxies);
  const collector::CollectorContext& ctx = svc->settings().collector;
  std::string room_id = params.roomId ? trimmed(*params.roomId) : std::string();
  // A Douyin room is resolved through the server alone. A TikTok room is asked of the room API
  // first, and the server is the fallback.
  if (room_id.empty() && douyin) {
    auto data = co_await collector::fetch_live_user_data(base, host, params.platform, token, device_id, api, ctx);
    if (!data.ok()) {
      connect_failure("RESOLVE_ROOM_INFO", data.error());
      co_return fail("解析抖音 roomId 失败: " + data.error());
    }
    room_id = data->first;
  } else if (room_id.empty()) {
    // Calls the lookup directly and not through `fetch_room_info_for_session`, so a running
    // cooldown does not skip it and a slow failure does not start one.
    auto room = co_await collector::fetch_tiktok_room_status(host, api, ctx);
    if (room) {
      room_id = room->first;
    } else {
      auto data = co_await collector::fetch_live_user_data(base, host, params.platform, token, device_id, api, ctx);
      if (!data.ok()) {
        connect_failure("RESOLVE_ROOM_INFO", data.error());
        co_return fail("解析 roomId 失败: " + data.error());
      }
      room_id = data->first;
    }
  }
  if (log) log->log_room_resolved(cid, room_id);

  auto connection = co_await fetch_connection_data(svc, base, room_id, host, params.platform, token, device_id, api);
  if (!connection.ok()) {
    // Gets the bare error, before the prefix for the user is added, and gets it for any failure of
    // this request, not just a refused token.
    notify_auth_unauthorized(*svc, connection.error());
    connect_failure("FETCH_WS_LINK", connection.error());
    co_return fail("获取 liveConnectionData 失败: " + connection.error());
  }
  // The room named by the server wins over the one looked up. As the two can differ, the room is
  // logged a second time.
  std::string final_room = connection->room_id.empty() ? room_id : connection->room_id;
  if (log) log->log_room_resolved(cid, final_room);

  // Saves putting a session together for a connect that was already superseded. It does not
  // replace the check in the actor, since a takeover can still come between here and the
  // registration below.
  if (!co_await generation_current(*svc, generation)) co_return fail(std::string(kConnectionReplaced));
  DirectSessionStart start;
  start.params = params;
  start.host = host;
  start.connection = std::move(*connection);
  start.room_id = final_room;
  start.proxy = proxies;
  start.douyin = douyin;
  start.generation = generation;
  start.reconnect_attempt = reconnect_attempt;
  start.from_waiting = from_waiting;
  LiveWsMessage::StartTask task;
  // Running the starter moves `start` out of it, so it is good for one call. The actor makes that
  // call in `start_task`.
  task.start = [svc, start = std::move(start)]() mutable { return start_direct_line_session(svc, std::move(start)); };
  task.host = host;
  task.room = final_room;
  // The generation goes with the task, so the actor tests it and starts the session in one step,
  // with no gap in which another connect could slip in.
  auto op = ask_live_ws<bool>(*svc, generation, std::move(task));
  auto registered = co_await std::move(op);
  // A superseded message is dropped without an answer, and the missing answer is reported as a
  // takeover.
  if (!registered.value_or(false)) co_return fail(std::string(kConnectionReplaced));
  co_return final_room;
}

}  // namespace

// Runs the start flow and corrects its error text. Only failures need the second look at the
// generation: a success means that the actor has already accepted a task under it.
boost::asio::awaitable<Result<std::string>> start_live_ws_connection(LiveWsServicePtr svc, ConnectParams params,
                                                                     std::uint64_t generation, bool reconnect_attempt,
                                                                     bool from_waiting) {
  auto result = co_await run_start_flow(svc, std::move(params), generation, reconnect_attempt, from_waiting);
  // A lookup that failed after a newer connect or a stop took over reports
  // the takeover, not its own failure.
  if (!result.ok() && !co_await generation_current(*svc, generation)) co_return fail(std::string(kConnectionReplaced));
  co_return result;
}

// Passes its arguments straight through and returns the same result, including the takeover error.
boost::asio::awaitable<Result<std::string>> connect_live_ws(LiveWsServicePtr svc, ConnectParams params,
                                                            std::uint64_t generation, bool reconnect_attempt,
                                                            bool from_waiting) {
  auto result = co_await start_live_ws_connection(std::move(svc), std::move(params), generation, reconnect_attempt,
                                                  from_waiting);
  co_return result;
}

// ---------------------------------------------------------------------------
// Task starters

namespace {

// Hands a task to the actor and waits until it is registered. Success is an empty text because no
// room id is known at this point. For a superseded generation the starter is never called.
boost::asio::awaitable<Result<std::string>> start_registered(LiveWsServicePtr svc, std::uint64_t generation,
                                                             LiveWsMessage::StartTask task) {
  auto op = ask_live_ws<bool>(*svc, generation, std::move(task));
  auto registered = co_await std::move(op);
  if (!registered.value_or(false)) co_return fail(std::string(kConnectionReplaced));
  co_return std::string();
}

}  // namespace

// Binds the arguments now but spawns nothing until the actor calls the returned function, so a
// rejected start leaves no stray task behind.
std::function<TaskHandle()> wait_for_live_starter(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                                                  std::uint64_t generation, AnchorLiveCheck::Kind outcome) {
  std::optional<SteadyClock::time_point> since;
  // Fixed here, so the time spent in an unknown status counts from this decision and not from the
  // task's first run. For a host known to be offline it stays empty.
  if (outcome == AnchorLiveCheck::Kind::StatusUnknown) since = svc->clock().steady_now();
  return [svc, params = std::move(params), host = std::move(host), generation, since]() {
    return spawn(svc->executor(), wait_for_live(svc, params, host, generation, since), "live ws wait for live");
  };
}

// Built by `closed` when a lost connection is to be made again; the parameters it gets already
// hold the room to use, or none. The reason of the close goes along as text.
std::function<TaskHandle()> auto_reconnect_starter(const LiveWsServicePtr& svc, ConnectParams params,
                                                   std::string host, std::uint64_t generation,
                                                   std::string reason_type) {
  // The lambda is not mutable, so a call leaves its captures whole, unlike the direct session's
  // starter, which gives its data away.
  return [svc, params = std::move(params), host = std::move(host), generation, reason_type = std::move(reason_type)]() {
    return spawn(svc->executor(), auto_reconnect_live_ws(svc, params, host, generation, reason_type),
                 "live ws auto reconnect");
  };
}

// `closed` passes the session's parameters unchanged, so the retry keeps any room id they hold,
// whereas a return to waiting clears it. The count of these retries is kept by `start_task`, not
// here.
std::function<TaskHandle()> retry_once_starter(const LiveWsServicePtr& svc, ConnectParams params, std::string host,
                                               std::uint64_t generation) {
  return [svc, params = std::move(params), host = std::move(host), generation]() {
    return spawn(svc->executor(), retry_live_ws_once(svc, params, host, generation), "live ws retry once");
  };
}

boost::asio::awaitable<Result<std::string>> spawn_wait_for_live(LiveWsServicePtr svc, ConnectParams params,
                                                                std::string host, std::uint64_t generation,
                                                                AnchorLiveCheck::Kind outcome) {
  LiveWsMessage::StartTask task;
  // `host` is copied and not moved, because the task needs it again on the next line.
  task.start = wait_for_live_starter(svc, std::move(params), host, generation, outcome);
  task.host = host;
  // Clears the actor's stored room, so a status query during the wait does not show the previous
  // one.
  task.room = std::string();
  auto op = start_registered(svc, generation, std::move(task));
  auto started = co_await std::move(op);
  co_return started;
}

// Packs a browser session and registers it with the actor. The start record goes into the session
// state unposted, and the actor posts it once the session opens or closes.
boost::asio::awaitable<Result<std::string>> spawn_browser_line_session(LiveWsServicePtr svc, ConnectParams params,
                                                                       std::uint64_t generation,
                                                                       bool reconnect_attempt, std::string host,
                                                                       CollectorConnectionStart deferred) {
  // Has to be filled before `params` is moved into the state below, since it reads the room key,
  // the platform and the proxy from it.
  BrowserCollectParams browser{host, room_tiktok_id_or_host(params), params.platform,
                               proxy_settings_from_params(params)};
  browser.reconnect = reconnect_attempt;
  SessionState state;
  state.svc = svc;
  state.params = std::move(params);
  state.host = host;
  state.generation = generation;
  state.pending_connection_start = std::move(deferred);
  state.reconnect_attempt = reconnect_attempt;
  // Keeps `decide_after_close` from sending a browser session that failed to open back to waiting.
  state.from_waiting = false;
  LiveWsMessage::StartTask task;
  // Nothing, not even the browser window, starts for a stale generation.
  task.start = [svc, state = std::move(state), browser = std::move(browser)]() mutable {
    return start_browser_line_session(svc, std::move(state), std::move(browser));
  };
  task.host = host;
  // The room is not known yet; `Connected` brings it when the session opens.
  task.room = std::string();
  auto op = start_registered(svc, generation, std::move(task));
  auto started = co_await std::move(op);
  co_return started;
}

}  // namespace zelto::app
