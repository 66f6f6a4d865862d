#include "runtime/runtime_service.hpp"

#include "app_context/command_dispatch.hpp"
#include "commands/runtime_commands.hpp"
#include "core/virtual_time.hpp"
#include "runtime/tests/runtime_service_harness.hpp"
#include "shell/app_handle.hpp"
#include "app_context/tests/test_support.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testing::rose;

// "GIFT_SCORE_DELTA g1": the event type and, where the event has one, the
// gift message or the vote's viewer, so that lines of different jobs differ.
std::string label(const Json& event) {
  std::string text = event.value("eventType", "?");
  if (auto it = event.find("messageId"); it != event.end() && it->is_string()) return text + " " + it->get<std::string>();
  if (auto it = event.find("userId"); it != event.end() && it->is_string()) return text + " " + it->get<std::string>();
  return text;
}

// Every consumer writes into one timeline, so the order across the user
// interface, the widget server and the uplink is visible.
struct Timeline {
  Lines lines;
  Lines take() { return std::exchange(lines, {}); }
};

struct TimelineApp final : shell::AppHandle {
  explicit TimelineApp(Timeline& t) : timeline(t) {}
  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowConfig&) override { return fail("none"); }
  Status emit(const std::string& event, const Json& payload) override {
    if (event == "runtime-event") {
      timeline.lines.push_back("ui event " + label(payload.at("payload")));
    } else if (event == "runtime-status") {
      timeline.lines.push_back("ui status " + payload.value("status", "?"));
    } else if (event == "runtime-state") {
      timeline.lines.push_back("ui state");
    } else {
      timeline.lines.push_back("ui " + event);
    }
    return {};
  }
  Status emit_to(const std::string&, const std::string&, const Json&) override { return {}; }
  void post(std::function<void()>) override {}
  bool on_window_thread() const override { return false; }
  void request_exit(int) override {}
  Status open_url(const std::string&) override { return {}; }
  shell::MessageBoxAnswer message_box(const shell::MessageBox&) override { return shell::MessageBoxAnswer::ok; }
  Timeline& timeline;
};

// Gives the loop away on every call, as the widget server's lock does when it
// is busy: a message posted meanwhile must still wait for the job before it.
struct TimelineWidgets final : RuntimeWidgetSink {
  explicit TimelineWidgets(Timeline& t) : timeline(t) {}
  boost::asio::awaitable<void> publish_runtime_state(std::shared_ptr<const Json>&& state) override {
    auto mine = std::move(state);  // the caller's object is gone once we suspend
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    timeline.lines.push_back("widget state");
    (void)mine;
  }
  boost::asio::awaitable<void> relay_runtime_event(const Json& event) override {
    const std::string line = "widget event " + label(event);
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    timeline.lines.push_back(line);
  }
  Timeline& timeline;
};

struct TimelineUplink final : UplinkClient {
  explicit TimelineUplink(Timeline& t) : timeline(t) {}
  void connect(UplinkConfig) override {}
  void disconnect(std::string, bool) override {}
  void send_queue_state(std::shared_ptr<const Json>) override { timeline.lines.push_back("uplink state"); }
  void queue_event(std::shared_ptr<const Json>, Json event) override {
    timeline.lines.push_back("uplink event " + label(event));
  }
  void set_diagnostics_enabled(bool) override {}
  boost::asio::awaitable<bool> query_connected() override { co_return false; }
  bool shutdown(OneShotSender<std::uint64_t>, Duration) override { return false; }
  Timeline& timeline;
};

// A free game of two anchors with comment and like votes.
Json order_free_payload() {
  return Json{{"roomId", "room-1"},
              {"roomTiktokId", "tt-room"},
              {"sessionStatus", "running"},
              {"sessionId", "s-1"},
              {"accessToken", "tok-123456"},
              {"serverBaseUrl", "https://vendor.example"},
              {"preset",
               {{"id", "cfg-1"},
                {"name", "P"},
                {"mode", "free"},
                {"widgetToken", "w-1"},
                {"anchors", Json::array({{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}})},
                {"config",
                 {{"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}, {"commentCooldownSeconds", 0}}}}}}}};
}

// The first message of a combo streak: it scores at once and waits for its
// streak end (or the round end, or the idle timeout) to be announced.
engine::LiveGiftEvent rose_streak(const char* msgId, int repeat) {
  engine::LiveGiftEvent gift = rose(msgId);
  gift.userId = "u2";
  gift.nickname = "Ugo";
  gift.isCombo = true;
  gift.groupId = "grp";
  gift.sendType = 1;
  gift.repeatCount = repeat;
  return gift;
}

struct OrderHarness : testing::RuntimeServiceHarness {
  OrderHarness() : RuntimeServiceHarness("runtime-order") {
    RuntimeServiceDeps deps;
    deps.app = &ui;
    deps.start_widgets = [w = widgets] { return w; };
    deps.uplink_factory = [u = uplink](UplinkCallbacks) { return u; };
    start(std::move(deps));
  }
  // The actor holds `ui`: it ends before the timeline's consumers do.
  ~OrderHarness() { stop(); }

  bool post_gift(engine::LiveGiftEvent gift) {
    return service->post_job(engine::RuntimeJob([gift = std::move(gift)](engine::RuntimeManager& m, std::int64_t now) {
      return engine::run_gift_event_job(m, now, gift);
    }));
  }

  // A running free round whose start publication is a second old, so the
  // next job's state is not held back by the spacing.
  void start_round() {
    ASSERT_EQ(invoke("runtime_configure", {{"payload", order_free_payload()}})["success"], true);
    ASSERT_EQ(invoke("runtime_start")["snapshot"]["roundStatus"], "running");
    vt.advance(1s);
    timeline.take();
  }

  Timeline timeline;
  TimelineApp ui{timeline};
  std::shared_ptr<TimelineWidgets> widgets = std::make_shared<TimelineWidgets>(timeline);
  std::shared_ptr<TimelineUplink> uplink = std::make_shared<TimelineUplink>(timeline);
};

TEST(RuntimeServiceOrder, AGiftPublishesItsStateThenEachEventToEveryConsumerInTheEnginesOrder) {
  OrderHarness h;
  h.start_round();
  ASSERT_TRUE(h.post_gift(rose("g1")));
  h.vt.run_ready();
  EXPECT_EQ(h.timeline.take(), (Lines{"ui state", "widget state", "uplink state",
                                      "ui event GIFT_SCORE_DELTA g1", "widget event GIFT_SCORE_DELTA g1",
                                      "uplink event GIFT_SCORE_DELTA g1", "ui event GIFT_RECEIVED g1",
                                      "widget event GIFT_RECEIVED g1", "uplink event GIFT_RECEIVED g1"}));
}

// Posted back to back while the widget server keeps giving the loop away:
// each job's lines form one block, in posting order.
TEST(RuntimeServiceOrder, JobsPostedTogetherNeverInterleave) {
  OrderHarness h;
  h.start_round();
  ASSERT_TRUE(h.post_gift(rose("g1")));
  ASSERT_TRUE(h.post_gift(rose_streak("c1", 1)));
  ASSERT_TRUE(h.service->post_like_event_job(testing::vic_likes("l1", 100)));
  ASSERT_TRUE(h.service->post_comment_event_job(testing::val_comments("m1")));
  auto end = h.start_command("runtime_end");
  h.vt.run_ready();

  const Lines gift{"ui state", "widget state", "uplink state",
                   "ui event GIFT_SCORE_DELTA g1", "widget event GIFT_SCORE_DELTA g1",
                   "uplink event GIFT_SCORE_DELTA g1", "ui event GIFT_RECEIVED g1",
                   "widget event GIFT_RECEIVED g1", "uplink event GIFT_RECEIVED g1"};
  // Within the spacing of the gift's publication: events only (the status,
  // still "running", was sent with the round's start).
  const Lines streak{"ui event GIFT_SCORE_DELTA c1", "widget event GIFT_SCORE_DELTA c1",
                     "uplink event GIFT_SCORE_DELTA c1"};
  const Lines like_vote{"ui event INTERACTION_VOTE v1", "widget event INTERACTION_VOTE v1",
                        "uplink event INTERACTION_VOTE v1"};
  const Lines comment_vote{"ui event INTERACTION_VOTE v2", "widget event INTERACTION_VOTE v2",
                           "uplink event INTERACTION_VOTE v2"};
  // The round end forces both publications and announces the open streak
  // before the end itself.
  const Lines round_end{"ui state", "widget state", "uplink state",
                        "ui event GIFT_RECEIVED c1", "widget event GIFT_RECEIVED c1", "uplink event GIFT_RECEIVED c1",
                        "ui event ROUND_END", "widget event ROUND_END", "uplink event ROUND_END"};
  Lines expected;
  for (const Lines* block : {&gift, &streak, &like_vote, &comment_vote, &round_end})
    expected.insert(expected.end(), block->begin(), block->end());
  EXPECT_EQ(h.timeline.take(), expected);

  // The forced state replaced the held-back ones: nothing is left to flush.
  h.vt.advance(1s);
  EXPECT_EQ(h.timeline.take(), Lines{});
}

// The actor waits for the next message and the flush deadline at once; a
// gift that arrives during that wait is served at once, and the deadline
// then sends the newest held-back state.
TEST(RuntimeServiceOrder, AGiftArrivingWhileAStateIsHeldBackIsServedAtOnce) {
  OrderHarness h;
  ASSERT_EQ(h.invoke("runtime_configure", {{"payload", order_free_payload()}})["success"], true);
  ASSERT_EQ(h.invoke("runtime_start")["snapshot"]["roundStatus"], "running");
  h.timeline.take();
  const auto served = [](const std::string& id) {
    return Lines{"ui event GIFT_SCORE_DELTA " + id,
                 "widget event GIFT_SCORE_DELTA " + id,
                 "uplink event GIFT_SCORE_DELTA " + id,
                 "ui event GIFT_RECEIVED " + id,
                 "widget event GIFT_RECEIVED " + id,
                 "uplink event GIFT_RECEIVED " + id};
  };
  ASSERT_TRUE(h.post_gift(rose("g1")));
  h.vt.run_ready();
  EXPECT_EQ(h.timeline.take(), served("g1")) << "within 100 ms of the start's publication";
  ASSERT_TRUE(h.post_gift(rose("g2")));
  h.vt.run_ready();
  EXPECT_EQ(h.timeline.take(), served("g2"));
  h.vt.advance(100ms);
  EXPECT_EQ(h.timeline.take(), (Lines{"ui state", "widget state"}));
  h.vt.advance(400ms);
  EXPECT_EQ(h.timeline.take(), (Lines{"uplink state"}));
  EXPECT_EQ(h.invoke("runtime_get_snapshot")["snapshot"]["anchors"][0]["score"], 20) << "both gifts scored";
}

}  // namespace
}  // namespace zelto::app
