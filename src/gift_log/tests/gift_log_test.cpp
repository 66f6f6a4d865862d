// The gift log's records, combo folding, queue bound and batch deadlines,
// with literal times.
#include "gift_log/gift_log.hpp"
#include "core/testing/test_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

// Its blank nickname, padded display name, null first timestamp and text second timestamp make a
// record built from it trim, fall back and parse.
LiveGiftRecord gift(std::string user = "u1", Json quantity = 1, Json unit_price = 10) {
  LiveGiftRecord g;
  g.userId = std::move(user);
  g.nickname = "";
  g.displayName = " Ann ";
  g.giftId = "5655";
  g.giftName = "Rose";
  g.msgId = "m-1";
  g.quantity = std::move(quantity);
  g.unitPrice = std::move(unit_price);
  g.isCombo = false;
  g.timestamp = nullptr;
  g.timestamp2 = "1765800000123";
  return g;
}

// Calls with the same group and the default user share one combo key. Send type 1 leaves the combo
// open until a repeat end, while 3 closes it at once.
LiveGiftRecord combo(Json repeat_count, bool repeat_end = false, Json send_type = 1, std::string group = "g-1") {
  LiveGiftRecord g = gift();
  g.isCombo = true;
  g.groupId = std::move(group);
  g.repeatCount = std::move(repeat_count);
  g.repeatEnd = repeat_end;
  g.sendType = std::move(send_type);
  g.unitPrice = 7;
  return g;
}

// `log` is declared last because members are built in order and destroyed in reverse: its callback
// writes to `lines` and it holds a pointer to `lost`, so both must outlive it.
struct Log {
  Log() : log([this](std::string_view line) { lines.emplace_back(line); }, &lost) {}
  void add(const LiveGiftRecord& g, std::int64_t now, std::string event = "cid:1-0") {
    log.add(g, 2, "room-9", event, now);
  }
  std::vector<std::string> lines;
  std::atomic<std::uint64_t> lost{0};
  GiftLog log;
};

TEST(GiftLogRecord, LooseFieldsAreReadAsTheRecordKeysSay) {
  struct Row {
    Json quantity;
    std::int64_t expected_quantity;
    std::int64_t expected_cost;
  };
  // At a unit price of 10, the quantity 3.9 is cut to 3 and costs 30. Zero, negative and
  // unreadable quantities count as 1 and cost 10, as does the twenty-digit text, which does not
  // fit 64 bits.
  for (const Row& row : {Row{3, 3, 30}, Row{" 3 ", 3, 30}, Row{"+3", 3, 30}, Row{3.9, 3, 30}, Row{0, 1, 10},
                         Row{"abc", 1, 10}, Row{"-2", 1, 10}, Row{nullptr, 1, 10}, Row{"99999999999999999999", 1, 10}}) {
    const Json r = build_gift_log_record(gift("u1", row.quantity), 2, "room-9", "cid:1-0", kTestT0);
    EXPECT_EQ(r["giftQuantity"], row.expected_quantity) << row.quantity;
    EXPECT_EQ(r["totalCost"], row.expected_cost) << row.quantity;
  }
  // A negative price is raised to 0, whereas a quantity is raised to 1. The absent gift type still
  // has to appear, as JSON null.
  const Json r = build_gift_log_record(gift("u1", 1, "-5"), std::nullopt, "room-9", "cid:1-0", kTestT0);
  EXPECT_EQ(r["unitPrice"], 0);
  EXPECT_EQ(r["senderNickname"], "Ann");  // the fallback when the nickname is blank
  EXPECT_EQ(r["messageTimestamp"], 1765800000123);  // the first candidate that reads
  EXPECT_EQ(r["giftType"], nullptr);
  EXPECT_EQ(r["senderUniqueId"], nullptr);
  EXPECT_EQ(r["messageType"], "WebcastGiftMessage");
  EXPECT_EQ(r["capturedAt"], kTestT0);
  EXPECT_EQ(r.size(), 25u);
}

TEST(GiftLogRecord, LooseBooleansAreTrueOnlyForTheirFewForms) {
  for (const Json& yes : {Json(true), Json(1), Json(-3), Json("1"), Json("true")}) EXPECT_TRUE(read_loose_bool(yes));
  // The texts must match exactly, without the trimming the integer reader does, and 1.0 is false
  // because JSON holds it as a float.
  for (const Json& no : {Json(false), Json(0), Json("TRUE"), Json(" 1"), Json(1.0), Json(nullptr)})
    EXPECT_FALSE(read_loose_bool(no)) << no;
}

TEST(GiftLogCombo, RepeatsFoldIntoOneRecordWithTheHighestCount) {
  Log l;
  l.add(combo(1), kTestT0);
  l.add(combo(2), kTestT0 + 100);
  l.add(combo(5), kTestT0 + 200);
  l.add(combo(4), kTestT0 + 300);  // a repeat that arrives late adds nothing
  EXPECT_EQ(l.log.queued(), 0u);
  // The end repeats count 5 and so adds no quantity: 5 at price 7 makes 35, where summing the five
  // messages would give a count of 17. Its message and event ids still replace the earlier ones.
  LiveGiftRecord last = combo(5, true);
  last.msgId = "m-5";
  l.add(last, kTestT0 + 400, "cid:5-0");
  ASSERT_EQ(l.log.queued(), 1u);
  const Json r = l.log.take_batch().at(0);
  EXPECT_EQ(r["giftQuantity"], 5);
  EXPECT_EQ(r["totalCost"], 35);
  EXPECT_EQ(r["msgId"], "m-5");
  EXPECT_EQ(r["sourceEventId"], "cid:5-0");
  EXPECT_EQ(r["repeatEnd"], true);
}

TEST(GiftLogCombo, AFinishedComboKeyIsDroppedForThirtySeconds) {
  Log l;
  l.add(combo(1, false, 3), kTestT0);  // send type 3 closes at once
  EXPECT_EQ(l.log.queued(), 1u);
  // A dropped repeat does not extend the window: the same key opens a new combo 1 ms later, 30 s
  // after the close.
  l.add(combo(2), kTestT0 + 29'999);
  EXPECT_EQ(l.log.queued(), 1u);
  EXPECT_EQ(l.log.open_combos(), 0u);
  l.add(combo(2), kTestT0 + 30'000);  // a new combo
  EXPECT_EQ(l.log.open_combos(), 1u);
  l.add(combo(1, false, 1, "g-2"), kTestT0 + 30'000);  // another group is another combo
  EXPECT_EQ(l.log.open_combos(), 2u);
}

TEST(GiftLogCombo, AnIdleComboIsPushedByTheFirstTickAfterThirtySeconds) {
  Log l;
  l.add(combo(3), kTestT0);
  l.log.finish_idle(kTestT0 + 29'999);
  EXPECT_EQ(l.log.queued(), 0u);
  // The limit is inclusive: exactly 30,000 ms without a message already counts as idle.
  l.log.finish_idle(kTestT0 + 30'000);
  ASSERT_EQ(l.log.queued(), 1u);
  EXPECT_EQ(l.log.take_batch().at(0)["giftQuantity"], 3);
}

TEST(GiftLogQueue, TheFiftiethRecordMakesTheBatchDueAtOnce) {
  Log l;
  for (int i = 0; i < 49; ++i) l.add(gift(), kTestT0 + i);
  EXPECT_EQ(l.log.deadline(), kTestT0 + 1000);  // the first record set it
  EXPECT_FALSE(l.log.due(kTestT0 + 999));
  // This record fills a batch, so it is due at T0 + 100 instead of waiting for T0 + 1000.
  l.add(gift(), kTestT0 + 100);
  EXPECT_TRUE(l.log.due(kTestT0 + 100));
  EXPECT_EQ(l.log.take_batch().size(), 50u);
}

TEST(GiftLogQueue, AFullQueueLosesItsOldestRecordAndCountsIt) {
  Log l;
  for (int i = 0; i < 2001; ++i) l.add(gift(), kTestT0 + i, "cid:" + std::to_string(i + 1) + "-0");
  EXPECT_EQ(l.log.queued(), 2000u);
  EXPECT_EQ(l.lines, std::vector<std::string>{"[CollectorLog] 礼物上报队列已满,丢弃最旧一条\n"});
  EXPECT_EQ(l.log.take_batch().at(0)["sourceEventId"], "cid:2-0");
  EXPECT_EQ(l.lost.load(), 1u);
}

TEST(GiftLogQueue, AFailedBatchGoesBackInFrontAndWaitsLongerAfterA401) {
  Log l;
  for (int i = 0; i < 60; ++i) l.add(gift(), kTestT0, "cid:" + std::to_string(i + 1) + "-0");
  auto batch = l.log.take_batch();
  ASSERT_EQ(batch.size(), 50u);
  // The 50 rejoin the 10 still queued, and the 401 in the error text selects the longer wait: 10 +
  // 5000 = 5010.
  l.log.batch_failed(std::move(batch), "HTTP 401 Unauthorized", kTestT0 + 10);
  EXPECT_EQ(l.log.deadline(), kTestT0 + 5010);
  EXPECT_EQ(l.log.queued(), 60u);
  EXPECT_EQ(l.lines.back(), "[CollectorLog] 礼物批量上报失败，已保留等待重试(size=50):HTTP 401 Unauthorized\n");
  batch = l.log.take_batch();
  EXPECT_EQ(batch.at(0)["sourceEventId"], "cid:1-0");
  // The wait is set afresh from this failure, so the deadline moves earlier, from 5010 to 1020.
  l.log.batch_failed(std::move(batch), "network: timed out after 5s", kTestT0 + 20);
  EXPECT_EQ(l.log.deadline(), kTestT0 + 1020);
}

TEST(GiftLogQueue, RecordsThatNoLongerFitOrAreClearedAreCounted) {
  Log l;
  for (int i = 0; i < 2000; ++i) l.add(gift(), kTestT0, "cid:" + std::to_string(i + 1) + "-0");
  auto batch = l.log.take_batch();
  for (int i = 0; i < 30; ++i) l.add(gift(), kTestT0, "new-" + std::to_string(i));
  // The queue holds 2000 - 50 + 30 = 1980 records; the returning 50 make 2030, which is 30 over
  // the limit.
  l.log.batch_failed(std::move(batch), "HTTP 503 Service Unavailable", kTestT0);
  EXPECT_EQ(l.log.queued(), 2000u);
  EXPECT_EQ(l.lost.load(), 30u);  // the newest went
  l.log.clear();
  EXPECT_EQ(l.lost.load(), 2030u);
  EXPECT_EQ(l.log.deadline(), std::nullopt);
}

TEST(GiftLogQueue, TheSuccessNoticeIsPrintedAtMostEveryThirtySeconds) {
  Log l;
  l.log.batch_sent(3, kTestT0);
  // A suppressed notice does not restart the gap: the next one is measured from the notice printed
  // at T0.
  l.log.batch_sent(4, kTestT0 + 29'999);
  l.log.batch_sent(5, kTestT0 + 30'000);
  EXPECT_EQ(l.lines, (std::vector<std::string>{"[CollectorLog] 礼物批量上报正常(size=3)\n",
                                               "[CollectorLog] 礼物批量上报正常(size=5)\n"}));
}

}  // namespace
}  // namespace zelto::app
