/*
 * Feeds gifts to a RuntimeManager at chosen times and checks which events come out, with which
 * fields and in what order. Outside a running round the manager keeps the gift itself: open combos
 * sit in round_gifts, and gift_contexts holds the session and round state that the later report
 * will carry. In a running round the mode scores the gift, while the manager still closes combos
 * it had left open. Both sides share one set of combo marks. Time moves only through the now
 * argument, so the offsets from kT0 decide which combos are due.
 */
#include "runtime_engine/manager.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixtures.hpp"

// The gift job: what the mode books in a round, and what the manager books
// and reports itself outside one.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using testing::combo_gift;
using testing::configure;
using testing::configure_payload;
using testing::event_types;
using testing::kT0;
using testing::live_gift;

using Types = std::vector<std::string>;

TEST(ManagerGiftIntake, ASingleGiftOutsideARoundIsReportedWithTheSessionContext) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  const auto out = run_gift_event_job(manager, kT0 + 5, live_gift({{"msgId", "m1"}, {"quantity", 3}}));
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.snapshot, nullptr);
  ASSERT_EQ(out.events.size(), 1u);
  // The comparison is on text, so a number's written form counts too: json equality would take 0.0
  // for 0. Three gifts at a unit price of 10 give totalCost 30, and a gift that is no combo uses
  // its message id as giftDetailKey.
  EXPECT_EQ(out.events[0].dump(1), Json::parse(R"({
    "bindType": "NONE", "diamondCost": 10, "eventType": "GIFT_RECEIVED",
    "finalizationReason": "non_combo", "giftCategory": "NORMAL_GIFT", "giftDetailKey": "m1",
    "giftId": "5655", "giftName": "Rose", "giftQuantity": 3, "isCombo": false, "messageId": "m1",
    "messageTimestamp": 1700000000005, "msgId": "m1", "presetId": "p1", "quantity": 3,
    "repeatCount": 0, "repeatEnd": true, "roundStatus": "idle", "scoreDelta": 0,
    "sentAt": 1700000000005, "tiktokId": "room-1", "tiktokRoomId": "room-1", "totalCost": 30,
    "unitPrice": 10, "userId": "u1", "userName": "Uma"})")
                                   .dump(1));
  // Nothing was scored for any anchor.
  EXPECT_EQ(manager.last_snapshot->anchors[0].score, 0);
}

TEST(ManagerGiftIntake, AComboReportsTheContextOfItsLastAddingRepeat) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  EXPECT_TRUE(run_gift_event_job(manager, kT0 + 10, combo_gift("m1", 2, 1)).events.empty());
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 20).success());
  ASSERT_TRUE(run_runtime_end_job(manager, kT0 + 30).success());
  // Repeat 3 goes beyond the 2 booked while idle, so the stored context is taken anew, now with
  // the round status "ended". The start and end in between leave the combo open.
  EXPECT_TRUE(run_gift_event_job(manager, kT0 + 40, combo_gift("m2", 3, 1)).events.empty());
  // A closing message that adds no repeat still closes the combo.
  const auto out = run_gift_event_job(manager, kT0 + 50, combo_gift("m3", 3, 0));
  ASSERT_EQ(event_types(out), Types{"GIFT_RECEIVED"});
  const auto& event = out.events[0];
  EXPECT_EQ(event["roundStatus"], "ended");
  // The report covers the whole combo, not just what came after the round: 2 repeats from m1 and 1
  // from m2 make 3, at 10 each 30.
  EXPECT_EQ(event["giftQuantity"], 3);
  EXPECT_EQ(event["totalCost"], 30);
  EXPECT_EQ(event["scoreDelta"], 0);
  EXPECT_EQ(event["finalizationReason"], "send_type");
  // The key is built from room, user and gift id with a last part g1, not from a message id, which
  // is why three messages with different ids count as one combo.
  EXPECT_EQ(event["giftDetailKey"], "room-1:u1:5655:g1");
  EXPECT_TRUE(manager.gift_contexts.empty());
}

TEST(ManagerGiftIntake, AnOpenComboOutsideARoundClosesAfterMoreThan30000MsOfSilence) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_gift_event_job(manager, kT0 + 100, combo_gift("m1", 1, 1));
  run_gift_event_job(manager, kT0 + 200, combo_gift("m2", 4, 1));
  // Silence counts from the latest message at kT0 + 200, not from the first. At exactly 30000 ms
  // the combo is still open; one millisecond more closes it.
  EXPECT_TRUE(run_runtime_tick_job(manager, kT0 + 200 + 30000).events.empty());
  const auto out = run_runtime_tick_job(manager, kT0 + 200 + 30001);
  EXPECT_EQ(out.snapshot, nullptr);  // the idle round publishes nothing of its own
  ASSERT_EQ(event_types(out), Types{"GIFT_RECEIVED"});
  EXPECT_EQ(out.events[0]["finalizationReason"], "timeout");
  // Repeat counts are running totals, so 1 followed by 4 makes 4 and not 5.
  EXPECT_EQ(out.events[0]["giftQuantity"], 4);
  EXPECT_EQ(out.events[0]["messageId"], "m2");
  // A closed combo is gone from the books, so a much later tick must not report it again.
  EXPECT_TRUE(run_runtime_tick_job(manager, kT0 + 100000).events.empty());
}

TEST(ManagerGiftIntake, TheNextGiftJobAlsoClosesDueCombosBeforeItsOwnGift) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_gift_event_job(manager, kT0, combo_gift("m1", 2, 1));
  const auto out = run_gift_event_job(manager, kT0 + 30001, live_gift({{"msgId", "s1"}}));
  ASSERT_EQ(event_types(out), (Types{"GIFT_RECEIVED", "GIFT_RECEIVED"}));
  EXPECT_EQ(out.events[0]["finalizationReason"], "timeout");
  EXPECT_EQ(out.events[1]["finalizationReason"], "non_combo");
}

TEST(ManagerGiftIntake, WithoutASessionNothingIsBooked) {
  RuntimeManager manager(testing::test_mode_builders());
  // A null sessionId leaves the game configured but without a session. The job still succeeds, and
  // the message id is not even remembered as seen.
  configure(manager, configure_payload({{"sessionId", nullptr}}));
  const auto out = run_gift_event_job(manager, kT0, live_gift({{"msgId", "m1"}}));
  EXPECT_TRUE(out.success());
  EXPECT_TRUE(out.events.empty());
  EXPECT_TRUE(manager.round_gifts.seenMessages.empty());
}

TEST(ManagerGiftIntake, FinishedGiftsOfAnotherSessionOrWorthNothingAreDropped) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  const auto snapshot = *manager.last_snapshot;
  // Built by hand to call finalize_gift_event directly: 2 repeats worth 20, filed under k1.
  FinishedGift finished{make_tracked_gift(live_gift({{"msgId", "m"}}), kT0), std::string("k1"), 2, 20,
                        FinalizationReason::timeout};
  // The stored context names another session than the snapshot. The gift is dropped, and its
  // context must be removed as well, or it would stay behind under k1.
  manager.gift_contexts.insert_or_assign("k1", GiftContext{"old-session", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(finalize_gift_event(manager, finished, finished.key, snapshot), std::nullopt);
  EXPECT_TRUE(manager.gift_contexts.empty());

  manager.gift_contexts.insert_or_assign("k1", capture_gift_context(snapshot));
  finished.count = 0;
  finished.score = 0;
  EXPECT_EQ(finalize_gift_event(manager, finished, finished.key, snapshot), std::nullopt);
  EXPECT_TRUE(manager.gift_contexts.empty());

  // Without a stored context the snapshot's own is used; an absent round status is null.
  finished.count = 1;
  auto without_status = snapshot;
  without_status.roundStatus.reset();
  // The call before erased k1, so the context now comes from the snapshot passed in. A count of 1
  // is enough for a report even though the score is still 0.
  auto event = finalize_gift_event(manager, finished, finished.key, without_status);
  ASSERT_TRUE(event);
  EXPECT_TRUE((*event)["roundStatus"].is_null());
}

TEST(ManagerGiftIntake, ARunningPkReviveTakesTheGiftInsteadOfTheManager) {
  RuntimeManager manager(testing::test_mode_builders());
  // No configure here: the manager only gets a handmade last_snapshot. The ended round would
  // normally leave the gift to the manager, so the revive phase alone makes the difference.
  RuntimeSnapshot snapshot;
  snapshot.sessionId = "s1";
  snapshot.roundStatus = RuntimeRoundStatus::ended;
  snapshot.pk = PkModeSnapshot{};
  snapshot.pk->revive = RuntimePkReviveSnapshot{};
  for (const char* phase : {"running", "paused"}) {
    snapshot.pk->revive->phase = phase;
    manager.last_snapshot = std::make_shared<const RuntimeSnapshot>(snapshot);
    // Each phase sends its own message id, so an empty answer can't come from the gift being taken
    // for a repeated message.
    EXPECT_TRUE(run_gift_event_job(manager, kT0, live_gift({{"msgId", std::string("m-") + phase}})).events.empty());
  }
  snapshot.pk->revive->phase = "ended";
  manager.last_snapshot = std::make_shared<const RuntimeSnapshot>(snapshot);
  EXPECT_EQ(run_gift_event_job(manager, kT0, live_gift({{"msgId", "m3"}})).events.size(), 1u);
}

TEST(ManagerGiftIntake, InARunningRoundTheModeScoresAndTheManagerOnlyClosesItsDueCombos) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_gift_event_job(manager, kT0, combo_gift("m1", 2, 1));  // booked by the manager, left open
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 1000).success());
  // The combo from kT0 has been silent for 30001 ms and is due in the same job that brings the new
  // gift. Starting the round did not drop it.
  const auto out = run_gift_event_job(manager, kT0 + 30001, live_gift({{"msgId", "s1"}, {"quantity", 2}}));
  ASSERT_TRUE(out.snapshot);
  EXPECT_EQ(out.snapshot, manager.last_snapshot);
  // The mode's events first, then the manager's due combo.
  ASSERT_EQ(event_types(out), (Types{"GIFT_SCORE_DELTA", "GIFT_RECEIVED", "GIFT_RECEIVED"}));
  EXPECT_EQ(out.events[1]["anchorId"], "a1");
  EXPECT_EQ(out.events[2]["finalizationReason"], "timeout");
  // The context was taken when the combo was booked, before the start, so the report says "idle"
  // although the round is running by now.
  EXPECT_EQ(out.events[2]["roundStatus"], "idle");
  // Only the new gift scores, 2 at 10 each. The combo's repeats belong to the time before the
  // round and add nothing.
  EXPECT_EQ(out.snapshot->anchors[0].score, 20);
  EXPECT_FALSE(manager.round_gifts.seenMessages.contains("s1"));
}

TEST(ManagerGiftIntake, ComboMarksAreSharedSoARoundChangeNeverBooksARepeatTwice) {
  RuntimeManager manager(testing::test_mode_builders());
  configure(manager);
  run_gift_event_job(manager, kT0, combo_gift("m1", 3, 1));  // the manager books repeats 1..3
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 1000).success());
  const auto out = run_gift_event_job(manager, kT0 + 2000, combo_gift("m2", 5, 1));
  ASSERT_EQ(event_types(out), Types{"GIFT_SCORE_DELTA"});
  // The shared mark stands at 3, so a repeat count of 5 adds 5 - 3 = 2, worth 20. Without sharing,
  // the mode would score repeats 1 to 3 as well.
  EXPECT_EQ(out.events[0]["quantity"], 2);
  EXPECT_EQ(out.events[0]["scoreDelta"], 20);
}

// Free and solo score a round's gifts only for an active anchor of the
// roster; without one the manager reports the gift rather than lose it.
TEST(ManagerGiftIntake, ARoundWithoutAnActiveAnchorStillReportsItsGifts) {
  RuntimeManager manager(testing::test_mode_builders());
  auto payload = configure_payload();
  payload["preset"]["anchors"] = Json::array();
  configure(manager, payload);
  ASSERT_TRUE(run_runtime_start_job(manager, kT0 + 1000).success());
  const auto out = run_gift_event_job(manager, kT0 + 2000, live_gift({{"msgId", "m1"}}));
  ASSERT_EQ(event_types(out), Types{"GIFT_RECEIVED"});
  EXPECT_EQ(out.events[0]["roundStatus"], "running");
  EXPECT_EQ(out.events[0]["bindType"], "NONE");
  // The key must be absent altogether, not present with a null value.
  EXPECT_FALSE(out.events[0].contains("anchorId"));
}

}  // namespace
}  // namespace zelto::engine
