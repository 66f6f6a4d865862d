// The connection's background loops: waiting for the host to go live, the
// room probe beside a running session, the automatic reconnect series and
// the one-shot retry.
#include "live/live_ws_internal.hpp"

#include "core/log/log.hpp"
#include "live_collector/tiktok_room.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zelto::app {

using namespace std::chrono_literals;
using collector::RoomLiveStatus;

namespace {

// The stored access token, when one was handed out, replaces the copy's.
boost::asio::awaitable<void> refresh_authorization(const LiveWsService& svc, ConnectParams& params) {
  // An empty answer means that no token is stored or that the actor has stopped; in both cases the
  // copy keeps the token it came with.
  std::string token = co_await stored_access_token(svc);
  if (!token.empty()) params.authorization = std::move(token);
}

// Stores and publishes a status of a loop's connection while it is current;
// false when superseded.
boost::asio::awaitable<bool> publish(const LiveWsService& svc, std::uint64_t generation, std::string status,
                                     std::string host, std::optional<std::string> detail, bool store_detail,
                                     bool collector, bool reset_reconnect_attempts = false) {
  LiveWsMessage::Publish message;
  message.status = std::move(status);
  message.host = std::move(host);
  message.detail = std::move(detail);
  message.store_detail = store_detail;
  message.collector = collector;
  message.reset_reconnect_attempts = reset_reconnect_attempts;
  auto op = ask_live_ws<bool>(svc, generation, std::move(message));
  auto current = co_await std::move(op);
  // No answer counts as superseded, so a loop that gets false here must end without touching the
  // status again.
  co_return current.value_or(false);
}

// Adds `change` to the reconnect attempts while the generation is current;
// the count before the change, or none when superseded.
boost::asio::awaitable<std::optional<std::uint64_t>> count_reconnect_attempt(const LiveWsService& svc,
                                                                             std::uint64_t generation, int change) {
  // The count lives in the actor, and the generation stamp keeps an outdated loop from changing
  // it. A change of 0 is a plain read, and -1 takes an attempt back.
  auto op = ask_live_ws<std::uint64_t>(svc, generation, LiveWsMessage::ReconnectAttempts{change, {}});
  auto before = co_await std::move(op);
  co_return before;
}

}  // namespace

// ---------------------------------------------------------------------------
// Waiting for live

namespace {

// An authorization failure ends the wait as "error".
boost::asio::awaitable<void> fail_waiting_for_auth(const LiveWsServicePtr& svc, const std::string& host,
                                                   std::uint64_t generation, const std::string& error) {
  auto op = publish(*svc, generation, "error", host, error, false, true);
  (void)co_await std::move(op);
}

}  // namespace

// Each round publishes the waiting status if its text changed, sleeps, refreshes the token and
// checks the host. Offline and unknown answers start another round, an authorization failure ends
// the wait, and a live answer leads to a connection attempt. `undetermined_since` marks the start
// of an unbroken run of unknown answers; the caller may pass one that is already running.
boost::asio::awaitable<void> wait_for_live(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                           std::uint64_t generation,
                                           std::optional<SteadyClock::time_point> undetermined_since) {
  const Clock& clock = svc->clock();
  std::string last_detail;
  while (true) {
    // Until a run of unknown answers is 180 s old the wait still reads as offline. If the first
    // unknown answer comes at 20 s, the detail changes in the first round that starts at 200 s or
    // later.
    const bool long_unknown = undetermined_since && clock.steady_now() - *undetermined_since >= 180s;
    const std::string detail = long_unknown ? "waiting-for-live: status-unknown" : "waiting-for-live: offline";
    // `last_detail` starts empty, so the first round publishes; later rounds stay quiet until the
    // text changes.
    if (detail != last_detail) {
      auto op = publish(*svc, generation, "connecting", host, detail, true, false);
      if (!co_await std::move(op)) co_return;
      last_detail = detail;
    }
    co_await clock.sleep_for(20s);
    {
      // This request carries the generation, unlike `stored_access_token`, so it doubles as the
      // check that the wait is still current after the sleep: no answer ends the loop before any
      // network call.
      auto op = ask_live_ws<std::string>(*svc, generation, LiveWsMessage::AccessToken{});
      auto stored = co_await std::move(op);
      if (!stored) co_return;
      // Written to `params` itself, so that the check, the connection attempt and later rounds use
      // the newest token.
      if (!stored->empty()) params.authorization = *stored;
    }
    std::string token = trimmed(params.authorization);
    std::string base = trimmed(params.serverBaseUrl);
    AnchorLiveCheck check = co_await check_anchor_live(svc, host, token, base, params);
    switch (check.kind) {
      case AnchorLiveCheck::Kind::Offline:
        // A definite answer ends the run of unknown ones, so the 180 s start afresh with the next
        // unknown answer.
        undetermined_since.reset();
        (void)svc->post(LiveWsMessage{generation, LiveWsMessage::WaitingOffline{}});
        continue;
      case AnchorLiveCheck::Kind::StatusUnknown:
        // Only the first unknown answer sets the time; setting it each round would keep the 180 s
        // from ever being reached.
        if (!undetermined_since) undetermined_since = clock.steady_now();
        continue;
      case AnchorLiveCheck::Kind::AuthFailed: co_await fail_waiting_for_auth(svc, host, generation, check.error); co_return;
      // This leaves only the switch; the connection attempt follows below it.
      case AnchorLiveCheck::Kind::Live: break;
    }
    live_ws_stderr(fmt::format("[LiveWs] 等待开播:主播已开播(roomId={}),开始连接", check.room_id));
    // The room id goes into a copy, so a failed attempt does not carry it into the next round's
    // check.
    ConnectParams attempt = params;
    attempt.roomId = check.room_id;
    auto op = connect_live_ws(svc, std::move(attempt), generation, false, true);
    auto connected = co_await std::move(op);
    if (connected.ok()) co_return;
    if (is_unauthorized_error(connected.error())) {
      co_await fail_waiting_for_auth(svc, host, generation, connected.error());
      co_return;
    }
    // An attempt also fails when a newer connection took over. That case ends here, before the
    // warning and without another round.
    if (!co_await generation_current(*svc, generation)) co_return;
    ZLOG_WARN(kLiveWsLogTarget, fmt::format("[LiveWs] 等待开播:建连失败,继续等待(host={}):{}", host, connected.error()));
    // Forgetting the last text makes the next round publish the waiting status again, even when
    // the detail is the same as before the attempt.
    last_detail.clear();
  }
}

// ---------------------------------------------------------------------------
// Room probe

namespace {

// `none` lets the session run on. Each other value closes it once a second probe has confirmed it.
enum class Verdict { none, room_changed, stale_candidate, stream_ended };

using ProbeResult = std::pair<std::string, RoomLiveStatus>;

// Compares the probed room id with the connected one. With "100" connected, a live "200" is
// `room_changed`, a live "100" is `stale_candidate` and an offline "100" is `stream_ended`. An
// offline "200" says nothing about the room in use and gives `none`, and so does a paused "100".
Verdict verdict_of(const ProbeResult& result, const std::string& current_room) {
  const bool changed = result.first != current_room;
  switch (result.second) {
    case RoomLiveStatus::Live: return changed ? Verdict::room_changed : Verdict::stale_candidate;
    case RoomLiveStatus::LivePaused: return changed ? Verdict::room_changed : Verdict::none;
    case RoomLiveStatus::Offline: return changed ? Verdict::none : Verdict::stream_ended;
    case RoomLiveStatus::Preparing:
    case RoomLiveStatus::NotFound: return Verdict::none;
  }
  return Verdict::none;
}

// The silence needed before a live room counts as a dead connection doubles with each confirmed
// case: 180 s, 360 s, 720 s, then 900 s, the cap on 1440 s. Limiting the shift to 3 keeps it in
// range for any count.
std::uint64_t stale_threshold_ms(std::uint32_t stale_count) {
  const std::uint64_t shifted = std::uint64_t{180000} << std::min<std::uint32_t>(stale_count, 3);
  return std::min<std::uint64_t>(shifted, 900000);
}

std::string describe(const ProbeResult& result) {
  return fmt::format("(\"{}\", {})", result.first, collector::room_live_status_name(result.second));
}

// The session may store a newer time between the two reads. The comparison then gives 0, where the
// unsigned subtraction would wrap round to an enormous silence.
std::uint64_t silence_ms(LiveWsService& svc) {
  const std::uint64_t now = svc.monotonic_ms();
  const std::uint64_t last = svc.last_live_message_at().load(std::memory_order_relaxed);
  return now > last ? now - last : 0;
}

}  // namespace

// TikTok rooms are looked up directly, Douyin rooms through the product server, and without a
// server address there is no result. `state` is a reference held across suspensions, so the caller
// has to keep it alive until the probe has finished.
boost::asio::awaitable<std::optional<ProbeResult>> probe_room_once(LiveWsServicePtr svc, const ProbeState& state) {
  std::optional<ProbeResult> result;
  std::optional<std::string> api = state.proxy ? state.proxy->api_proxy_url : std::nullopt;
  if (!state.douyin) {
    std::string host = state.host;
    result = co_await collector::fetch_tiktok_room_status(host, api, svc->settings().collector);
  } else if (!state.server_base_url.empty()) {
    std::string token = co_await stored_access_token(*svc);
    if (token.empty()) token = state.authorization;
    std::string base = state.server_base_url;
    std::string host = state.host;
    std::string platform = state.platform;
    std::string device_id = svc->device_id();
    auto data = co_await collector::fetch_live_user_data(base, host, platform, token, device_id, api,
                                                         svc->settings().collector);
    // The server's flag only tells live from not live. Not live becomes `NotFound`, which
    // `verdict_of` maps to `none`, so a Douyin probe can find a changed or stale room but never
    // ends the stream.
    if (data.ok()) result = ProbeResult(data->first, data->second ? RoomLiveStatus::Live : RoomLiveStatus::NotFound);
  }
  // An empty room id would differ from the connected one and look like a room change, so it counts
  // as a failed probe.
  if (result && result->first.empty()) result.reset();
  co_return result;
}

// Probes the room at intervals while the session runs. A suspicious result has to be repeated 45 s
// later before anything happens. The probe does not reconnect by itself: it sends one `Closed`
// event with the cause into the session's event channel and ends.
boost::asio::awaitable<void> probe_live_room(LiveWsServicePtr svc, ProbeState state) {
  const Clock& clock = svc->clock();
  const Duration interval = state.douyin ? Duration(600s) : Duration(180s);
  while (true) {
    // Every `continue` below comes back to this sleep, so a failed or doubtful round costs a whole
    // interval.
    co_await clock.sleep_for(interval);
    std::uint32_t stale_count = 0;
    {
      // False asks for the count without raising it. No answer means that the connection was
      // superseded, which ends the probe.
      auto op = ask_live_ws<std::uint32_t>(*svc, state.generation, LiveWsMessage::RoomProbes{false, {}});
      auto count = co_await std::move(op);
      if (!count) co_return;
      stale_count = *count;
    }
    auto first = co_await probe_room_once(svc, state);
    if (!first) {
      live_ws_stderr(fmt::format("[LiveWs] 房间探测:本轮解析失败或无有效 roomId,跳过(host={})", state.host));
      continue;
    }
    Verdict verdict = verdict_of(*first, state.room_id);
    const std::uint64_t threshold = stale_threshold_ms(stale_count);
    // A live answer for the connected room is the normal case. It is suspicious only when this
    // connection has been silent for the whole threshold, for example 360 s after one earlier
    // stale case.
    if (verdict == Verdict::stale_candidate && silence_ms(*svc) < threshold) verdict = Verdict::none;
    if (verdict == Verdict::none) continue;

    co_await clock.sleep_for(45s);
    auto second = co_await probe_room_once(svc, state);
    if (!second) {
      live_ws_stderr("[LiveWs] 房间探测:复探失败,本轮不判定(宁可多等一个周期)");
      continue;
    }
    // The room ids are compared as well as the verdicts: a live "200" followed by a live "300" is
    // `room_changed` twice, but names no single room to move to.
    if (verdict_of(*second, state.room_id) != verdict || second->first != first->first) {
      live_ws_stderr(
          fmt::format("[LiveWs] 房间探测:两次结果不一致({} → {}),按抖动丢弃", describe(*first), describe(*second)));
      continue;
    }
    if (verdict == Verdict::stale_candidate) {
      // A message that arrived during the 45 s shows that the connection works, so the silence is
      // measured again against the same threshold.
      if (silence_ms(*svc) < threshold) {
        live_ws_stderr("[LiveWs] 房间探测:复探期间恢复收到业务消息,按误报丢弃");
        continue;
      }
      std::uint32_t n = 0;
      {
        // True raises the count. It has to be kept by the actor, since this coroutine ends with
        // the event below and the next probe needs the higher threshold.
        auto op = ask_live_ws<std::uint32_t>(*svc, state.generation, LiveWsMessage::RoomProbes{true, {}});
        auto count = co_await std::move(op);
        if (!count) co_return;
        n = *count;
      }
      live_ws_stderr(fmt::format("[LiveWs] 房间探测:第 {} 次连接失效重解析,下一轮静默门槛提高到 {}s", n,
                                 stale_threshold_ms(n) / 1000));
    }

    // With the channel closed, the session no longer takes events and there is nothing left to
    // end.
    if (state.events.is_closed()) co_return;
    collector::CollectorEvent closed;
    switch (verdict) {
      case Verdict::room_changed:
        live_ws_stderr(fmt::format("[LiveWs] 房间探测:直播间已变更({} → {},两次一致且在播),断开旧房间并重连",
                                   state.room_id, first->first));
        closed = collector::Closed{
            fmt::format("room-changed: 直播间已变更({} → {}),正在重连到新直播间", state.room_id, first->first),
            collector::SwitchedRoom{first->first}};
        break;
      case Verdict::stream_ended:
        live_ws_stderr(
            fmt::format("[LiveWs] 房间探测:平台明确回报已下播(roomId={},两次一致),结束采集", state.room_id));
        closed = collector::Closed{"Live ended (stream-ended): 平台回报主播已下播", collector::StreamEnded{}};
        break;
      // Only `stale_candidate` gets here, because `none` has already gone back to the sleep.
      default:
        live_ws_stderr(fmt::format("[LiveWs] 房间探测:房间仍在播(roomId={})但本连接长时间零消息,重连并重新解析房号",
                                   state.room_id));
        closed = collector::Closed{"connection-stale: 房间仍在播但采集长时间无消息,正在重新解析并重连",
                                   collector::ConnectionStale{}};
        break;
    }
    (void)co_await state.events.async_send(std::move(closed));
    co_return;
  }
}

// ---------------------------------------------------------------------------
// Reconnect and retry

boost::asio::awaitable<void> auto_reconnect_live_ws(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                                    std::uint64_t generation, std::string reason) {
  // One series of attempts, each made of a status, a delay, a count and a connection attempt. The
  // number of attempts is read from the actor each time, so a series started later goes on from
  // the stored count unless that was reset in between.
  constexpr std::uint64_t kMaxAttempts = 10;
  const Clock& clock = svc->clock();
  while (true) {
    auto read = count_reconnect_attempt(*svc, generation, 0);
    const std::optional<std::uint64_t> attempts = co_await std::move(read);
    // This also ends the series when the previous attempt failed because a newer connection took
    // over.
    if (!attempts) co_return;
    const std::uint64_t n = *attempts;
    // The count starts at 0, so 0 to 9 allow attempts 1 to 10, and 10 gives up.
    if (n > 9) {
      live_ws_stderr(fmt::format("[LiveWs] 自动重连已达最大次数 {},停止重连(reason={})", kMaxAttempts, reason));
      // The last argument resets the count along with the final status, so that a later series
      // starts again from the first attempt.
      auto op = publish(*svc, generation, "disconnected", host, std::string("ws-stale: live collection disconnected"),
                        false, true, true);
      (void)co_await std::move(op);
      co_return;
    }
    // The delays are 500, 1000, 2000 and 4000 ms, then 8000 ms from the fifth attempt on. The
    // check above keeps the shift at 9 or less, far from overflow.
    const std::uint64_t delay_ms = std::min<std::uint64_t>(std::uint64_t{500} << n, 8000);
    std::string detail = fmt::format("Reconnecting (attempt {}/{}) reason={}", n + 1, kMaxAttempts, reason);
    {
      // Stored as published, so that the status query agrees with the user interface.
      auto op = publish(*svc, generation, "reconnecting", host, detail, true, true);
      if (!co_await std::move(op)) co_return;
    }
    co_await clock.sleep_for(std::chrono::milliseconds(delay_ms));
    {
      // Counted after the delay and before connecting. The test is for the presence of an answer,
      // not its value: a count of 0 before the first attempt is still an answer, while none means
      // superseded during the delay.
      auto op = count_reconnect_attempt(*svc, generation, 1);
      if (!(co_await std::move(op))) co_return;
    }
    live_ws_stderr(fmt::format("[LiveWs] 采集断线自动重连:第 {}/{} 次(延迟 {}ms,reason={})", n + 1, kMaxAttempts,
                               delay_ms, reason));
    // Each attempt takes a fresh copy and the newest token, since `params` must survive the move
    // for the next attempt.
    ConnectParams attempt = params;
    co_await refresh_authorization(*svc, attempt);
    auto op = connect_live_ws(svc, std::move(attempt), generation, true, false);
    auto connected = co_await std::move(op);
    if (connected.ok()) {
      live_ws_stderr("[LiveWs] 自动重连成功:roomId=" + *connected);
      co_return;
    }
    const std::string message = fmt::format("自动重连失败(第 {} 次): {}", n + 1, connected.error());
    live_ws_stderr("[LiveWs] " + message);
    // A 401 gives the attempt back and waits 5 s more, leaving time for a new token to be stored.
    // With a count of 2 it goes to 3 and back to 2, so the next pass again shows attempt 3 with
    // its 2000 ms delay.
    if (message.find("HTTP 401") != std::string::npos) {
      auto undo = count_reconnect_attempt(*svc, generation, -1);
      if (!(co_await std::move(undo))) co_return;
      co_await clock.sleep_for(5s);
      continue;
    }
    // A 403 ends the series at once. Other errors fall through to the next pass, with the count
    // raised and the delay longer.
    if (message.find("HTTP 403") != std::string::npos) {
      live_ws_stderr("[LiveWs] 订阅/权限校验失败,停止自动重连");
      // Stored as published, and only while this connection is current.
      auto stop = publish(*svc, generation, "disconnected", host, message, false, true);
      (void)co_await std::move(stop);
      co_return;
    }
  }
}

// Waits a second, then tries to connect once with the newest token. A failure is published as
// "disconnected" and starts no further attempt.
boost::asio::awaitable<void> retry_live_ws_once(LiveWsServicePtr svc, ConnectParams params, std::string host,
                                                std::uint64_t generation) {
  co_await svc->clock().sleep_for(1s);
  // Checked after the sleep, so that a stop or a newer connection during that second prevents the
  // attempt.
  if (!co_await generation_current(*svc, generation)) co_return;
  ConnectParams attempt = params;
  co_await refresh_authorization(*svc, attempt);
  auto op = connect_live_ws(svc, std::move(attempt), generation, false, false);
  auto connected = co_await std::move(op);
  if (connected.ok()) co_return;
  // Compared and written in one step: a newer connection is never overwritten.
  auto failed = publish(*svc, generation, "disconnected", host, connected.error(), false, true);
  (void)co_await std::move(failed);
}

}  // namespace zelto::app
