/*
 * Feeds gift messages through track_combo_high_water and checks what is booked, what stays open
 * and when a combo closes. Combo messages carry a running repeat count, so an intake books just
 * the rise above the highest count already seen for that key. RoundGiftTracking holds the pending
 * gifts, seen message ids and totals of a round, while ComboHighWater lives outside it and
 * survives a round reset. The flush functions close combos that did not get a closing message.
 */
#include "runtime_engine/combo.hpp"

#include <string>

#include <gtest/gtest.h>

#include "engine/scenario_harness.hpp"
#include "test_clock.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Fields replace the defaults, and a null replaces them too, which is how a row takes the room
// away. If reading fails, the test is marked failed and goes on with an empty event.
LiveGiftEvent gift_of(Json fields) {
  Json base = {{"roomId", "r1"}, {"userId", "u1"}, {"giftId", "5655"}, {"unitPrice", 10}, {"quantity", 1}};
  for (auto& [key, value] : fields.items()) base[key] = value;
  auto gift = testing::read_live_gift_event(base);
  EXPECT_TRUE(gift.ok());
  return gift.ok() ? *gift : LiveGiftEvent{};
}

// Messages built here share one key, r1:u1:5655:g1, and a unit price of 10. Send type 1 keeps the
// combo open and 0 closes it.
LiveGiftEvent combo(const char* msg, int repeat, int sendType) {
  return gift_of({{"msgId", msg}, {"isCombo", true}, {"groupId", "g1"}, {"repeatCount", repeat}, {"sendType", sendType}});
}

// Keeps the tracking and the marks as separate members, so a test can reset the tracking while the
// marks live on. Both carry over from one take to the next.
struct Intake {
  RoundGiftTracking tracking;
  ComboHighWater marks;
  std::optional<GiftIntakeResult> take(const LiveGiftEvent& gift, std::int64_t now) {
    return track_combo_high_water(tracking, gift, now, marks);
  }
};

TEST(ComboAggregation, WalkThroughBooksEachNewRepeatOnceAndClosesOnce) {
  Intake in;
  // The mark climbs 1, 2, 5, 6, so the booked counts are 1 + 1 + 3 + 1 = 6, worth 60 at a unit
  // price of 10. Summing the repeat counts of the messages instead would count the same gifts
  // again.
  const struct {
    LiveGiftEvent gift;
    std::int64_t at;
    bool taken;
    std::int64_t countDelta, scoreDelta;
    bool closes;
  } rows[] = {
      {combo("m1", 1, 1), kT0, true, 1, 10, false},
      {combo("m2", 2, 1), kT0 + 1000, true, 1, 10, false},
      {combo("m2", 2, 1), kT0 + 1500, false, 0, 0, false},   // same message id again
      {combo("m2b", 2, 1), kT0 + 2000, false, 0, 0, false},  // new id, no new repeat
      {combo("m3", 5, 1), kT0 + 3000, true, 3, 30, false},
      {combo("m4", 6, 0), kT0 + 4000, true, 1, 10, true},
      {combo("m5", 6, 1), kT0 + 5000, false, 0, 0, false},  // late repeat of a closed combo
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    auto r = in.take(row.gift, row.at);
    // An assertion, because the checks below read through the optional.
    ASSERT_EQ(r.has_value(), row.taken) << "message " << i;
    if (!r) continue;
    EXPECT_EQ(r->countDelta, row.countDelta) << "message " << i;
    EXPECT_EQ(r->scoreDelta, row.scoreDelta) << "message " << i;
    EXPECT_EQ(r->key, "r1:u1:5655:g1");
    ASSERT_EQ(r->finished.has_value(), row.closes) << "message " << i;
    if (r->finished) {
      // The totals come from the whole combo, not from the closing message, whose own increment is
      // just 1.
      EXPECT_EQ(r->finished->count, 6);
      EXPECT_EQ(r->finished->score, 60);
      EXPECT_EQ(r->finished->reason, FinalizationReason::send_type);
      EXPECT_EQ(r->finished->gift.messageId, "m4");
    }
  }
  EXPECT_EQ(in.tracking.totalScore, 60);
  const auto* total = in.tracking.userTotals.find("u1");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->score, 60);
  EXPECT_EQ(total->giftCount, 6);
}

TEST(ComboAggregation, StaleFlushClosesOnlyAfterMoreThan30000MsOfSilence) {
  Intake in;
  ASSERT_TRUE(in.take(combo("m1", 3, 1), kT0));
  // Silence of exactly 30000 ms is still within the limit; one millisecond more closes the combo.
  EXPECT_TRUE(flush_stale_pending_gifts(in.tracking.pendingGifts, kT0 + 30000).empty());
  const auto closed = flush_stale_pending_gifts(in.tracking.pendingGifts, kT0 + 30001);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].reason, FinalizationReason::timeout);
  EXPECT_EQ(closed[0].count, 3);
  EXPECT_EQ(closed[0].key, "r1:u1:5655:g1");
  // The marker stays and swallows late repeats until it has been idle too long itself.
  EXPECT_FALSE(in.take(combo("m2", 4, 1), kT0 + 40000));
  // A flush reports open combos and leaves the closed marker where it is, even this late. Removing
  // an idle marker is the work of the next intake.
  EXPECT_TRUE(flush_stale_pending_gifts(in.tracking.pendingGifts, kT0 + 90000).empty());
  EXPECT_EQ(in.tracking.pendingGifts.size(), 1u);
  // Idle for 30001 ms after its closing: the next intake drops it; the
  // high-water mark (3, refreshed at 40000) still holds, so only repeat 4 books.
  auto r = in.take(combo("m3", 4, 1), kT0 + 30001 + 30001);
  ASSERT_TRUE(r);
  // Repeat 4 against a mark of 3 books 1. Had the mark gone with the marker, the same message
  // would have booked 4.
  EXPECT_EQ(r->countDelta, 1);
}

TEST(ComboAggregation, FlushesCloseInArrivalOrderWhateverTheirIdleTimes) {
  Intake in;
  auto other = [](const char* user, const char* msg, std::int64_t repeat) {
    return gift_of({{"userId", user}, {"msgId", msg}, {"isCombo", true}, {"groupId", "g"},
                    {"repeatCount", repeat}, {"sendType", 1}});
  };
  ASSERT_TRUE(in.take(other("a", "1", 1), kT0));
  ASSERT_TRUE(in.take(other("b", "2", 1), kT0 + 10));
  ASSERT_TRUE(in.take(other("c", "3", 1), kT0 + 20));
  ASSERT_TRUE(in.take(other("a", "4", 2), kT0 + 30));  // "a" keeps its first place
  // At 30025, "a" has been silent for 29995 ms, "b" for 30015 and "c" for 30005. So "b" and "c"
  // are over the limit and "a" stays open.
  const auto stale = flush_stale_pending_gifts(in.tracking.pendingGifts, kT0 + 30025);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].gift.userId, "b");
  EXPECT_EQ(stale[1].gift.userId, "c");
  // Closes what is still open without looking at idle time, and stamps the reason passed in. Here
  // "a" has been silent for just 29996 ms.
  const auto rest = flush_all_pending_gifts(in.tracking.pendingGifts, FinalizationReason::manual, kT0 + 30026);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].gift.userId, "a");
  EXPECT_EQ(rest[0].reason, FinalizationReason::manual);
  EXPECT_EQ(rest[0].count, 2);
  // Asks for open entries rather than for an empty container, since closed markers can remain in
  // pendingGifts.
  EXPECT_FALSE(in.tracking.pendingGifts.has_open());
}

TEST(ComboAggregation, RefusedGiftsBookNothing) {
  const struct {
    const char* name;
    // A combo key needs a room, a sender and a group, and a blank sender counts as missing.
    // Without the key there is no mark to compare with, so the message is refused instead of being
    // booked as a single gift.
    Json fields;
  } rows[] = {
      {"combo without group", {{"msgId", "x1"}, {"isCombo", true}, {"repeatCount", 2}, {"sendType", 1}}},
      {"combo without room", {{"roomId", nullptr}, {"msgId", "x2"}, {"isCombo", true}, {"groupId", "g"}, {"repeatCount", 2}}},
      {"combo without sender", {{"userId", " "}, {"msgId", "x3"}, {"isCombo", true}, {"groupId", "g"}, {"repeatCount", 2}}},
      {"single with nothing to count", {{"msgId", "x4"}, {"quantity", 0}, {"repeatCount", 0}}},
  };
  for (const auto& row : rows) {
    Intake in;
    EXPECT_FALSE(in.take(gift_of(row.fields), kT0)) << row.name;
    EXPECT_EQ(in.tracking.totalScore, 0) << row.name;
    EXPECT_TRUE(in.tracking.userTotals.empty()) << row.name;
  }
}

TEST(ComboAggregation, SingleGiftsCountRepeatsThenQuantityAndRejectSeenIds) {
  Intake in;
  auto r = in.take(gift_of({{"msgId", "s1"}, {"repeatCount", 4}, {"quantity", 1}}), kT0);
  ASSERT_TRUE(r && r->finished);
  // A positive repeat count wins over the quantity, 4 against 1. The next gift has repeat count 0
  // and falls back to its quantity of 3.
  EXPECT_EQ(r->countDelta, 4);
  EXPECT_EQ(r->finished->reason, FinalizationReason::non_combo);
  // A single gift finishes in the same intake and has no combo key, neither here nor on the
  // result.
  EXPECT_EQ(r->finished->key, std::nullopt);
  EXPECT_EQ(r->key, std::nullopt);
  r = in.take(gift_of({{"msgId", "s2"}, {"repeatCount", 0}, {"quantity", 3}}), kT0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->countDelta, 3);
  // The id alone decides: s1 is refused although its quantity differs, because it was seen 299999
  // ms ago and has not yet been pruned.
  EXPECT_FALSE(in.take(gift_of({{"msgId", "s1"}, {"quantity", 9}}), kT0 + 299999));
  r = in.take(gift_of({{"msgId", "free"}, {"unitPrice", 0}}), kT0);
  ASSERT_TRUE(r && r->finished);
  // A gift worth nothing still counts as one gift; a score of 0 is no ground for refusing it.
  EXPECT_EQ(r->finished->count, 1);
  EXPECT_EQ(r->finished->score, 0);
}

TEST(ComboAggregation, CombosStartAtTheirFirstRepeatAndNeverLowerTheMark) {
  Intake in;
  auto r = in.take(combo("m1", 3, 1), kT0);
  ASSERT_TRUE(r);
  // With no mark yet, the first message books its full repeat count, so repeats whose messages did
  // not arrive are included.
  EXPECT_EQ(r->countDelta, 3);
  EXPECT_FALSE(in.take(combo("m2", 2, 1), kT0 + 1));
  // Repeat 2 arrived after 3. Lowering the mark to 2 would let a later repeat 3 be booked a second
  // time.
  EXPECT_EQ(in.tracking.pendingGifts.find("r1:u1:5655:g1")->highWater, 3);
  // An only message with a closing send type (or none) books and closes at once.
  Intake once;
  r = once.take(gift_of({{"msgId", "o1"}, {"isCombo", true}, {"groupId", "g9"}, {"repeatCount", 2}}), kT0);
  ASSERT_TRUE(r && r->finished);
  EXPECT_EQ(r->finished->count, 2);
  EXPECT_EQ(r->finished->reason, FinalizationReason::send_type);
}

TEST(ComboAggregation, HighWaterSurvivesARoundResetSoNothingIsBookedTwice) {
  Intake in;
  ASSERT_TRUE(in.take(combo("m1", 5, 1), kT0));
  // Clears the round's tracking but not in.marks, which still holds 5 for this combo. That is why
  // repeat 7 books 2 and not 7.
  reset_round_gift_tracking(in.tracking);
  auto r = in.take(combo("m2", 7, 1), kT0 + 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->countDelta, 2);
  EXPECT_EQ(r->scoreDelta, 20);
  // A closing message that adds nothing still closes the combo with its totals.
  r = in.take(combo("m3", 7, 0), kT0 + 2000);
  ASSERT_TRUE(r && r->finished);
  EXPECT_EQ(r->countDelta, 0);
  // The totals cover what was booked since the reset, 7 - 5 = 2, and leave out the 5 that belong
  // to the round before.
  EXPECT_EQ(r->finished->count, 2);
}

TEST(ComboAggregation, AStreakBookedBeforeARoundResetReportsNoGiftOfNone) {
  // After the reset, the streak's re-sent repeat and its end message add
  // nothing: neither is a gift (of count 0, worth 0), at once or when
  // the pending gifts are flushed.
  const struct {
    const char* name;
    int sendType;
  } rows[] = {{"re-sent repeat", 1}, {"end message", 0}};
  for (const auto& row : rows) {
    Intake in;
    ASSERT_TRUE(in.take(combo("m1", 5, 1), kT0)) << row.name;
    reset_round_gift_tracking(in.tracking);
    // Repeat 5 equals the mark and nothing has been booked since the reset. A closing message gets
    // no result in that case, unlike one that ends a combo with bookings in the new round.
    EXPECT_FALSE(in.take(combo("m2", 5, row.sendType), kT0 + 1000)) << row.name;
    EXPECT_TRUE(flush_all_pending_gifts(in.tracking.pendingGifts, FinalizationReason::timeout, kT0 + 2000).empty()) << row.name;
    // The mark still holds: a later repeat books only what is new.
    const auto r = in.take(combo("m3", 6, 0), kT0 + 3000);
    ASSERT_TRUE(r && r->finished) << row.name;
    // Repeat 6 against the mark of 5 leaves one gift worth 10.
    EXPECT_EQ(r->finished->count, 1) << row.name;
    EXPECT_EQ(r->finished->score, 10) << row.name;
  }
}

TEST(ComboAggregation, HighWaterPruneKeepsEntriesIdleForExactly30000Ms) {
  ComboHighWaterTable table;
  table.insert_or_assign("old", {3, kT0 - 30001});
  table.insert_or_assign("edge", {2, kT0 - 30000});
  table.insert_or_assign("young", {1, kT0});
  // Entries go when idle for more than 30000 ms, so "old" at 30001 is dropped and "edge" stays,
  // now first in the table.
  prune_combo_high_water(table, kT0);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->key, "edge");
}

TEST(ComboAggregation, SeenIdsArePrunedByAgeAndSizeAtMost1000PerIntake) {
  Intake in;
  // All ids carry the same time, so the order of insertion alone decides which of them are removed
  // first.
  for (int i = 0; i < 21500; ++i) {
    in.tracking.seenMessages.insert_or_assign("id" + std::to_string(i), kT0);
  }
  in.tracking.lastPruneAt = kT0;  // no time-based pruning yet
  ASSERT_TRUE(in.take(gift_of({{"msgId", "n1"}}), kT0 + 1));
  EXPECT_EQ(in.tracking.seenMessages.size(), 20501u);  // 1000 removed, then n1 added
  // The oldest insertions go first: id0 to id999 are removed and id1000 becomes the front.
  EXPECT_FALSE(in.tracking.seenMessages.contains("id999"));
  EXPECT_TRUE(in.tracking.seenMessages.contains("id1000"));

  // All ids expired: time pruning removes 1000, size pruning has no budget left.
  ASSERT_TRUE(in.take(gift_of({{"msgId", "n2"}}), kT0 + 300001));
  // 20501 - 1000 + 1 = 19502. The limit of 1000 is shared by both kinds of pruning, which bounds
  // the removal work of one intake.
  EXPECT_EQ(in.tracking.seenMessages.size(), 19502u);
  EXPECT_EQ(in.tracking.lastPruneAt, kT0 + 300001);
  // Within 10000 ms of the last pruning, ids are not pruned by age.
  ASSERT_TRUE(in.take(gift_of({{"msgId", "n3"}}), kT0 + 309000));
  // Just 8999 ms have passed since the last pruning, so n3 is added and the expired ids wait for a
  // later intake.
  EXPECT_EQ(in.tracking.seenMessages.size(), 19503u);
}

TEST(ComboAggregation, UserTotalsKeepTheFirstNameAndTakeNewerIds) {
  Intake in;
  ASSERT_TRUE(in.take(gift_of({{"msgId", "a"}, {"nickname", "First"}}), kT0));
  ASSERT_TRUE(in.take(gift_of({{"msgId", "b"}, {"nickname", "Second"}, {"uniqueId", "handle"}, {"avatar", "p.png"}}),
                      kT0));
  const auto* total = in.tracking.userTotals.find("u1");
  ASSERT_NE(total, nullptr);
  // A name once set is kept, while the handle and avatar that the first gift lacked are filled in
  // from the second.
  EXPECT_EQ(total->userName, "First");
  EXPECT_EQ(total->senderTiktokId, "handle");
  EXPECT_EQ(total->userAvatar, "p.png");
  EXPECT_EQ(total->score, 20);
  EXPECT_EQ(total->giftCount, 2);
}

TEST(ComboAggregation, TrackedGiftReadsAmountsWithItsOwnDefaults) {
  // Blank texts count as missing, so the id comes from messageId, trimmed. Amounts that are blank,
  // negative or not finite become 0, where a gift detail would raise quantity and repeat count to
  // 1. The sender stays empty and gets no anonymous id.
  const auto t = make_tracked_gift(
      gift_of({{"msgId", " "}, {"messageId", " m "}, {"userId", " "}, {"uniqueId", ""}, {"quantity", "  "},
               {"repeatCount", "inf"}, {"sendType", "x"}, {"unitPrice", "-3"}, {"groupId", " g "}}),
      kT0);
  EXPECT_EQ(t.messageId, "m");
  EXPECT_EQ(t.userId, "");
  EXPECT_EQ(t.repeatCount, 0);
  EXPECT_EQ(t.quantity, 0);
  EXPECT_EQ(t.sendType, 0);
  EXPECT_EQ(t.unitPrice, 0);
  EXPECT_EQ(t.groupId, "g");
  // A null send type stays absent, while the unreadable text above became 0.
  EXPECT_EQ(make_tracked_gift(gift_of({{"sendType", nullptr}}), kT0).sendType, std::nullopt);
}

TEST(ComboAggregation, FailedMarksBookNothingMore) {
  Intake in;
  // Failed marks stop single gifts as well as combos, although singles have no mark. The refusal
  // comes before any state changes: not even the message id is remembered, so it is not taken for
  // a duplicate later.
  in.marks.failed = true;
  EXPECT_FALSE(in.take(combo("m1", 2, 1), kT0));
  EXPECT_FALSE(in.take(gift_of({{"msgId", "m2"}, {"quantity", 1}}), kT0));
  EXPECT_TRUE(in.marks.failed);
  EXPECT_TRUE(in.marks.table.empty());
  EXPECT_TRUE(in.tracking.pendingGifts.empty());
  EXPECT_TRUE(in.tracking.seenMessages.empty());
  EXPECT_EQ(in.tracking.totalScore, 0);
}

}  // namespace
}  // namespace zelto::engine
