/*
 * Sends hand-made gift records through the fan-out and checks what reaches each consumer, in which
 * order, and when a label is printed. Most tests call fan_out_gift on a Rig and read the fakes
 * afterwards; the fountain frame and the collector log offer are also tested directly. The label
 * book keeps state between calls, so the streak tests depend on the order of their messages, and
 * each test starts with fresh fakes.
 */
#include "live/live_fanout_gift.hpp"

#include <gtest/gtest.h>

#include "live/tests/live_fakes.hpp"
#include "runtime_engine/manager.hpp"

namespace {

using namespace live_fakes;
using Strings = std::vector<std::string>;

// A TikTok-shaped gift record: sender 42, gift 5655 worth 2.
LiveGiftRecord gift(std::string msg_id, Json repeat_count = 1, Json is_combo = false, Json repeat_end = nullptr,
                    Json send_type = 1) {
  LiveGiftRecord g;
  g.userId = "42";
  g.nickname = "Ann";
  g.displayName = "Ann";
  g.avatar = "https://a";
  g.messageId = msg_id;
  g.msgId = msg_id;
  g.giftId = "5655";
  g.giftName = "Rose";
  g.giftIcon = "https://g";
  // Sender, gift and group are the same in each record, so calls that differ only in message id
  // and count can belong to one streak.
  g.groupId = "77";
  g.roomId = "9";
  g.quantity = repeat_count;
  g.repeatCount = repeat_count;
  g.isCombo = std::move(is_combo);
  g.repeatEnd = std::move(repeat_end);
  g.sendType = std::move(send_type);
  g.unitPrice = 2;
  g.timestamp = 1700000000000;
  g.timestamp3 = 1700000000000;
  return g;
}

TEST(LiveGiftIntake, FeedsTheSevenConsumersInOrder) {
  Rig rig;
  fan_out_gift(rig.ctx, gift("m1", 3), 1);
  // "runtime" has no fake behind it: order() adds it from the queue. It would stand earlier if the
  // post came before another consumer's call.
  EXPECT_EQ(rig.order(),
            (Strings{"check-in:gift", "timed:gift", "goals:gift", "fountain:gift", "label:1", "gift-log", "runtime"}));
  EXPECT_EQ(rig.check_in->actions[0].extra1, "5655");
  EXPECT_EQ(rig.check_in->actions[0].extra2, "https://g");
  // The record sets no unique id, and the payload says so with a null instead of leaving the key
  // out.
  EXPECT_EQ(rig.timed->posted[0].payload, Json::parse(R"({"id":"m1",
      "gift":{"giftId":"5655","groupId":"77","isCombo":false,"msgId":"m1","quantity":3,"repeatCount":3,
              "roomId":"9","unitPrice":2},
      "user":{"avatar":"https://a","displayName":"Ann","nickname":"Ann","uniqueId":null,"userId":"42"}})"));
  // Goals receive ids only, without the gift's details or the sender's names.
  EXPECT_EQ(rig.goals->posted[0].payload, Json::parse(R"({"id":"m1","user":{"uniqueId":null,"userId":"42"}})"));
  // The gift id becomes a number here, and `diamond` is the price of one gift: 2, not 3 times 2.
  EXPECT_EQ(rig.relays->fountain_frames[0].payload, Json::parse(R"({"avatarUrl":"https://a","comboCount":3,
      "comboId":"77","diamond":2,"giftCount":3,"giftIcon":"https://g","giftId":5655,"giftName":"Rose",
      "kind":"gift","userId":"42","userName":"Ann"})"));
  ASSERT_EQ(rig.relays->labels.size(), 1u);  // not a combo: one label at once
  EXPECT_EQ(rig.relays->labels[0].record["count"], 3);
  // The rig's room key is " room-1 "; the label carries it without the blanks.
  EXPECT_EQ(rig.relays->labels[0].room, "room-1");
  ASSERT_EQ(rig.gift_log->records.size(), 1u);
  EXPECT_EQ(rig.gift_log->records[0].gift_type, 1);
  // Counted once per gift, not once per consumer.
  EXPECT_EQ(rig.counters.gift_pipeline_reached.load(), 1u);
}

TEST(LiveGiftIntake, FountainNeedsAGiftIdThatRoundsToAtLeastOne) {
  // " 2.5 " loses its blanks and rounds up to 3. "0" and "-4" stay below one, "abc" is no number,
  // and a value too large for the type is held at its maximum.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> rows[] = {
      {"5655", 5655}, {" 2.5 ", 3}, {"0", std::nullopt}, {"abc", std::nullopt}, {std::nullopt, std::nullopt},
      {"-4", std::nullopt}, {"1e30", INT64_MAX},
  };
  for (const auto& [id, expected] : rows) {
    LiveGiftRecord g = gift("m");
    g.giftId = id;
    auto frame = build_fountain_gift_frame(g);
    EXPECT_EQ(frame.has_value(), expected.has_value()) << id.value_or("<none>");
    // The EXPECT above does not stop the test, so both optionals are checked before they are read.
    if (frame && expected) {
      EXPECT_EQ((*frame)["giftId"], *expected);
    }
  }
}

TEST(LiveGiftIntake, ComboRepeatsArePrintedOnceWithTheirTotal) {
  Rig rig;
  // The counts are running totals, not increments: 1, 2, 3 and a closing 3 give one label of 3,
  // where adding them up would give 9.
  fan_out_gift(rig.ctx, gift("c1", 1, true), 1);
  fan_out_gift(rig.ctx, gift("c2", 2, true), 1);
  fan_out_gift(rig.ctx, gift("c3", 3, true), 1);
  EXPECT_TRUE(rig.relays->labels.empty());  // still running (send type 1, no repeat end)
  fan_out_gift(rig.ctx, gift("c4", 3, true, 1), 1);
  ASSERT_EQ(rig.relays->labels.size(), 1u);
  EXPECT_EQ(rig.relays->labels[0].record["count"], 3);
  // Every other consumer saw all four messages.
  EXPECT_EQ(rig.timed->posted.size(), 4u);
  EXPECT_EQ(rig.counters.gift_pipeline_reached.load(), 4u);
}

// A label-printer page that connects in the middle of a streak gets the
// streak's whole count so far once it ends, and nothing of the gifts that
// were sent while no page was there: they were never booked.
TEST(LiveGiftIntake, APageConnectingMidStreakGetsTheStreaksTotalAndNothingBefore) {
  Rig rig;
  // Holds on to the relay while the rig has none, so the same book comes back later.
  auto page = rig.relays->relay;
  rig.relays->relay = nullptr;  // no label-printer page yet
  fan_out_gift(rig.ctx, gift("s1", 5), 1);
  fan_out_gift(rig.ctx, gift("c1", 1, true), 1);
  fan_out_gift(rig.ctx, gift("c2", 2, true), 1);
  rig.relays->relay = page;
  fan_out_gift(rig.ctx, gift("c3", 3, true), 1);
  fan_out_gift(rig.ctx, gift("c4", 4, true, 1), 1);
  ASSERT_EQ(rig.relays->labels.size(), 1u);
  // c1 and c2 never reached the book, yet nothing is missing from the count, because c4 carries
  // the streak's total of 4.
  EXPECT_EQ(rig.relays->labels[0].record["count"], 4);
  // Printing the label also closed the streak's entry, so nothing is left to be printed later.
  EXPECT_EQ(page->book.pending_count(), 0u);
  EXPECT_EQ(rig.timed->posted.size(), 5u);  // the other consumers saw every gift
}

// Repeat end is a boolean here, where the streaks above end on the number 1. No gift type is
// passed either, and the log record must keep it empty instead of filling in a value.
TEST(LiveGiftIntake, DouyinCombosRunUntilTheirRepeatEnd) {
  Rig rig;
  // Douyin: every gift is a combo; send type 1 while it runs, 0 once it ended.
  fan_out_gift(rig.ctx, gift("d1", 4, true, false, 1), std::nullopt);
  EXPECT_TRUE(rig.relays->labels.empty());
  fan_out_gift(rig.ctx, gift("d2", 6, true, true, 0), std::nullopt);
  ASSERT_EQ(rig.relays->labels.size(), 1u);
  EXPECT_EQ(rig.relays->labels[0].record["count"], 6);
  EXPECT_FALSE(rig.gift_log->records[0].gift_type);
}

TEST(LiveGiftIntake, ARedeliveredGiftIsPrintedOnceButReachesEveryOtherConsumer) {
  Rig rig;
  // Both calls carry message id m1. Only the label book drops the second one; the check-in, the
  // gift log and the runtime queue each get two.
  fan_out_gift(rig.ctx, gift("m1"), 0);
  fan_out_gift(rig.ctx, gift("m1"), 0);
  EXPECT_EQ(rig.relays->labels.size(), 1u);
  EXPECT_EQ(rig.check_in->actions.size(), 2u);
  EXPECT_EQ(rig.gift_log->records.size(), 2u);
  zelto::engine::RuntimeManager manager;
  EXPECT_EQ(rig.run_jobs(manager, 1).size(), 2u);
}

TEST(LiveGiftIntake, CollectorLogTakesRecordsOnlyWhileMoreThan64PlacesAreFree) {
  struct Row {
    std::size_t free;
    zelto::TrySend answer;
    GiftLogOffer offer;
    std::uint64_t drops;
  };
  // The second row would be accepted by try_send, so its drop can come only from the count of free
  // places: 65 is enough, 64 is not. A closed log is reported as such and not counted as a drop.
  const Row rows[] = {
      {65, zelto::TrySend::ok, GiftLogOffer::sent, 0},
      {64, zelto::TrySend::ok, GiftLogOffer::dropped, 1},
      {500, zelto::TrySend::full, GiftLogOffer::dropped, 1},
      {500, zelto::TrySend::closed, GiftLogOffer::closed, 0},
  };
  for (const Row& row : rows) {
    // A fresh log for each row starts the counters at 0, so one row's drop cannot add to the next.
    Journal journal;
    FakeGiftLog log(journal);
    log.free = row.free;
    log.answer = row.answer;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(offer_collector_gift_record(log, CollectorGiftRecord{std::nullopt, gift("m")}), row.offer) << row.free;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.sampled.load(), row.drops);
    EXPECT_EQ(log.total.load(), row.drops);
    // The first drop on a log prints a message at once; a sent record or a closed log prints
    // nothing.
    EXPECT_EQ(err.empty(), row.drops == 0) << err;
  }
}

TEST(LiveGiftIntake, CongestionDropsAreSampledEveryHundred) {
  Journal journal;
  FakeGiftLog log(journal);
  // No free places, so each of the 200 offers is dropped.
  log.free = 0;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) offer_collector_gift_record(log, CollectorGiftRecord{std::nullopt, gift("m")});
  // Drop 1 is reported at once, then drops 100 and 200: three lines for 200 losses.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[CollectorLog] 遥测入口拥塞,已丢弃礼物日志(dropped=1,每 100 条采样)\n"
            "[CollectorLog] 遥测入口拥塞,已丢弃礼物日志(dropped=100,每 100 条采样)\n"
            "[CollectorLog] 遥测入口拥塞,已丢弃礼物日志(dropped=200,每 100 条采样)\n");
}

// Any of these pointers may be null. Without relays both the fountain and the label lines
// disappear, and the remaining consumers keep their order.
TEST(LiveGiftIntake, MissingConsumersLoseOnlyTheirShare) {
  Rig rig;
  rig.ctx.state->check_in = nullptr;
  rig.ctx.state->relays = nullptr;
  rig.ctx.state->collector_gift_log = nullptr;
  fan_out_gift(rig.ctx, gift("m1"), 0);
  EXPECT_EQ(rig.order(), (Strings{"timed:gift", "goals:gift", "runtime"}));
}

}  // namespace
