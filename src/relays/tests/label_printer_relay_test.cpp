/*
 * Checks the streak book directly with hand-picked times, then the whole relay on virtual time.
 * The book tests pass `now` themselves and compare the records that intake and tick return. The
 * relay tests use a rig that runs the actor and its ticker, posts through the relay and reads the
 * labels from the queue given to the widget server handle. That queue is connected only after
 * attach(), so labels released earlier never reach it.
 */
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

// The defaults describe a streak that stays open: sendType 1 with repeatEnd 0. The empty msgId
// skips the duplicate check, so equal messages can be sent again and only the streak logic
// decides.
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
  // Given as text, so the expected diamond of 5 also covers parsing numbers from strings.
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

TEST(LabelPrinterBook, MergesAStreakIntoOneLabelWhenItGoesQuiet) {
  LabelPrinterBook relay;
  EXPECT_TRUE(relay.intake_gift(label_combo(1), " room ", kT).empty());
  EXPECT_TRUE(relay.intake_gift(label_combo(2), " room ", kT + 1000).empty());
  EXPECT_TRUE(relay.intake_gift(label_combo(3), " room ", kT + 2000).empty());
  // The last message came at +2000 and the quiet time is 8000, so the streak is due at exactly
  // +10000 and not a millisecond sooner.
  EXPECT_TRUE(relay.tick(kT + 9999).empty());
  const auto released = relay.tick(kT + 10000);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].room, "room");
  EXPECT_EQ(released[0].record.dump(),
            R"({"avatarUrl":"a.png","count":3,"diamond":5,"giftIcon":"rose.png","giftId":"g1","giftName":"Rose",)"
            R"("kind":"gift","userId":"u1","userName":"Viewer"})");
}

TEST(LabelPrinterBook, PrintsAnEndedStreakAtOnceAndOnlyNewRepeatsAfterIt) {
  // Each pair is repeatEnd, then sendType. The three endings are a set repeatEnd, a sendType
  // outside 1, 2 and 4, and a missing sendType.
  for (auto ending : {std::pair<Json, Json>{1, 1}, std::pair<Json, Json>{0, 3}, std::pair<Json, Json>{0, nullptr}}) {
    LabelPrinterBook relay;
    (void)relay.intake_gift(label_combo(1), "", kT);
    (void)relay.intake_gift(label_combo(2), "", kT);
    EXPECT_EQ(counts(relay.intake_gift(label_combo(3, ending.second, ending.first), "", kT)), std::vector<std::int64_t>{3});
    EXPECT_TRUE(relay.intake_gift(label_combo(3), "", kT + 1000).empty());  // a late repeat
    (void)relay.intake_gift(label_combo(5), "", kT + 2000);
    // The mark stood at 3, so a repeat of 5 leaves 2 to print. This release renews the mark until
    // +40000, which is why the tick at +41000 forgets it and the next 5 prints in full.
    EXPECT_EQ(counts(relay.tick(kT + 10000)), std::vector<std::int64_t>{2});
    // After 30 s the released high-water mark is forgotten.
    EXPECT_TRUE(relay.tick(kT + 41000).empty());
    (void)relay.intake_gift(label_combo(5), "", kT + 41000);
    EXPECT_EQ(counts(relay.tick(kT + 50000)), std::vector<std::int64_t>{5});
  }
}

TEST(LabelPrinterBook, PrintsSingleGiftsAtOnce) {
  struct Row {
    Json repeat;
    Json quantity;
    // In row order: quantity stands in for a repeat of 0, zero for both still prints one, a repeat
    // given as text beats the quantity, and an unreadable repeat falls back to "2.9", floored to
    // 2.
    std::int64_t count;
  } rows[] = {{0, 5, 5}, {0, 0, 1}, {"3", 9, 3}, {"x", "2.9", 2}};
  for (const Row& r : rows) {
    LabelPrinterBook relay;
    LabelGiftInput g = label_combo(r.repeat);
    // Text on purpose: "false" has to be read as a flag, not as a non-empty string.
    g.isCombo = "false";
    g.quantity = r.quantity;
    EXPECT_EQ(counts(relay.intake_gift(g, "", kT)), std::vector<std::int64_t>{r.count}) << r.repeat;
  }
}

TEST(LabelPrinterBook, DropsRepeatedMessagesButNeverTheMessageIdZero) {
  LabelPrinterBook relay;
  LabelGiftInput g = label_combo(1, 1, 1, "m-1");
  EXPECT_EQ(relay.intake_gift(g, "", kT).size(), 1u);
  // 60 s is past the 30 s memory of released streaks, so only the message id can stop this one.
  EXPECT_TRUE(relay.intake_gift(g, "", kT + 60000).empty());
  LabelGiftInput zero = label_combo(0);
  zero.isCombo = false;
  // "0" is chosen ahead of the id "same" and then exempted from the check, so both sends print.
  zero.msgId = "0";
  zero.id = "same";
  EXPECT_EQ(relay.intake_gift(zero, "", kT).size(), 1u);
  EXPECT_EQ(relay.intake_gift(zero, "", kT).size(), 1u);
}

TEST(LabelPrinterBook, ReleasesTheOldestStreakWhenTheTwoHundredAndFirstStarts) {
  LabelPrinterBook relay;
  for (int i = 0; i < 200; ++i) {
    LabelGiftInput g = label_combo(1);
    g.userId = "u" + std::to_string(i);
    // No tick runs here, so the streaks stay pending whatever their deadlines.
    ASSERT_TRUE(relay.intake_gift(g, "", kT + i).empty());
  }
  LabelGiftInput g = label_combo(1);
  g.userId = "late";
  const auto released = relay.intake_gift(g, "", kT + 500);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].record["userId"], "u0");
  // u0 left and "late" took its place, so the book is back at its bound of 200.
  EXPECT_EQ(relay.pending_count(), 200u);
}

TEST(LabelPrinterBook, PrintsEachFollowerOncePerRoom) {
  LabelPrinterBook relay;
  // The blank userId makes the book fall back to uniqueId, trimmed to "fan" in the record.
  LabelFollowInput f{" ", " fan ", "Fan", "f.png"};
  auto first = relay.intake_follow(f, "r1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].record.dump(), R"({"avatarUrl":"f.png","kind":"follow","userId":"fan","userName":"Fan"})");
  EXPECT_TRUE(relay.intake_follow(f, " r1 ").empty());
  EXPECT_EQ(relay.intake_follow(f, "r2").size(), 1u);
  // With neither id there is no key to remember, so the same follower prints twice.
  LabelFollowInput anonymous{"", "", "Someone", ""};
  EXPECT_EQ(relay.intake_follow(anonymous, "").size(), 1u);
  EXPECT_EQ(relay.intake_follow(anonymous, "").size(), 1u);
}

// The relay's actor running on virtual time, its labels going to a widget
// server's label-printer queue once `attach` gave it one.
struct RelayRig {
  // Members are initialized before this body, so the relay's task is already spawned; running it
  // here lets the actor take its inbox before a test posts.
  RelayRig() { vt.run_ready(); }
  void attach() {
    widgets->set(widget::WidgetServerHandle{widget::WidgetServer::create(vt.executor(), vt.clock), {}, {}, queue.first});
  }
  // Flattens the two layers of optional, so a run without a result and a relay without an actor
  // both read as nullopt.
  std::optional<std::size_t> pending() { return vt.run(relay->pending_count()).value_or(std::nullopt); }
  std::vector<widget::RelayEvent> drain() {
    vt.run_ready();
    std::vector<widget::RelayEvent> out;
    while (auto event = queue.second.try_recv()) out.push_back(std::move(*event));
    return out;
  }
  // Declared first because the task below needs its executor and clock; members are initialized in
  // declaration order.
  VirtualTime vt{kT};
  std::shared_ptr<widget::LocalWidgetState> widgets = std::make_shared<widget::LocalWidgetState>();
  std::shared_ptr<LabelPrinterRelay> relay = std::make_shared<LabelPrinterRelay>(widgets);
  std::pair<Sender<widget::RelayEvent>, Receiver<widget::RelayEvent>> queue =
      bounded_channel<widget::RelayEvent>(16);
  TaskHandle task = spawn(vt.executor(), run_label_printer_relay(relay, vt.clock));
};

TEST(LabelPrinterRelay, TickPushesReleasedLabelsOnlyWhileTheServerExists) {
  RelayRig rig;
  rig.relay->post_gift(label_combo(1), "", kT);
  rig.vt.advance(9s);  // released while no widget server exists: lost
  // Zero pending shows that the streak was released and its label lost, not that it is still
  // waiting for a server.
  EXPECT_EQ(rig.pending(), 0u);

  rig.attach();
  LabelGiftInput next = label_combo(2);
  next.groupId = "grp2";  // another streak: the first one's released mark does not apply
  rig.relay->post_gift(next, "", rig.vt.clock.now_ms());
  // The question travels through the same inbox as the post, so the gift is booked before the
  // count is taken.
  EXPECT_EQ(rig.pending(), 1u);
  rig.vt.advance(9s);
  const auto events = rig.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["count"], 2);
  rig.task.abort();
  rig.vt.run_ready();
}

// The labels leave in the order their causes were posted, each exactly as
// the book writes it, with the streaks a tick released between the posts in
// their places.
TEST(LabelPrinterRelay, LabelsKeepThePostedOrderAndTheirTexts) {
  RelayRig rig;
  rig.attach();
  LabelGiftInput single = label_combo(1);
  single.isCombo = false;
  single.quantity = 3;
  // A null repeat count makes the single gift use its quantity, hence the 3 expected below.
  single.repeatCount = nullptr;
  rig.relay->post_gift(label_combo(1), " room ", kT);  // a streak, held
  rig.relay->post_gift(single, " room ", kT);
  rig.relay->post_label(LabelRecord{"room", Json{{"kind", "chat"}, {"text", "hi"}}});
  rig.relay->post_follow(LabelFollowInput{"f1", "", "Fan", "f.png"}, "room");
  rig.vt.advance(9s);  // the streak goes quiet
  // The third argument sets repeatEnd, so this streak prints at once with all 4.
  LabelGiftInput ended = label_combo(4, 1, 1);
  ended.groupId = "grp2";
  rig.relay->post_gift(ended, "room", rig.vt.clock.now_ms());
  rig.relay->post_label(LabelRecord{std::nullopt, Json{{"kind", "chat"}, {"text", "bye"}}});

  const auto events = rig.drain();
  const auto gift = [](std::int64_t count) {
    return Json{{"avatarUrl", "a.png"}, {"count", count}, {"diamond", 5},       {"giftIcon", "rose.png"},
                {"giftId", "g1"},       {"giftName", "Rose"}, {"kind", "gift"}, {"userId", "u1"},
                {"userName", "Viewer"}};
  };
  // The held streak was posted first but comes fourth, because its label leaves when the tick
  // releases it and not when it was posted.
  const std::vector<std::pair<std::optional<std::string>, Json>> expected = {
      {"room", gift(3)},
      {"room", Json{{"kind", "chat"}, {"text", "hi"}}},
      {"room", Json{{"avatarUrl", "f.png"}, {"kind", "follow"}, {"userId", "f1"}, {"userName", "Fan"}}},
      {"room", gift(1)},
      {"room", gift(4)},
      {std::nullopt, Json{{"kind", "chat"}, {"text", "bye"}}},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].room, expected[i].first) << i;
    EXPECT_EQ(events[i].payload, expected[i].second) << i;
  }
  rig.task.abort();
  rig.vt.run_ready();
}

TEST(LabelPrinterRelay, AbortingTheRunEndsTheActor) {
  RelayRig rig;
  ASSERT_EQ(rig.vt.clock.sleepers(), 1u);  // the ticker's wait
  rig.task.abort();
  rig.vt.run_ready();
  EXPECT_EQ(rig.vt.clock.sleepers(), 0u);
  // The actor is gone, so the weak handle has nowhere to deliver and the post reports false.
  EXPECT_FALSE(rig.relay->post_gift(label_combo(1), "", kT));
  EXPECT_EQ(rig.pending(), std::nullopt);
}

}  // namespace
}  // namespace zelto::app
