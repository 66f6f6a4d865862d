#include "relays/label_printer_relay.hpp"

#include "core/virtual_time.hpp"
#include "widget_server/lib.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kT = 1'700'000'000'000;

LabelGiftInput label_combo(Json repeat, Json sendType = 1, Json repeatEnd = 0, std::string msgId = "") {
  LabelGiftInput g;
  g.msgId = std::move(msgId);
  g.userId = "u1";
  g.userName = "Viewer";
  g.avatarUrl = "a.png";
  g.giftId = "g1";
  g.giftName = "Rose";
  g.giftIcon = "rose.png";
  g.groupId = "grp";
  g.unitPrice = "5";
  g.repeatCount = std::move(repeat);
  g.isCombo = true;
  g.sendType = std::move(sendType);
  g.repeatEnd = std::move(repeatEnd);
  return g;
}

std::vector<std::int64_t> counts(const std::vector<LabelRecord>& records) {
  std::vector<std::int64_t> out;
  for (const auto& r : records) out.push_back(r.record["count"].get<std::int64_t>());
  return out;
}

TEST(LabelPrinterRelay, MergesAStreakIntoOneLabelWhenItGoesQuiet) {
  LabelPrinterRelay relay;
  EXPECT_TRUE(relay.intake_gift(label_combo(1), " room ", kT).empty());
  EXPECT_TRUE(relay.intake_gift(label_combo(2), " room ", kT + 1000).empty());
  EXPECT_TRUE(relay.intake_gift(label_combo(3), " room ", kT + 2000).empty());
  EXPECT_TRUE(relay.tick(kT + 9999).empty());
  const auto released = relay.tick(kT + 10000);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].room, "room");
  EXPECT_EQ(released[0].record.dump(),
            R"({"avatarUrl":"a.png","count":3,"diamond":5,"giftIcon":"rose.png","giftId":"g1","giftName":"Rose",)"
            R"("kind":"gift","userId":"u1","userName":"Viewer"})");
}

TEST(LabelPrinterRelay, PrintsAnEndedStreakAtOnceAndOnlyNewRepeatsAfterIt) {
  for (auto ending : {std::pair<Json, Json>{1, 1}, std::pair<Json, Json>{0, 3}, std::pair<Json, Json>{0, nullptr}}) {
    LabelPrinterRelay relay;
    (void)relay.intake_gift(label_combo(1), "", kT);
    (void)relay.intake_gift(label_combo(2), "", kT);
    EXPECT_EQ(counts(relay.intake_gift(label_combo(3, ending.second, ending.first), "", kT)), std::vector<std::int64_t>{3});
    EXPECT_TRUE(relay.intake_gift(label_combo(3), "", kT + 1000).empty());  // a late repeat
    (void)relay.intake_gift(label_combo(5), "", kT + 2000);
    EXPECT_EQ(counts(relay.tick(kT + 10000)), std::vector<std::int64_t>{2});
    // After 30 s the released high-water mark is forgotten.
    EXPECT_TRUE(relay.tick(kT + 41000).empty());
    (void)relay.intake_gift(label_combo(5), "", kT + 41000);
    EXPECT_EQ(counts(relay.tick(kT + 50000)), std::vector<std::int64_t>{5});
  }
}

TEST(LabelPrinterRelay, PrintsSingleGiftsAtOnce) {
  struct Row {
    Json repeat;
    Json quantity;
    std::int64_t count;
  } rows[] = {{0, 5, 5}, {0, 0, 1}, {"3", 9, 3}, {"x", "2.9", 2}};
  for (const Row& r : rows) {
    LabelPrinterRelay relay;
    LabelGiftInput g = label_combo(r.repeat);
    g.isCombo = "false";
    g.quantity = r.quantity;
    EXPECT_EQ(counts(relay.intake_gift(g, "", kT)), std::vector<std::int64_t>{r.count}) << r.repeat;
  }
}

TEST(LabelPrinterRelay, DropsRepeatedMessagesButNeverTheMessageIdZero) {
  LabelPrinterRelay relay;
  LabelGiftInput g = label_combo(1, 1, 1, "m-1");
  EXPECT_EQ(relay.intake_gift(g, "", kT).size(), 1u);
  EXPECT_TRUE(relay.intake_gift(g, "", kT + 60000).empty());
  LabelGiftInput zero = label_combo(0);
  zero.isCombo = false;
  zero.msgId = "0";
  zero.id = "same";
  EXPECT_EQ(relay.intake_gift(zero, "", kT).size(), 1u);
  EXPECT_EQ(relay.intake_gift(zero, "", kT).size(), 1u);
}

TEST(LabelPrinterRelay, ReleasesTheOldestStreakWhenTheTwoHundredAndFirstStarts) {
  LabelPrinterRelay relay;
  for (int i = 0; i < 200; ++i) {
    LabelGiftInput g = label_combo(1);
    g.userId = "u" + std::to_string(i);
    ASSERT_TRUE(relay.intake_gift(g, "", kT + i).empty());
  }
  LabelGiftInput g = label_combo(1);
  g.userId = "late";
  const auto released = relay.intake_gift(g, "", kT + 500);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].record["userId"], "u0");
  EXPECT_EQ(relay.pending_count(), 200u);
}

TEST(LabelPrinterRelay, PrintsEachFollowerOncePerRoom) {
  LabelPrinterRelay relay;
  LabelFollowInput f{" ", " fan ", "Fan", "f.png"};
  auto first = relay.intake_follow(f, "r1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].record.dump(), R"({"avatarUrl":"f.png","kind":"follow","userId":"fan","userName":"Fan"})");
  EXPECT_TRUE(relay.intake_follow(f, " r1 ").empty());
  EXPECT_EQ(relay.intake_follow(f, "r2").size(), 1u);
  LabelFollowInput anonymous{"", "", "Someone", ""};
  EXPECT_EQ(relay.intake_follow(anonymous, "").size(), 1u);
  EXPECT_EQ(relay.intake_follow(anonymous, "").size(), 1u);
}

// The relay's timer task running on virtual time, without a widget server.
struct TimerRig {
  TimerRig() { vt.run_ready(); }
  VirtualTime vt{kT};
  std::shared_ptr<LabelPrinterRelay> relay = std::make_shared<LabelPrinterRelay>();
  std::shared_ptr<widget::LocalWidgetState> widgets = std::make_shared<widget::LocalWidgetState>();
  TaskHandle task = spawn(vt.executor(), label_printer_relay_tick(relay, widgets, vt.clock));
};

TEST(LabelPrinterRelay, TickTaskPushesReleasedLabelsOnlyWhileTheServerExists) {
  TimerRig rig;
  auto& [vt, relay, widgets, task] = rig;
  (void)relay->intake_gift(label_combo(1), "", kT);
  vt.advance(9s);  // released while no widget server exists: lost
  EXPECT_EQ(relay->pending_count(), 0u);

  auto [tx, rx] = bounded_channel<widget::RelayEvent>(4);
  widgets->set(widget::WidgetServerHandle{widget::WidgetServer::create(vt.executor(), vt.clock), {}, {}, tx});
  LabelGiftInput next = label_combo(2);
  next.groupId = "grp2";  // another streak: the first one's released mark does not apply
  (void)relay->intake_gift(next, "", vt.clock.now_ms());
  vt.advance(9s);
  auto event = rx.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload["count"], 2);
  EXPECT_FALSE(rx.try_recv().has_value());
  task.abort();
  vt.run_ready();
}

TEST(LabelPrinterRelay, AbortingTheTimerEndsItsActorAndLeavesTheBookAlone) {
  TimerRig rig;
  auto& [vt, relay, widgets, task] = rig;
  ASSERT_EQ(vt.clock.sleepers(), 1u);  // the ticker's wait
  task.abort();
  vt.run_ready();
  EXPECT_EQ(vt.clock.sleepers(), 0u);
  (void)relay->intake_gift(label_combo(1), "", kT);
  vt.advance(9s);  // no timer: the quiet streak stays pending
  EXPECT_EQ(relay->pending_count(), 1u);
}

}  // namespace
}  // namespace zelto::app
