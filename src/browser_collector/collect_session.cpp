/*
 * Runs one collection session from opening its window to closing it. The set-up points the shared
 * slot at a new queue, replaces older collector windows and merges the page's reports with
 * one-second ticks into a single input. Session takes these inputs one at a time, so its state
 * needs no lock. Reports choose the socket to follow and move timestamps; ticks compare the
 * timestamps with limits and decide whether to wait, reload or end. Results leave as collector
 * events, and the first step that answers Step::end stops the loop, after which destructors stop
 * the helpers.
 */
#include "browser_collector/collect_session.hpp"

#include "browser_collector/collect_scripts.hpp"
#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "live_collector/message_forwarding.hpp"
#include "live_collector/push_frame.hpp"
#include "shell/app_handle.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <variant>

namespace zelto::app::browser_collect {

namespace {

using namespace std::chrono_literals;
using collector::RoomLiveStatus;
using TimePoint = SteadyClock::time_point;

constexpr const char* kTarget = "zelto_desk::browser_collect";
// The waiting texts also serve as state: tick_waiting posts again only when the text differs from
// the last one.
constexpr const char* kOffline = "waiting-for-live: offline";
constexpr const char* kStatusUnknown = "waiting-for-live: status-unknown";
constexpr const char* kLiveEnded = "Live ended (page detected)";

struct Tick {};
// Makes the end of the bridge queue an ordinary input. The ticker holds a sender of its own, so
// the merged queue would not end by itself.
struct QueueEnded {};
using Input = std::variant<BridgeMessage, Tick, QueueEnded>;

// Paused and preparing rooms count as live. An absent status does not, so a negative answer means
// "offline or unknown"; callers that must tell these apart compare with Offline.
bool live_like(std::optional<RoomLiveStatus> status) {
  return status && (*status == RoomLiveStatus::Live || *status == RoomLiveStatus::LivePaused ||
                    *status == RoomLiveStatus::Preparing);
}

// Whole seconds, rounded down: 19.9 seconds give 19, so a limit of 20 needs the full 20.
std::int64_t seconds_since(TimePoint from, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - from).count();
}

std::string status_text(std::optional<RoomLiveStatus> status) {
  return status ? "Some(" + std::string(collector::room_live_status_name(*status)) + ")" : "None";
}

// The first "room_id" of the socket URL's query.
std::optional<std::string> room_id_of(std::string_view url) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = url.substr(question + 1);
  // Without a '#', find returns npos and substr keeps the whole query.
  query = query.substr(0, query.find('#'));
  // Example: "?aid=1&room_id=73&x=2" skips the pair "aid" and returns "73" from the second pair.
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // A pair without '=' is all key. A bare "room_id" thus gives an empty value, which
    // on_socket_opened turns away.
    auto key = text::percent_decode(pair.substr(0, eq));
    if (key == "room_id")
      return eq == std::string_view::npos ? std::string() : text::percent_decode(pair.substr(eq + 1));
    // Stops after the last pair. Since npos + 1 is 0, going on would take the same query again
    // without end.
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

// The same test as the hook's onHostPage, and `handle_lower` must be lower case already. For
// "anna", "/@Anna/live/" matches, while "/@anna/live2" does not, because a longer path needs a '/'
// after the base.
bool on_host_page(std::string_view path, const std::string& handle_lower) {
  std::string p = text::ascii_lower(text::trim(path));
  while (!p.empty() && p.back() == '/') p.pop_back();
  const std::string base = "/@" + handle_lower + "/live";
  return p == base || p.rfind(base + "/", 0) == 0;
}

// A stale window's label: "browser-collect-" and an unsigned decimal number
// (an optional "+", digits only, no overflow).
std::optional<std::uint64_t> stale_window_session(std::string_view label) {
  if (label.rfind(kWindowPrefix, 0) != 0) return std::nullopt;
  auto rest = label.substr(kWindowPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  // Covers both a bare prefix and a lone "+".
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so the value cannot wrap. The maximum ends in 1615:
    // 1844674407370955161 may take a 5, since (max - 5) / 10 equals it, but not a 6, since (max -
    // 6) / 10 is one less.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The followed connection. A rebuilt connection replaces the socket and page ids; the room id
// stays for the rest of the session.
struct LockedSocket {
  std::string socket_id;
  std::string page_id;
  std::string room_id;
};

// Stops the helper tasks however the session ends.
struct Helpers {
  TaskHandle pump;
  TaskHandle ticker;
  ~Helpers() {
    pump.abort();
    ticker.abort();
  }
};

// Owns its receiver and sender for as long as it runs. A failed send means that nobody takes the
// merged input any more, so it stops without a final QueueEnded.
boost::asio::awaitable<void> pump_bridge(Receiver<BridgeMessage> bridge, Sender<Input> merged) {
  while (auto message = co_await bridge.recv())
    if (!merged.send(Input(std::move(*message)))) co_return;
  (void)merged.send(Input(QueueEnded{}));
}

// The clock is held by reference and must outlive the task. The limits are measured with
// timestamps, not by counting ticks, so a late tick only delays a decision.
boost::asio::awaitable<void> tick_every_second(const Clock& clock, Sender<Input> merged) {
  for (;;) {
    co_await clock.sleep_for(1s);
    if (!merged.send(Input(Tick{}))) co_return;
  }
}

enum class Step { go_on, end };

// The phase is spread over three optionals: waiting_since_ is set while the host is expected to go
// live, locked_ once a socket is chosen, last_frame_ once that socket delivered. Waiting and
// locked exclude each other. The environment and the event sender are held by reference and must
// outlive the session.
class Session {
 public:
  Session(BrowserCollectEnv& env, collector::CollectorEventSender& events, std::string handle, std::uint64_t n,
          bool reconnect, std::shared_ptr<std::atomic<std::size_t>> queued_frames)
      : env_(env),
        clock_(*env.clock),
        events_(events),
        handle_(std::move(handle)),
        handle_lower_(text::ascii_lower(handle_)),
        label_(std::string(kWindowPrefix) + std::to_string(n)),
        page_url_(env.page_origin + "/@" + handle_ + "/live"),
        reconnect_(reconnect),
        queued_frames_(std::move(queued_frames)) {
    phase_started_ = page_loaded_ = last_probe_ = clock_.steady_now();
  }

  // A reference, so that a holder can see later changes; it is valid only as long as the session.
  const bool& alert_shown() const { return alert_shown_; }

  boost::asio::awaitable<Step> handle(Input input) {
    if (std::holds_alternative<QueueEnded>(input)) co_return Step::end;
    if (std::holds_alternative<Tick>(input)) {
      auto op = tick();
      co_return co_await std::move(op);
    }
    auto& message = std::get<BridgeMessage>(input);
    // Only these four come from the page itself. Focus and close reports come from the window and
    // prove nothing about the page having loaded.
    if (std::holds_alternative<Frame>(message) || std::holds_alternative<SocketOpened>(message) ||
        std::holds_alternative<SocketClosed>(message) || std::holds_alternative<PageStateChanged>(message))
      page_alive_ = true;
    if (auto* frame = std::get_if<Frame>(&message)) {
      // Counts down for each frame taken, also for those on_frame ignores. Otherwise the count
      // would creep up to the queue limit and new frames would be dropped.
      --*queued_frames_;
      {
      auto op = on_frame(std::move(*frame));
      co_return co_await std::move(op);
    }
    }
    if (auto* opened = std::get_if<SocketOpened>(&message)) {
      auto op = on_socket_opened(std::move(*opened));
      co_return co_await std::move(op);
    }
    if (auto* closed = std::get_if<SocketClosed>(&message)) {
      on_socket_closed(*closed);
      co_return Step::go_on;
    }
    if (auto* state = std::get_if<PageStateChanged>(&message)) {
      auto op = on_page_state(std::move(*state));
      co_return co_await std::move(op);
    }
    if (std::holds_alternative<WindowBlurred>(message)) {
      if (is_blocking_alert(alert_))
        if (auto window = env_.app->get_window(label_)) (void)window->request_attention(true);
      co_return Step::go_on;
    }
    {
      auto op = close("browser: collector window closed", collector::WsError{});
      co_return co_await std::move(op);
    }
  }

 private:
  TimePoint now() const { return clock_.steady_now(); }
  // Before the first frame, silence is counted from the start of the phase.
  std::int64_t silence(TimePoint at) const { return seconds_since(last_frame_ ? *last_frame_ : phase_started_, at); }

  boost::asio::awaitable<bool> post(collector::CollectorEvent event) {
    auto op = events_.async_send(std::move(event));
    const bool sent = co_await std::move(op);
    co_return sent;
  }
  boost::asio::awaitable<Step> post_connecting(std::string detail) {
    collector::CollectorEvent event = collector::Connecting{std::move(detail)};
    auto op = post(std::move(event));
    const bool sent = co_await std::move(op);
    // An event that cannot be delivered ends the session, as nobody is left to collect for.
    co_return sent ? Step::go_on : Step::end;
  }
  boost::asio::awaitable<Step> close(std::string detail, collector::CollectorCloseReason reason) {
    collector::CollectorEvent closed = collector::Closed{std::move(detail), std::move(reason)};
    auto op = post(std::move(closed));
    (void)co_await std::move(op);
    // Ends whether or not the closing event could be delivered.
    co_return Step::end;
  }
  boost::asio::awaitable<Step> fail_watchdog(std::string detail, collector::CollectorCloseReason reason) {
    ZLOG_WARN(kTarget, fmt::format("[BrowserCollect] 看门狗判定:{}", detail));
    {
      auto op = close(std::move(detail), std::move(reason));
      co_return co_await std::move(op);
    }
  }
  boost::asio::awaitable<std::optional<RoomLiveStatus>> room_status() {
    // Without a callback the status is unknown, not offline.
    if (!env_.room_status) co_return std::nullopt;
    auto op = env_.room_status(handle_);
    auto status = co_await std::move(op);
    co_return status;
  }
  void reload() {
    // Cleared so that the next report proves the reloaded page has opened; tick_waiting and the
    // first-frame limit read it together with page_loaded_.
    page_alive_ = false;
    page_loaded_ = now();
    if (auto window = env_.app->get_window(label_)) (void)window->navigate(page_url_);
  }

  boost::asio::awaitable<Step> on_frame(Frame frame) {
    // Frames that arrive before a lock, or from other sockets of the page, are ignored and do not
    // count as a sign of life.
    if (!locked_ || frame.socket_id != locked_->socket_id) co_return Step::go_on;
    // Set before decoding: a frame that cannot be decoded still shows that the connection lives,
    // so it must not lead to the 30-second limit.
    last_frame_ = now();
    auto decoded = collector::decode_webcast_push_frame_payload(frame.data, env_.frame_limits);
    if (!decoded.ok()) {
      ZLOG_WARN(kTarget, fmt::format("[BrowserCollect] 解码失败: {}", decoded.error()));
      collector::post_decode_failure(events_, "container decode failed: " + decoded.error(), env_.counters);
      co_return Step::go_on;
    }
    auto op = collector::forward_webcast_messages(std::move(*decoded), events_);
    const bool go_on = co_await std::move(op);
    co_return go_on ? Step::go_on : Step::end;
  }

  boost::asio::awaitable<Step> on_socket_opened(SocketOpened opened) {
    auto room = room_id_of(opened.url);
    if (!room || room->empty() || *room == "0") co_return Step::go_on;
    if (!on_host_page(opened.path, handle_lower_)) {
      ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 忽略不在本主播直播页上的直播连接 path={} room_id={}",
                                     opened.path, *room));
      co_return Step::go_on;
    }
    // The first suitable socket is taken. Clearing the waiting state here brings tick() back to
    // its frame limits, and phase_started_ gives the new connection a full 60 seconds for its
    // first frame.
    if (!locked_) {
      ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 锁定直播连接 socket={} room_id={}", opened.socket_id, *room));
      locked_ = LockedSocket{opened.socket_id, opened.page_id, *room};
      locked_closed_ = false;
      waiting_since_.reset();
      refresh_failures_ = 0;
      reopened_for_live_ = false;
      phase_started_ = now();
      // An end page reported before the lock must not combine with later silence and close this
      // connection.
      page_ended_ = false;
      // The alert would otherwise remain until the probe reports a change, and tick() would end
      // the session as "login required" although the page is connected.
      if (alert_ == std::optional<std::string>("age_restricted")) {
        emit_browser_collect_alert(*env_.app, label_, alert_, std::nullopt);
        alert_shown_ = false;
        alert_.reset();
        alert_since_.reset();
      }
      collector::CollectorEvent event = collector::Connected{*room};
      auto op = post(std::move(event));
      const bool sent = co_await std::move(op);
      co_return sent ? Step::go_on : Step::end;
    }
    if (*room != locked_->room_id) co_return Step::go_on;
    // Follows a new socket of the same room only when the old one closed or the page was loaded
    // again, which gives a new page id. With "p:1" locked and open, "p:2" is ignored, so messages
    // are not collected twice; once "p:1" has closed, a later "p:3" is followed.
    if (locked_closed_ || opened.page_id != locked_->page_id) {
      ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 页面重建直播连接,改跟 socket={}", opened.socket_id));
      locked_->socket_id = opened.socket_id;
      locked_->page_id = opened.page_id;
      locked_closed_ = false;
    }
    co_return Step::go_on;
  }

  void on_socket_closed(const SocketClosed& closed) {
    if (!locked_ || closed.socket_id != locked_->socket_id) return;
    ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 直播连接关闭 socket={} code={}", closed.socket_id,
                                   closed.code ? "Some(" + std::to_string(*closed.code) + ")" : "None"));
    // A close alone does not end the session, since the page may connect again. Without a new
    // connection, the end page or the 30-second limit decides.
    locked_closed_ = true;
  }

  boost::asio::awaitable<Step> on_page_state(PageStateChanged state) {
    std::optional<std::string> next = std::move(state.alert);
    // Once a socket is locked the page got through the age gate.
    if (locked_ && next == std::optional<std::string>("age_restricted")) next.reset();
    if (next != alert_) {
      emit_browser_collect_alert(*env_.app, label_, alert_, next);
      alert_shown_ = next.has_value();
      // Time spent on the alert must not count as silence. If the last frame came 200 seconds ago
      // because a captcha was open, the next tick would see 200 >= 30 and end the session;
      // restarting the mark gives the page a new 30 or 60 seconds.
      if (!next || (!is_blocking_alert(next) && is_blocking_alert(alert_))) {
        if (!last_frame_)
          phase_started_ = now();
        else
          last_frame_ = now();
      }
      alert_since_ = next ? std::optional<TimePoint>(now()) : std::nullopt;
      alert_ = std::move(next);
    }
    // Kept because the hook reports only changes: if frames still flow now, tick() repeats the end
    // test each second from this flag. While waiting, an end page is expected and changes nothing.
    page_ended_ = state.ended;
    if (!state.ended || waiting_since_) co_return Step::go_on;
    if (locked_) {
      if (locked_closed_ || silence(now()) >= 20) {
        ZLOG_INFO(kTarget, "[BrowserCollect] 页面显示直播已结束");
        {
      auto op = close(kLiveEnded, collector::StreamEnded{});
      co_return co_await std::move(op);
    }
      }
      ZLOG_INFO(kTarget, "[BrowserCollect] 页面报结束页,但帧还在流 / 接口报在播,先不认");
      co_return Step::go_on;
    }
    if (!reconnect_) {
      auto op = enter_waiting_from_page();
      co_return co_await std::move(op);
    }
    // A reconnect does not wait for the next live. Unless the room API says the room is live, the
    // end page is believed, even when the status is unknown.
    auto op = room_status();
    const auto status = co_await std::move(op);
    if (live_like(status)) {
      ZLOG_INFO(kTarget, "[BrowserCollect] 页面报结束页,但帧还在流 / 接口报在播,先不认");
      co_return Step::go_on;
    }
    ZLOG_INFO(kTarget, "[BrowserCollect] 页面显示直播已结束");
    {
      auto op = close(kLiveEnded, collector::StreamEnded{});
      co_return co_await std::move(op);
    }
  }

  boost::asio::awaitable<Step> enter_waiting_from_page() {
    // The page was reopened because the room API said live, yet shows the end page again, so that
    // refresh counts as failed.
    if (reopened_for_live_) ++refresh_failures_;
    reopened_for_live_ = false;
    ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 主播还没开播,进入等待(刷新去连已落空 {} 次)", refresh_failures_));
    // The first status check thus comes 20 seconds after the waiting began.
    no_conclusion_since_ = last_probe_ = now();
    waiting_since_ = now();
    has_waited_ = true;
    waiting_detail_ = kOffline;
    auto op = post_connecting(kOffline);
    co_return co_await std::move(op);
  }

  boost::asio::awaitable<Step> tick() {
    const TimePoint at = now();
    // Every watchdog pauses while the user is asked to solve a gate.
    if (is_blocking_alert(alert_) && alert_since_ && seconds_since(*alert_since_, at) < 600) co_return Step::go_on;
    if (alert_ == std::optional<std::string>("age_restricted")) {
      ZLOG_WARN(kTarget, "[BrowserCollect] 18+ 直播间等登录超时,按失败收尾");
      {
      auto op = close("browser: age restricted, login required", collector::WsError{});
      co_return co_await std::move(op);
    }
    }
    // Comes before the frame limits, because no frames are expected while waiting.
    if (waiting_since_) {
      auto op = tick_waiting(at);
      co_return co_await std::move(op);
    }
    if (page_ended_ && locked_ && (locked_closed_ || silence(at) >= 20)) {
      ZLOG_INFO(kTarget, "[BrowserCollect] 页面显示直播已结束,直播连接也已静默");
      {
      auto op = close(kLiveEnded, collector::StreamEnded{});
      co_return co_await std::move(op);
    }
    }
    // Longer than the 20 seconds above, so a page that shows the end closes as a finished stream
    // and only other silence closes as stale.
    if (last_frame_ && seconds_since(*last_frame_, at) >= 30)
      {
      auto op = fail_watchdog("ws-stale: browser collection silent", collector::WsStale{});
      co_return co_await std::move(op);
    }
    if (!last_frame_ && seconds_since(phase_started_, at) >= 60) {
      // A locked socket without frames, or a reconnect, fails here; only a first run without a
      // socket may go over to waiting.
      if (locked_ || reconnect_)
        {
      auto op = fail_watchdog("browser: first frame timed out", collector::WsError{});
      co_return co_await std::move(op);
    }
      auto op = room_status();
    const auto status = co_await std::move(op);
      if (live_like(status)) {
        // Live but without frames: fails at once if the session never waited. Otherwise the first
        // timeout makes the count 1 and the second 2, each followed by waiting and a reload; a
        // third finds 2 and fails.
        if (refresh_failures_ >= 2 || !has_waited_)
          {
      auto op = fail_watchdog("browser: first frame timed out", collector::WsError{});
      co_return co_await std::move(op);
    }
        ++refresh_failures_;
      }
      reopened_for_live_ = false;
      waiting_detail_ = page_alive_ || seconds_since(page_loaded_, at) < 60 ? kOffline : kStatusUnknown;
      ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 首帧超时、接口状态 {}、页面{},进入等待", status_text(status),
                                     page_alive_ ? "打开了" : "没打开"));
      // Offline is a clear answer and stops the timer; any other status starts it.
      if (status == RoomLiveStatus::Offline)
        no_conclusion_since_.reset();
      else
        no_conclusion_since_ = at;
      last_probe_ = at;
      waiting_since_ = at;
      has_waited_ = true;
      auto posting = post_connecting(waiting_detail_);
      co_return co_await std::move(posting);
    }
    co_return Step::go_on;
  }

  boost::asio::awaitable<Step> tick_waiting(TimePoint at) {
    // A page that has reported shows "offline"; one silent for 60 seconds since its load shows
    // "status-unknown". In between the old text stays, so a reload does not make the display
    // flicker.
    std::string detail = page_alive_                               ? std::string(kOffline)
                         : seconds_since(page_loaded_, at) >= 60 ? std::string(kStatusUnknown)
                                                                  : waiting_detail_;
    if (detail != waiting_detail_) {
      waiting_detail_ = detail;
      ZLOG_INFO(kTarget, fmt::format("[BrowserCollect] 等待中页面{},提示改为 {}", page_alive_ ? "打开了" : "一直没打开",
                                     detail));
      auto op = post_connecting(detail);
      if (co_await std::move(op) == Step::end) co_return Step::end;
    }
    // Ticks come each second, but the room API is asked at most once in 20 seconds.
    if (seconds_since(last_probe_, at) < 20) co_return Step::go_on;
    last_probe_ = at;
    auto op = room_status();
    const auto status = co_await std::move(op);
    if (status == RoomLiveStatus::Offline) {
      no_conclusion_since_.reset();
      refresh_failures_ = 0;
    } else if (!live_like(status)) {
      if (!no_conclusion_since_) no_conclusion_since_ = at;
      // Both times must pass. The reload below restarts only waiting_since_, so while the status
      // stays unknown the page is reopened about every 180 seconds.
      if (seconds_since(*no_conclusion_since_, at) >= 180 && seconds_since(*waiting_since_, at) >= 180) {
        ZLOG_INFO(kTarget, "[BrowserCollect] 接口一直没结论,重新打开直播页兜底");
        waiting_since_ = at;
        reload();
      }
    } else if (!(refresh_failures_ >= 2 && seconds_since(*waiting_since_, at) < 180)) {
      // Reached at once with fewer than two failed refreshes, otherwise only after 180 seconds of
      // waiting. Leaving the waiting state starts a new 60-second limit for the first frame.
      ZLOG_INFO(kTarget, "[BrowserCollect] 接口报主播已开播,重新打开直播页去连");
      waiting_since_.reset();
      phase_started_ = at;
      reopened_for_live_ = true;
      reload();
    }
    co_return Step::go_on;
  }

  BrowserCollectEnv& env_;
  const Clock& clock_;
  collector::CollectorEventSender& events_;
  std::string handle_;
  std::string handle_lower_;
  std::string label_;
  std::string page_url_;
  bool reconnect_;
  std::shared_ptr<std::atomic<std::size_t>> queued_frames_;

  // Start of the wait for a first frame; read only while last_frame_ is empty.
  TimePoint phase_started_;
  TimePoint page_loaded_;
  std::optional<TimePoint> last_frame_;
  std::optional<LockedSocket> locked_;
  bool locked_closed_ = false;
  std::optional<std::string> alert_;
  std::optional<TimePoint> alert_since_;
  bool alert_shown_ = false;
  bool page_ended_ = false;
  bool page_alive_ = false;
  std::optional<TimePoint> waiting_since_;
  std::optional<TimePoint> no_conclusion_since_;
  TimePoint last_probe_;
  std::string waiting_detail_ = kOffline;
  // Reloads that led to no connection; a lock or an offline answer sets it back to 0.
  std::uint32_t refresh_failures_ = 0;
  bool has_waited_ = false;
  bool reopened_for_live_ = false;
};

bool handle_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

}  // namespace

std::atomic<std::uint64_t>& collect_session_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

Result<std::string> collect_page_handle(std::string_view host) {
  // Example: " @@anna.b " becomes "anna.b". The letters, digits, '.' and '_' allowed below cannot
  // end a path segment or start a query.
  std::string_view handle = text::trim(host);
  while (!handle.empty() && handle.front() == '@') handle.remove_prefix(1);
  bool valid = !handle.empty() && handle.size() <= 64;
  for (char c : handle) valid = valid && handle_char(c);
  if (!valid) return fail("invalid TikTok unique id: " + std::string(host));
  return std::string(handle);
}

boost::asio::awaitable<Status> run_browser_collect_session(BrowserCollectEnv env, std::string host,
                                                           collector::CollectorEventSender events, bool reconnect) {
  shell::AppHandle& app = *env.app;
  const Clock& clock = *env.clock;
  // 1. The session number.
  auto& counter = env.session_counter ? *env.session_counter : collect_session_counter();
  const std::uint64_t n = counter.fetch_add(1);
  const std::string label = std::string(kWindowPrefix) + std::to_string(n);
  // 2. The page: only a plain unique id goes into the URL and the script.
  auto handle = collect_page_handle(host);
  if (!handle.ok()) co_return handle.failure();

  // 3. The queue, and the slot pointing at it.
  auto [bridge_tx, bridge_rx] = channel<BridgeMessage>();
  ActiveCollectSlot::Entry entry;
  entry.queue = bridge_tx;
  entry.session = n;
  entry.token = new_page_token();
  entry.page_origin = env.page_origin;
  // This and the token are copied before the entry is moved into the slot.
  auto queued_frames = entry.queued_frames;
  const std::string token = entry.token;
  // Done before the new window exists, so the hook's first reports already find their session, and
  // reports with the previous token are refused from here on.
  env.slot->replace(std::move(entry));

  // 4. Stale collector windows: their placement is kept, then they go.
  for (const auto& window : app.windows()) {
    if (window->label().rfind(kWindowPrefix, 0) != 0) continue;
    // A label without a valid number has no placement to record, but its window is destroyed all
    // the same.
    if (auto stale = stale_window_session(window->label()))
      record_collect_window_placement(*window, *stale, *env.memory, clock);
    (void)window->destroy();
  }
  // 5. The placement record counts on a reconnect or when it is fresh.
  auto placement = env.memory->take_placement();
  // A record 4.9 seconds old is used and one of 5 seconds is dropped, except on a reconnect, where
  // age does not matter.
  if (placement && !reconnect && clock.steady_now() - placement->saved_at >= 5s) placement.reset();

  // 6, 7. The window with both scripts.
  shell::WindowConfig config;
  config.label = label;
  config.url = env.page_origin + "/@" + *handle + "/live";
  config.title = "@" + *handle + " · LIVE";
  config.width = 1200;
  config.height = 720;
  if (placement && placement->position) {
    config.x = static_cast<std::int32_t>(std::lround(placement->position->first));
    config.y = static_cast<std::int32_t>(std::lround(placement->position->second));
  }
  // Only a first opening takes the focus; a replacement must not interrupt the user.
  config.focused = !placement && !reconnect;
  config.muted = true;
  config.keep_open_on_close_request = true;
  config.all_frames_script = std::string(browser_collect_page());
  // The script needs the lower-case handle for its path test, while the URL above keeps the
  // spelling given.
  config.initialization_script = prepare_browser_collect_hook(token, text::ascii_lower(*handle));
  auto created = app.create_window(config);
  if (!created.ok()) {
    // Clears by session number, so a newer session that took the slot meanwhile keeps it.
    env.slot->clear_if(n);
    co_return created.failure();
  }
  std::shared_ptr<shell::Window> window = *created;
  // 8, 9. Where it opened; minimized like the window it replaces.
  if (auto at = window->outer_position(); at.ok()) env.memory->store_position(n, *at);
  if (placement && placement->was_minimized) (void)window->minimize();
  // 11. Its events, and the guard that closes it.
  env.window_events->attach(label, n, bridge_tx, *env.memory);
  // Gives up the local sender; otherwise the bridge queue could not end while this coroutine runs.
  bridge_tx = Sender<BridgeMessage>();
  window.reset();

  Session session(env, events, *handle, n, reconnect, queued_frames);
  // Declared after the session, so it is destroyed first and the alert flag it was given still
  // exists then.
  CollectWindowGuard guard(app, n, *env.slot, *env.memory, clock, session.alert_shown());

  // 12. One input: the page's reports and the ticks, in arrival order.
  auto [input_tx, input_rx] = channel<Input>();
  auto executor = co_await boost::asio::this_coro::executor;
  Helpers helpers;
  helpers.pump = spawn(executor, pump_bridge(std::move(bridge_rx), input_tx), "browser collect bridge");
  helpers.ticker = spawn(executor, tick_every_second(clock, input_tx), "browser collect ticker");
  // Leaves the two helpers as the only senders of the merged input.
  input_tx = Sender<Input>();

  while (auto input = co_await input_rx.recv()) {
    auto op = session.handle(std::move(*input));
    auto step = co_await std::move(op);
    if (step == Step::end) break;
  }
  // Success even after a failed collection: its reason went out as a Closed event. Only an invalid
  // handle or a window that could not be created returns a failure.
  co_return Status{};
}

}  // namespace zelto::app::browser_collect
