// The browser collection session on the headless shell with virtual time and
// a scripted room status: what it posts to the live session, when it reloads
// the page and how its window comes and goes.
#include "browser_collector/collect_session.hpp"

#include "core/virtual_time.hpp"
#include "frame_fixtures.hpp"
#include "shell/headless_shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

namespace zelto::app::browser_collect {
namespace {

using namespace std::chrono_literals;
using collector::RoomLiveStatus;
using Status_ = std::optional<RoomLiveStatus>;

// The rig gives this to the session as its page origin and also names it in the reports it
// forwards, so they match. A test that wants a report refused names a different origin.
constexpr const char* kSessionOrigin = "http://127.0.0.1:9";

// The payload is the word "gift", not a decodable gift: the tests look only at the method name.
// Give each frame its own id, so that two frames are not the same message.
fixtures::Bytes gift_frame(std::uint64_t id) {
  fixtures::Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", fixtures::bytes("gift"), id);
  return fixtures::envelope(0, "pb", "msg", batch.take());
}

// Flattens an event to one string, so that a whole sequence can be compared in a single equality.
// A message's id and a decode failure's detail are left out, so tests tell frames apart by how
// many arrive. An event that matches none of the branches comes out as "ControlFrame".
std::string describe(const collector::CollectorEvent& event) {
  using namespace collector;
  if (auto* e = std::get_if<Connected>(&event)) return "Connected(" + e->room_id + ")";
  if (auto* e = std::get_if<Connecting>(&event)) return "Connecting(" + e->detail + ")";
  if (auto* e = std::get_if<Message>(&event)) return "Message(" + std::string(e->method()) + ")";
  if (std::holds_alternative<DecodeFailure>(event)) return "DecodeFailure";
  if (auto* e = std::get_if<Closed>(&event))
    return "Closed(" + e->detail + ", " + std::string(close_reason_text(e->reason)) + ")";
  return "ControlFrame";
}

// Runs sessions on virtual time against a headless shell. A test calls start(), plays the page
// through open(), page() and frame(), moves the clock with advance() and reads what was posted
// with take(). Slot, memory and counter outlive a session, so a second start() on the same rig
// acts as a reopen.
class SessionRig {
 public:
  SessionRig() {
    shell::ShellConfig config;
    config.main_window.label = "main";
    shell::ShellHandlers handlers;
    // The handler holds this, so the rig must stay where it was built. It reaches window_events,
    // declared after shell, which is fine because the shell starts in the constructor body, when
    // all members exist.
    handlers.window_event = [this](shell::Window& w, shell::WindowEvent e) { window_events.handle(shell, w, e); };
    shell.start(std::move(config), std::move(handlers));
  }
  ~SessionRig() {
    // The shell is stopped and joined before any member is destroyed, so no window handler can run
    // on a window_events that is gone.
    shell.request_exit(0);
    (void)shell.join();
  }

  // A second call replaces the events receiver, so take() then reads only the new session. The
  // result is shared by both sessions, so ended() does not tell which of them finished.
  void start(std::string host = "@Anchor", bool reconnect = false) {
    BrowserCollectEnv env;
    env.app = &shell;
    env.clock = &vt.clock;
    env.slot = &slot;
    env.memory = &memory;
    env.window_events = &window_events;
    env.session_counter = &counter;
    env.page_origin = kSessionOrigin;
    env.room_status = [this](std::string) { return answer_status(this); };
    auto [tx, rx] = bounded_channel<collector::CollectorEvent>(256);
    events = std::move(rx);
    auto out = result;
    // The coroutine uses the lambda's captures, and co_spawn keeps the function object until the
    // coroutine ends. The copied pointer in out keeps the result alive as well.
    boost::asio::co_spawn(
        vt.io,
        [out, env = std::move(env), host, tx = std::move(tx), reconnect]() mutable -> boost::asio::awaitable<void> {
          auto run = run_browser_collect_session(std::move(env), host, std::move(tx), reconnect);
          out->emplace(co_await std::move(run));
        },
        boost::asio::detached);
    // Brings the session to its first wait, so a refused host already shows in ended() when
    // start() returns.
    settle();
  }

  // A static coroutine that takes the rig by value, so its frame does not depend on the lambda
  // that called it. It reads status when the probe runs, so a test can change the answer between
  // probes.
  static boost::asio::awaitable<Status_> answer_status(SessionRig* rig) {
    ++rig->probes;
    co_return rig->status;
  }

  // Work passes back and forth between the session's io context and the window thread, so the two
  // are run in turn. The last run_ready() picks up what the final drain() handed back. A longer
  // chain of hand-overs would need more rounds.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      vt.run_ready();
      shell.drain();
    }
    vt.run_ready();
  }
  // Moves one second at a time, so a timer set again when it fires still falls due within the same
  // call: a 20 s probe fires at 20, 40 and 60 in advance(60). One jump would set it again only
  // after the whole span.
  void advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      vt.advance(1s);
      settle();
    }
  }
  // The counter holds the next number, so the session started last has the one below it: after the
  // first start it is 2 and the label ends in 1.
  std::string label() const { return "browser-collect-" + std::to_string(counter.load() - 1); }
  // Reads the token out of the script the window was opened with, so the window must still exist.
  // The searched text is 13 characters long, and the 32 after it are the token.
  std::string token() {
    const std::string script = shell.window(label())->config().initialization_script;
    auto at = script.find("var TOKEN = \"");
    return script.substr(at + 13, 32);
  }
  // Drops forward()'s answer, so tests about refusals call the slot themselves. Settling after
  // each report also keeps frames from piling up in the queue.
  void report(BridgeMessage message) {
    slot.forward(token(), label(), kSessionOrigin, std::move(message));
    settle();
  }
  // The page id is passed apart from the socket id; a test that plays a reload must change both,
  // as in open("p2:1", "7001", "p2").
  void open(std::string socket, std::string room, std::string page = "p1", std::string path = "/@anchor/live") {
    report(SocketOpened{socket, page, "wss://push.example/webcast/im/?aid=1&room_id=" + room, path});
  }
  void page(std::optional<std::string> alert, bool ended = false) { report(PageStateChanged{alert, ended}); }
  void frame(std::string socket, std::uint64_t id = 1) { report(Frame{socket, gift_frame(id)}); }

  // Empties the channel, so each check sees only the events since the one before.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    while (auto e = events.try_recv()) out.push_back(describe(*e));
    return out;
  }
  // The outer optional fills when the coroutine returns; the Status inside tells a refusal from a
  // normal end.
  bool ended() const { return result->has_value(); }
  std::vector<std::string> window_calls() {
    auto w = shell.window(label());
    return w ? w->state().calls : std::vector<std::string>{};
  }
  // Counts reloads only, as opening the window records no navigate call. It gives 0 once the
  // window is gone, and starts over if a test replaces the window's state.
  std::size_t navigations() {
    std::size_t n = 0;
    for (const auto& c : window_calls()) n += c == "navigate";
    return n;
  }

  shell::HeadlessShell shell;
  ActiveCollectSlot slot;
  CollectWindowMemory memory;
  CollectWindowEvents window_events;
  std::atomic<std::uint64_t> counter{1};
  Status_ status;
  int probes = 0;
  Receiver<collector::CollectorEvent> events;
  std::shared_ptr<std::optional<Status>> result = std::make_shared<std::optional<Status>>();
  // Last, so that a session still running goes first, while all it holds is there.
  VirtualTime vt;
};

using Events = std::vector<std::string>;

TEST(BrowserCollectSession, OpensTheLivePageWindowWithBothScriptsAndPostsNothingAtStart) {
  SessionRig rig;
  rig.start("  @@Anchor.Live_1 ");
  auto window = rig.shell.window("browser-collect-1");
  ASSERT_TRUE(window);
  const auto& config = window->config();
  // The blanks and both leading @ signs are gone, but the letter case stays in the address and the
  // title.
  EXPECT_EQ(config.url, std::string(kSessionOrigin) + "/@Anchor.Live_1/live");
  EXPECT_EQ(config.title, "@Anchor.Live_1 · LIVE");
  EXPECT_EQ(config.width, 1200);
  EXPECT_EQ(config.height, 720);
  EXPECT_TRUE(config.focused);
  EXPECT_TRUE(config.muted);
  EXPECT_TRUE(config.keep_open_on_close_request);
  EXPECT_NE(config.all_frames_script.find("visibilityState"), std::string::npos);
  EXPECT_NE(config.initialization_script.find("var HOST = \"anchor\\u002elive\\u005f1\";"), std::string::npos);
  EXPECT_EQ(config.initialization_script.find("__ZELTO_BC_"), std::string::npos);
  EXPECT_EQ(rig.token().size(), 32u);
  EXPECT_EQ(rig.slot.session(), 1u);
  EXPECT_TRUE(rig.take().empty());
  EXPECT_FALSE(rig.ended());
}

TEST(BrowserCollectSession, RefusesAHandleThatIsNotAUniqueIdBeforeAnyWindow) {
  for (const char* host : {"", "@", "a/b", "x\"+alert(1)+\"", "a b", "名字"}) {
    SessionRig rig;
    rig.start(host);
    ASSERT_TRUE(rig.ended()) << host;
    // The error quotes the host as it was given, before any trimming: "@" gives "invalid TikTok
    // unique id: @".
    EXPECT_EQ(rig.result->value().error(), std::string("invalid TikTok unique id: ") + host);
    EXPECT_FALSE(rig.shell.window("browser-collect-1"));
    EXPECT_FALSE(rig.slot.session());
  }
}

TEST(BrowserCollectSession, LocksTheFirstSocketAndForwardsItsFramesInOrder) {
  SessionRig rig;
  rig.start();
  rig.open("p1:1", "0");         // no room: ignored silently
  rig.open("p1:2", "7001", "p1", "/@other/live");  // another host's page
  rig.open("p1:3", "7001");
  rig.open("p1:4", "7001");      // a second socket of the same load
  rig.open("p1:5", "8002");      // another room
  EXPECT_EQ(rig.take(), Events{"Connected(7001)"});
  rig.frame("p1:4", 1);          // not the locked socket
  rig.frame("p1:3", 2);
  rig.frame("p1:3", 3);
  EXPECT_EQ(rig.take(), (Events{"Message(WebcastGiftMessage)", "Message(WebcastGiftMessage)"}));
  // Each byte has its continuation bit set, so this is a protobuf tag that does not end. A bad
  // frame is reported, and the session goes on.
  rig.report(Frame{"p1:3", fixtures::bytes("\xff\xff")});
  EXPECT_EQ(rig.take(), Events{"DecodeFailure"});
  // The page rebuilds after the close: followed, no second Connected.
  rig.report(SocketClosed{"p1:3", 1006});
  rig.open("p1:6", "7001");
  rig.frame("p1:6", 4);
  // A full reload (new page id) is followed even while the old socket is open.
  rig.open("p2:1", "7001", "p2");
  rig.frame("p2:1", 5);
  rig.frame("p1:6", 6);
  // Frames 4 and 5 arrive; frame 6 does not, because the lock has moved to p2:1 although p1:6 was
  // not closed.
  EXPECT_EQ(rig.take(), (Events{"Message(WebcastGiftMessage)", "Message(WebcastGiftMessage)"}));
  EXPECT_FALSE(rig.ended());
}

TEST(BrowserCollectSession, ReportsWithAnotherTokenOrFromAnotherWindowNeverArrive) {
  SessionRig rig;
  rig.start();
  const std::string token = rig.token();
  // A report that would connect if accepted, so the empty take() below proves the refusals. Each
  // call changes just one of token, label and origin, to test each check alone.
  BridgeMessage open = SocketOpened{"p1:1", "p1", "wss://x/webcast/?room_id=7001", "/@anchor/live"};
  EXPECT_FALSE(rig.slot.forward("1", rig.label(), kSessionOrigin, open));
  // The token with its last digit changed.
  EXPECT_FALSE(rig.slot.forward(token.substr(0, 31) + (token.back() == '0' ? "1" : "0"), rig.label(), kSessionOrigin, open));
  EXPECT_FALSE(rig.slot.forward(token, "browser-collect-2", kSessionOrigin, open));
  EXPECT_FALSE(rig.slot.forward(token, rig.label(), "https://evil.example", open));
  rig.settle();
  EXPECT_TRUE(rig.take().empty());
  EXPECT_EQ(rig.slot.refused_reports(), 4u);
}

TEST(BrowserCollectSession, OversizedFramesAndFramesBeyondTheQueueBoundAreDroppedAndCounted) {
  SessionRig rig;
  rig.slot.set_limits({.max_frame_bytes = 64, .max_queued_frames = 2});
  rig.start();
  rig.open("p1:1", "7001");
  rig.take();
  // One byte over the limit of 64. It takes no place in the queue, so the next two frames still
  // fit.
  EXPECT_FALSE(rig.slot.forward(rig.token(), rig.label(), kSessionOrigin, Frame{"p1:1", fixtures::Bytes(65, 0)}));
  // Nothing runs between these: the third waits behind two.
  EXPECT_TRUE(rig.slot.forward(rig.token(), rig.label(), kSessionOrigin, Frame{"p1:1", gift_frame(1)}));
  EXPECT_TRUE(rig.slot.forward(rig.token(), rig.label(), kSessionOrigin, Frame{"p1:1", gift_frame(2)}));
  EXPECT_FALSE(rig.slot.forward(rig.token(), rig.label(), kSessionOrigin, Frame{"p1:1", gift_frame(3)}));
  rig.settle();
  EXPECT_EQ(rig.take().size(), 2u);
  // The oversized frame and the third queued one.
  EXPECT_EQ(rig.slot.dropped_frames(), 2u);
  // Taken frames free their places.
  EXPECT_TRUE(rig.slot.forward(rig.token(), rig.label(), kSessionOrigin, Frame{"p1:1", gift_frame(4)}));
}

// Each row: the steps after the start, and the events the live session gets.
struct EndCase {
  const char* name;
  bool reconnect;
  std::function<void(SessionRig&)> steps;
  Events events;
};

// Waits are split, such as 59 s and then 1 s, to pin the exact second at which a session ends.
TEST(BrowserCollectSession, EndsWithTheReasonItsWatchdogsAndThePageGive) {
  const std::vector<EndCase> cases = {
      {"window destroyed", false, [](SessionRig& r) { (void)r.shell.window(r.label())->destroy(); },
       {"Closed(browser: collector window closed, WS_ERROR)"}},
      {"first frame never came on a locked socket", false,
       [](SessionRig& r) {
         r.open("p1:1", "7001");
         r.advance(59);
         EXPECT_FALSE(r.ended());
         r.advance(1);
       },
       {"Connected(7001)", "Closed(browser: first frame timed out, WS_ERROR)"}},
      {"silent after frames", false,
       [](SessionRig& r) {
         r.open("p1:1", "7001");
         r.frame("p1:1");
         r.advance(29);
         EXPECT_FALSE(r.ended());
         r.advance(1);
       },
       {"Connected(7001)", "Message(WebcastGiftMessage)", "Closed(ws-stale: browser collection silent, WS_STALE)"}},
      {"ended page with a closed socket", false,
       [](SessionRig& r) {
         r.open("p1:1", "7001");
         r.frame("p1:1");
         r.report(SocketClosed{"p1:1", std::nullopt});
         r.page(std::nullopt, true);
       },
       {"Connected(7001)", "Message(WebcastGiftMessage)", "Closed(Live ended (page detected), STREAM_ENDED)"}},
      {"ended page while frames flow, then quiet", false,
       [](SessionRig& r) {
         r.open("p1:1", "7001");
         r.frame("p1:1");
         r.page(std::nullopt, true);
         EXPECT_FALSE(r.ended());
         // Shorter than the 30 s silence limit, so the end counts as STREAM_ENDED and not as
         // WS_STALE.
         r.advance(20);
       },
       {"Connected(7001)", "Message(WebcastGiftMessage)", "Closed(Live ended (page detected), STREAM_ENDED)"}},
      {"offline on a reconnect", true,
       [](SessionRig& r) {
         r.status = RoomLiveStatus::Offline;
         // On a first start the same report makes the session wait for the host; on a reconnect it
         // ends at once.
         r.page(std::nullopt, true);
       },
       {"Closed(Live ended (page detected), STREAM_ENDED)"}},
      {"age gate left for ten minutes", false,
       [](SessionRig& r) {
         r.page("age_restricted");
         r.advance(599);
         EXPECT_FALSE(r.ended());
         r.advance(1);
       },
       {"Closed(browser: age restricted, login required, WS_ERROR)"}},
      {"first frame on a reconnect", true, [](SessionRig& r) { r.advance(60); },
       {"Closed(browser: first frame timed out, WS_ERROR)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.start("@anchor", c.reconnect);
    c.steps(rig);
    // Needed for the destroyed window, whose step does not settle by itself.
    rig.settle();
    EXPECT_EQ(rig.take(), c.events);
    ASSERT_TRUE(rig.ended());
    // A session that ran and closed returns ok, with its reason in the Closed event; an error is
    // for a refused handle.
    EXPECT_TRUE(rig.result->value().ok());
    // The end empties the slot and closes the window.
    EXPECT_FALSE(rig.slot.session());
    EXPECT_FALSE(rig.shell.window(rig.label()));
  }
}

TEST(BrowserCollectSession, ACaptchaPausesTheWatchdogsForTenMinutesAndClearingItRestartsThem) {
  SessionRig rig;
  rig.start();
  rig.open("p1:1", "7001");
  rig.page("captcha");
  EXPECT_EQ(rig.window_calls(), (std::vector<std::string>{"unminimize", "show", "set_focus",
                                                           "request_attention:critical"}));
  // Leaving the window while the captcha waits makes it ask again.
  auto window = rig.shell.window(rig.label());
  // The event is made by hand, so it is run on the window thread, where the shell's own events are
  // handled.
  rig.shell.run_on_window_thread([&] { rig.window_events.handle(rig.shell, *window, shell::WindowEvent::blurred); });
  rig.settle();
  EXPECT_EQ(rig.window_calls().back(), "request_attention:critical");
  EXPECT_EQ(rig.window_calls().size(), 5u);
  rig.advance(300);
  (void)rig.shell.window(rig.label())->set_state({});  // forget the calls
  rig.page(std::nullopt);
  EXPECT_EQ(rig.window_calls(), (std::vector<std::string>{"request_attention:none"}));
  // The first-frame limit starts again in full when the captcha clears, although 300 s have
  // already passed.
  rig.advance(59);
  EXPECT_FALSE(rig.ended());
  rig.advance(1);
  EXPECT_EQ(rig.take(), (Events{"Connected(7001)", "Closed(browser: first frame timed out, WS_ERROR)"}));
  // The alert went to "main" as it came and went.
  std::vector<nlohmann::json> alerts;
  for (const auto& e : rig.shell.emitted())
    if (e.event == "browser-collect-alert") alerts.push_back(e.payload);
  EXPECT_EQ(alerts, (std::vector<nlohmann::json>{{{"type", "captcha"}, {"present", true}},
                                                  {{"type", "captcha"}, {"present", false}}}));
}

TEST(BrowserCollectSession, AnOfflineHostIsWaitedForAndThePageReloadedWhenItGoesLive) {
  SessionRig rig;
  rig.start();
  rig.status = RoomLiveStatus::Offline;
  rig.page(std::nullopt, true);
  EXPECT_EQ(rig.take(), Events{"Connecting(waiting-for-live: offline)"});
  rig.advance(60);  // probes every 20 s; offline: nothing
  EXPECT_EQ(rig.probes, 3);
  EXPECT_EQ(rig.navigations(), 0u);
  rig.status = RoomLiveStatus::Live;
  rig.advance(20);
  EXPECT_EQ(rig.navigations(), 1u);
  rig.open("p2:1", "7001", "p2");
  rig.frame("p2:1");
  EXPECT_EQ(rig.take(), (Events{"Connected(7001)", "Message(WebcastGiftMessage)"}));
}

// The timeline in seconds: waiting from 0, reload at 20, timeout at 80, reload at 100, timeout at
// 160. The wait is then 160 s old at 320, which is too young, and 180 s old at 340, when the third
// reload comes. That one times out at 400 and ends the session.
TEST(BrowserCollectSession, ALiveHostWhosePageNeverDeliversEndsAfterTwoFailedReloads) {
  SessionRig rig;
  rig.start();
  rig.status = RoomLiveStatus::Offline;
  rig.page(std::nullopt, true);  // waiting once
  rig.take();
  rig.status = RoomLiveStatus::Live;
  rig.advance(20);  // reload 1
  ASSERT_EQ(rig.navigations(), 1u);
  rig.advance(60);  // first frame times out on a page that never reported: refreshFailures 1
  EXPECT_EQ(rig.take(), Events{"Connecting(waiting-for-live: status-unknown)"});
  rig.advance(20);  // reload 2
  ASSERT_EQ(rig.navigations(), 2u);
  rig.advance(60);  // refreshFailures 2, waiting
  EXPECT_EQ(rig.take(), Events{"Connecting(waiting-for-live: status-unknown)"});
  rig.advance(160);  // live-like probes reload only once waiting is 180 s old
  EXPECT_EQ(rig.navigations(), 2u);
  rig.advance(20);
  EXPECT_EQ(rig.navigations(), 3u);
  rig.advance(60);
  EXPECT_EQ(rig.take(), Events{"Closed(browser: first frame timed out, WS_ERROR)"});
}

TEST(BrowserCollectSession, AReconnectOrQuickReopenTakesThePlacementAndOpensInTheBackground) {
  SessionRig rig;
  rig.start();
  auto first = rig.shell.window("browser-collect-1");
  auto state = first->state();
  state.outer = {300, 200};
  // The outer position is in physical pixels and the config in logical ones: 300 / 2 = 150 and 200
  // / 2 = 100.
  state.scale_factor = 2.0;
  first->set_state(state);
  // Setting the state raises no event, so the move is announced by hand for the placement to be
  // noted.
  rig.shell.run_on_window_thread([&] { rig.window_events.handle(rig.shell, *first, shell::WindowEvent::moved); });
  (void)first->minimize();
  // A second session replaces the first: the stale window's placement is kept.
  rig.start();
  auto second = rig.shell.window("browser-collect-2");
  ASSERT_TRUE(second);
  rig.settle();
  EXPECT_FALSE(rig.shell.window("browser-collect-1"));
  EXPECT_EQ(second->config().x, 150);
  EXPECT_EQ(second->config().y, 100);
  EXPECT_FALSE(second->config().focused);
  EXPECT_TRUE(second->state().minimized);
  // The first session's end must not empty a slot that the second one already holds.
  EXPECT_EQ(rig.slot.session(), 2u);
}

TEST(BrowserCollectSession, AUserCloseKeepsTheWindowAndAsksTheUserInterface) {
  SessionRig rig;
  rig.start();
  rig.shell.user_close(rig.label());
  rig.settle();
  EXPECT_TRUE(rig.shell.window(rig.label()));
  EXPECT_FALSE(rig.ended());
  bool asked = false;
  for (const auto& e : rig.shell.emitted())
    asked = asked || (e.event == "browser-collect-close-request" && e.target == "main" && e.payload == nlohmann::json::object());
  EXPECT_TRUE(asked);
  EXPECT_EQ(browser_collect_show_window(rig.shell, rig.slot), (nlohmann::json{{"success", true}}));
  // The exact list also shows that the close attempt itself recorded no call on the window.
  EXPECT_EQ(rig.window_calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

}  // namespace
}  // namespace zelto::app::browser_collect
