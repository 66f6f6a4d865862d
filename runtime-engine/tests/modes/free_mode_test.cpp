/*
 * Drives a RuntimeManager through jobs and compares the events and snapshots they return. Time is
 * an argument of the jobs, so rounds of a minute run without waiting and the expected clocks are
 * exact sums from kT0. A manager has to be configured before the free commands work; from there
 * the usual path is start, gifts or votes, ticks, and an end or a time-out. A few tests call the
 * settings reader, the progress formula and the leaderboard directly. An empty text from mismatch
 * means agreement, and the expected side may name just the fields that matter.
 */
#include "runtime_engine/modes/free.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "modes/mode_fixtures.hpp"
#include "modes/free/free_rules.hpp"
#include "modes/mode_support.hpp"
#include "runtime_engine/mode_commands.hpp"

// Free mode: settings, standings, whole rounds through the manager, votes,
// the free commands, the settings update and the preset refresh.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using namespace mode_testing;
using Types = std::vector<std::string>;

// Read through the const accessor: a mutable look counts as a change of the
// mode state and would make the manager's pending snapshot stale.
const FreeModeState& free_state(RuntimeManager& manager) {
  // std::as_const selects the const accessor, and the cast gives null when another mode is active.
  // ASSERT cannot be used in a function that returns a value, so callers must have configured free
  // mode before they come here.
  auto* state = dynamic_cast<const FreeModeState*>(std::as_const(manager.mode).state());
  EXPECT_NE(state, nullptr);
  return *state;
}

// The duration is rounded and falls back to 180 when the result is not positive: 0.4 becomes 0 and
// so 180, while 0.5 becomes 1. Huge values stop at the largest 64-bit integer. The target is cut
// down instead of rounded, "12.9" gives 12, and is clamped to 0..999999999. A section that is not
// an object behaves like an empty one.
TEST(FreeModeSettings, ReadsDurationTargetAndSwitches) {
  struct Row {
    const char* section;
    std::int64_t roundDuration;
    std::int64_t targetScore;
    // This switch needs a real JSON true; the text "true" leaves it off.
    bool targetEnabled;
  };
  const Row rows[] = {
      {R"({})", 180, 0, false},
      {R"({"roundDuration": 0.4})", 180, 0, false},
      {R"({"roundDuration": 0.5})", 1, 0, false},
      {R"({"roundDuration": "90"})", 90, 0, false},
      {R"({"roundDuration": true})", 1, 0, false},
      {R"({"roundDuration": "soon"})", 180, 0, false},
      {R"({"roundDuration": 1e300})", INT64_MAX, 0, false},
      {R"({"targetScore": -5})", 180, 0, false},
      {R"({"targetScore": 5e9})", 180, 999999999, false},
      {R"({"targetScore": "12.9"})", 180, 12, false},
      {R"({"targetScore": "x", "targetScoreEnabled": "true"})", 180, 0, false},
      {R"({"targetScore": null, "targetScoreEnabled": true})", 180, 0, true},
      {R"([1, 2])", 180, 0, false},
  };
  for (const auto& row : rows) {
    const auto config = read_free_mode_config(Json::parse(row.section));
    EXPECT_EQ(config.roundDuration, row.roundDuration) << row.section;
    EXPECT_EQ(config.targetScore, row.targetScore) << row.section;
    EXPECT_EQ(config.targetScoreEnabled, row.targetEnabled) << row.section;
  }
  EXPECT_TRUE(read_free_mode_config(Json::parse(R"({"autoPauseOnTimeout": true})")).autoPauseOnTimeout);
  // The vote switch is read more loosely than the target switch: here the number 1 is enough.
  EXPECT_TRUE(read_free_mode_config(Json::parse(R"({"interactiveVote": {"enabled": 1}})")).interactiveVote.enabled);
}

// With a target above zero, progress is score over target, capped at 1: 50 of 200 gives 0.25 and
// 500 of 200 gives 1. Otherwise the clock decides, starting at 0.1: with 25 of 100 seconds left,
// 0.1 + 0.9 × 0.75 = 0.775. An enabled target of 0 also falls back to the clock, which avoids a
// division by zero, and a remaining time below zero counts as finished.
TEST(FreeModeProgress, FollowsTargetOrClock) {
  EXPECT_DOUBLE_EQ(free_round_progress(50, false, 0, 180, std::nullopt), 0.1);
  EXPECT_DOUBLE_EQ(free_round_progress(50, false, 0, 100, 25), 0.775);
  EXPECT_DOUBLE_EQ(free_round_progress(50, true, 0, 100, 100), 0.1);
  EXPECT_DOUBLE_EQ(free_round_progress(50, true, 200, 100, 100), 0.25);
  EXPECT_DOUBLE_EQ(free_round_progress(500, true, 200, 100, 100), 1.0);
  EXPECT_DOUBLE_EQ(free_round_progress(0, false, 0, 100, -4), 1.0);
}

RuntimeAnchorSnapshot anchor(const char* id, std::int64_t score, std::int64_t order) {
  RuntimeAnchorSnapshot a;
  a.id = id;
  a.name = id;
  a.score = score;
  a.displayOrder = order;
  return a;
}

TEST(FreeLeaderboard, ScoreBaselineCountsInTotalVoteBaselineOnlyInScore) {
  // b and c share both score and display order, so any difference between them later on has to
  // come from the votes.
  const std::vector<RuntimeAnchorSnapshot> anchors = {anchor("a", 100, 0), anchor("b", 120, 1), anchor("c", 120, 1)};
  InsertionOrderedMap<std::int64_t> scores, votes;
  InsertionOrderedMap<AnchorVotes> counted;
  scores.insert_or_assign("a", 50);
  auto board = mode_support::build_anchor_leaderboard(anchors, scores, votes, counted);
  // The own scores add up to 100 + 120 + 120 = 340, and the score baseline of 50 goes on top. It
  // also lifts a from 100 to 150 and so to the first place.
  EXPECT_EQ(board.total, 390);
  EXPECT_EQ(board.entries[0].id, "a");
  EXPECT_EQ(board.entries[0].score, 150);

  // The score baseline must go before the vote baseline is tried, or a would get both and the
  // total would stay at 390.
  scores.clear();
  votes.insert_or_assign("a", 50);
  counted.insert_or_assign("c", AnchorVotes{2, 3});
  board = mode_support::build_anchor_leaderboard(anchors, scores, votes, counted);
  // The vote baseline raises a to 150 again but leaves the total at 340, because votes are not
  // gifts. The 2 + 3 counted votes move c ahead of b and do not enter the total either.
  EXPECT_EQ(board.total, 340);
  std::vector<std::string> ids;
  for (const auto& entry : board.entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (Types{"a", "c", "b"}));
  EXPECT_EQ(board.entries[1].commentVotes, 2);
  EXPECT_EQ(board.entries[1].likeVotes, 3);
  EXPECT_EQ(board.entries[2].likeVotes, 0);
}

// The candidates are tried in a fixed order, and an id that matches no anchor, like "ghost", is
// passed over. The last argument lists the eliminated anchors; it matters for the fallback to the
// first anchor, but an active anchor is kept even when it is on that list.
TEST(FreeCurrentAnchor, SettingsThenSelectionThenActiveThenFirstNotEliminated) {
  RuntimeSnapshot snapshot;
  snapshot.anchors = {anchor("a", 0, 0), anchor("b", 0, 1), anchor("c", 0, 2)};
  RuntimeModeSettings settings;
  settings.free = FreeModeSettings{std::string("c"), std::nullopt};
  EXPECT_EQ(mode_support::resolve_current_anchor(snapshot, settings, {}), "c");
  settings.free->selectedAnchorId = "ghost";
  snapshot.free = FreeModeSnapshot{};
  snapshot.free->selectedAnchorId = "b";
  EXPECT_EQ(mode_support::resolve_current_anchor(snapshot, settings, {}), "b");
  snapshot.free->selectedAnchorId.reset();
  snapshot.activeAnchorId = "a";
  EXPECT_EQ(mode_support::resolve_current_anchor(snapshot, settings, {"a"}), "a");
  snapshot.activeAnchorId.reset();
  EXPECT_EQ(mode_support::resolve_current_anchor(snapshot, settings, {"a", "b"}), "c");
  // With every anchor eliminated the first one is still returned, so the result is empty just when
  // there are no anchors.
  EXPECT_EQ(mode_support::resolve_current_anchor(snapshot, settings, {"a", "b", "c"}), "a");
  EXPECT_EQ(mode_support::resolve_current_anchor(RuntimeSnapshot{}, settings, {}), std::nullopt);
}

// A whole free round with a target: start, a single gift reaching the
// target, the ticks down to the time-out and the round record.
TEST(FreeModeRound, PlaysThroughTimeoutWithRecordAndGoldenEvents) {
  // The round starts at 2000 with 3 seconds, so it ends at 5000. One gift of 3 × 10 = 30 reaches
  // the target at 2500, yet the round runs on until the time-out. The end moves the score into a
  // record whose id is built from the round number and the end time, free-round-2-5000, and resets
  // roundScore while the total score stays. The later next_round returns to idle with a full
  // countdown but keeps round number 2.
  const Json scenario = Json::parse(R"({
    "name": "free round to time-out",
    "giftDefaults": {"userId": "u1", "nickname": "Uma", "giftId": "5655", "giftName": "Rose", "unitPrice": 10},
    "steps": [
      {"at": 1000, "job": "configure", "payload": {
         "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running", "currentRound": 2,
         "preset": {"id": "p1", "name": "Friday", "mode": "free",
                    "anchors": [{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}],
                    "config": {"free": {"roundDuration": 3, "targetScoreEnabled": true, "targetScore": 30}}}},
       "expect": {"snapshot": {"mode": "free", "roundStatus": "idle", "countdown": 3, "activeAnchorId": "a1",
                               "roundClock": {"remainingSeconds": 3, "endsAt": null, "syncedAt": 1000},
                               "roundRoster": {"participatingAnchorIds": ["a1"], "waitingAnchorIds": ["a2"]},
                               "free": {"targetScore": 30, "targetScoreEnabled": true, "selectedAnchorId": "a1",
                                        "eliminatedAnchorIds": []}}}},
      {"at": 2000, "job": "start",
       "expect": {"events": [{"anchorId": "a1", "eventType": "ROUND_START"}],
                  "snapshot": {"roundStatus": "running", "progress": 0.0,
                               "roundClock": {"remainingSeconds": 3, "endsAt": 5000, "syncedAt": 2000},
                               "anchors": [{"id": "a1", "isActive": true, "roundCount": 1},
                                           {"id": "a2", "isActive": false, "roundCount": 0}]}}},
      {"at": 2500, "job": "gift", "gift": {"msgId": "m1", "messageId": "m1", "quantity": 3, "timestamp": 2400},
       "expect": {"eventTypes": ["GIFT_SCORE_DELTA", "GIFT_RECEIVED", "TARGET_REACHED"],
                  "eventsMatch": [{"anchorId": "a1", "bindType": "AUTO", "quantity": 3, "scoreDelta": 30},
                                  {"finalizationReason": "non_combo", "roundNumber": 2, "scoreDelta": 30,
                                   "totalCost": 30},
                                  {"anchorId": "a1", "message": "Anna reached the target"}],
                  "snapshot": {"progress": 1.0, "totalDiamonds": 30,
                               "anchors": [{"id": "a1", "score": 30, "roundScore": 30}, {"id": "a2"}],
                               "userRanking": [{"rank": 1, "userId": "u1", "score": 30}],
                               "free": {"currentRoundScore": 30,
                                        "currentRoundGiftDetails": [{"messageId": "m1", "quantity": 3,
                                                                     "totalPrice": 30,
                                                                     "finalizationReason": "non_combo"}]}}}},
      {"at": 3000, "job": "tick", "expect": {"events": [], "snapshot": {"countdown": 2}}},
      {"at": 5000, "job": "tick",
       "expect": {"events": [{"anchorId": "a1", "eventType": "ROUND_END", "progressAtEnd": 1.0, "reason": "timeout",
                              "roundNumber": 2, "scoreDelta": 30, "targetReached": true, "targetScore": 30,
                              "targetScoreEnabled": true}],
                  "snapshot": {"roundStatus": "ended", "countdown": 0, "activeAnchorId": "a1",
                               "roundClock": {"remainingSeconds": 0, "endsAt": null, "syncedAt": 5000},
                               "anchors": [{"id": "a1", "score": 30, "roundScore": 0}, {"id": "a2"}],
                               "free": {"lastRoundResult": {"roundNumber": 2, "anchorId": "a1", "anchorName": "Anna",
                                                            "score": 30, "targetReached": true,
                                                            "progressAtEnd": 1.0},
                                        "roundRecords": [{"id": "free-round-2-5000", "startedAt": 2000,
                                                          "endedAt": 5000, "score": 30,
                                                          "contributions": [{"userId": "u1", "score": 30}],
                                                          "giftDetails": [{"messageId": "m1"}]}]}}}},
      {"at": 6000, "job": "tick", "expect": {"events": []}},
      {"at": 7000, "job": "next_round",
       "expect": {"events": [], "snapshot": {"roundStatus": "idle", "currentRound": 2, "countdown": 3,
                                             "free": {"currentRoundScore": 0}}}}
    ]})");
  auto read = testing::read_scenario(scenario);
  ASSERT_TRUE(read.ok()) << read.error();
  const auto outputs = testing::run_scenario(*read, default_mode_builders());
  // There is one output per step, so the index below can be counted from the scenario.
  ASSERT_EQ(outputs.size(), 7u);
  // Index 5 is the tick at 6000. That step's expectation covers its events alone, so the missing
  // snapshot has to be checked on the output itself.
  EXPECT_FALSE(outputs[5].snapshot) << "an ended round publishes nothing on a tick";
}

// With automatic pausing the first time-out pauses the round instead of ending it, which leaves
// room to go on by hand. The flag autoPausedAtZero remembers that this chance was used, so the
// time-out after the resume does end the round.
TEST(FreeModeRound, AutoPauseAtZeroThenEndsAtTheNextTimeout) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", {{"roundDuration", 2}, {"autoPauseOnTimeout", true}}));
  run_runtime_start_job(manager, kT0);
  auto paused = run_runtime_tick_job(manager, kT0 + 2000);
  EXPECT_EQ(event_types(paused), (Types{"ROUND_PAUSED"}));
  EXPECT_EQ(paused.events[0]["anchorId"], "a1");
  EXPECT_EQ(mismatch({{"roundStatus", "paused"}, {"free", {{"autoPausedAtZero", true}}}}, written(paused)), "");
  // The round is paused, so another tick after its end time must not report the pause a second
  // time.
  EXPECT_TRUE(run_runtime_tick_job(manager, kT0 + 3000).events.empty());

  // A start on a paused round resumes it. No time is left at this point, so a tick one millisecond
  // later is already a time-out.
  auto resumed = run_runtime_start_job(manager, kT0 + 10000);
  EXPECT_EQ(event_types(resumed), (Types{"ROUND_RESUMED"}));
  auto ended = run_runtime_tick_job(manager, kT0 + 10001);
  ASSERT_EQ(event_types(ended), (Types{"ROUND_END"}));
  EXPECT_EQ(ended.events[0]["reason"], "timeout");
  // Once cleared, the flag is left out of the written snapshot rather than written as false.
  EXPECT_FALSE(written(ended)["free"].contains("autoPausedAtZero"));
}

// Events of an open combo change the score at once, but the gift itself is reported when the combo
// closes. Ending the round has to close it first, so that GIFT_RECEIVED comes before ROUND_END and
// the record holds the finished gift.
TEST(FreeModeRound, PauseFreezesCountdownAndEndFlushesOpenCombosFirst) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", {{"roundDuration", 60}}));
  run_runtime_start_job(manager, kT0);
  // The shared groupId ties the messages into one combo, while each has its own message id so that
  // it is not dropped as a duplicate.
  auto combo = [](const char* msgId, int repeat) {
    return gift({{"msgId", msgId}, {"messageId", msgId}, {"isCombo", true}, {"groupId", "g1"},
                 {"repeatCount", repeat}, {"sendType", 1}, {"timestamp", kT0 + repeat}});
  };
  auto first = run_gift_event_job(manager, kT0 + 100, combo("c1", 1));
  EXPECT_EQ(event_types(first), (Types{"GIFT_SCORE_DELTA"}));
  auto second = run_gift_event_job(manager, kT0 + 200, combo("c2", 3));
  EXPECT_EQ(event_types(second), (Types{"GIFT_SCORE_DELTA"}));
  // The repeat count is a running total and not an increment: 1 followed by 3 gives one entry with
  // quantity 3 and price 30, not quantity 4. The combo key joins user, gift and group.
  const Json open = written(second)["free"]["currentRoundGiftDetails"];
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(mismatch({{"comboKey", "u1:5655:g1"}, {"quantity", 3}, {"totalPrice", 30}, {"pending", true},
                      {"repeatEnd", false}},
                     open[0]),
            "");

  // After 22.8 of 60 seconds, 37.2 are left, and the countdown rounds up to 38. A paused clock has
  // no end time, since that depends on when the round resumes.
  auto paused = run_runtime_pause_job(manager, kT0 + 22800);
  EXPECT_EQ(mismatch({{"countdown", 38}, {"roundClock", {{"remainingSeconds", 38}, {"endsAt", nullptr}}}},
                     written(paused)),
            "");
  EXPECT_TRUE(run_runtime_pause_job(manager, kT0 + 23000).events.empty());

  // The round is ended while still paused. No target was set in this preset, and the record then
  // counts the target as reached.
  auto ended = run_runtime_end_job(manager, kT0 + 30000);
  ASSERT_EQ(event_types(ended), (Types{"GIFT_RECEIVED", "ROUND_END"}));
  EXPECT_EQ(mismatch({{"finalizationReason", "manual"}, {"scoreDelta", 30}, {"anchorId", "a1"}}, ended.events[0]), "");
  EXPECT_EQ(ended.events[1]["reason"], "manual");
  const Json record = written(ended)["free"]["roundRecords"][0];
  EXPECT_EQ(mismatch({{"giftDetails", {{{"comboKey", "u1:5655:g1"}, {"repeatEnd", true}, {"pending", false},
                                         {"finalizationReason", "manual"}, {"quantity", 3}}}},
                      {"targetReached", true}},
                     record),
            "");
}

// A long round's record lists every gift of the round: it takes the nodes
// the running list showed (and a text writer already holds) instead of a
// copy of each gift.
TEST(FreeModeRound, ASettledRecordSharesTheRoundsGiftNodes) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", {{"roundDuration", 60}}));
  run_runtime_start_job(manager, kT0);
  RuntimeJobOutput last;
  for (int i = 1; i <= 20; ++i) {
    const std::string id = "m" + std::to_string(i);
    // Each gift has its own message id and is not a combo, so twenty gifts make twenty entries.
    last = run_gift_event_job(manager, kT0 + 100 * i, gift({{"msgId", id}, {"messageId", id}, {"timestamp", kT0 + i}}));
  }
  ASSERT_TRUE(last.snapshot);
  // Holding the shared snapshot keeps its gift nodes alive past the end of the round. Without it
  // their memory could be freed and reused, and the address comparison below would prove nothing.
  const auto running = last.snapshot.shared();
  const GiftDetailList& shown = running->free->currentRoundGiftDetails;
  ASSERT_EQ(shown.size(), 20u);

  auto ended = run_runtime_end_job(manager, kT0 + 30000);
  ASSERT_TRUE(ended.snapshot);
  const auto& records = ended.snapshot->free->roundRecords;
  ASSERT_EQ(records.size(), 1u);
  const GiftDetailList& recorded = records.front().giftDetails;
  ASSERT_EQ(recorded.size(), shown.size());
  // Addresses are compared, not contents: equal copies would pass a comparison by value but would
  // not show that the nodes are shared.
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(&recorded[i], &shown[i]) << "gift " << i;
  // The newest gift comes first, so index 0 is the twentieth message.
  EXPECT_EQ(written(ended)["free"]["roundRecords"][0]["giftDetails"][0]["messageId"], "m20");
}

TEST(FreeModeRound, GiftsOutsideARoundOrWithoutAnchorAreNotScoredByTheMode) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", Json::object()));
  // No start came before this gift, so it produces no GIFT_SCORE_DELTA and the anchor's score
  // stays at 0.
  auto idle = run_gift_event_job(manager, kT0, gift({{"msgId", "m1"}}));
  EXPECT_EQ(event_types(idle), (Types{"GIFT_RECEIVED"})) << "the manager reports it with the session context";
  EXPECT_EQ(free_state(manager).mode_snapshot.anchors[0].score, 0);
}

// The target is 100, and fifty likes make one vote. Entries in extra replace whole top-level keys,
// so passing an interactiveVote there has to repeat all of its fields.
Json vote_config(Json extra = Json::object()) {
  Json config = {{"roundDuration", 100},
                 {"targetScoreEnabled", true},
                 {"targetScore", 100},
                 {"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}, {"commentCooldownSeconds", 0}}}};
  for (auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

TEST(FreeModeVotes, LikesAndCommentsCountInScoreAndReachTheTarget) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", vote_config()));
  // These 500 likes arrive before the start and must not carry over; otherwise the 250 likes below
  // would yield more than 5 votes.
  EXPECT_TRUE(run_like_event_job(manager, kT0, like("v1", "l0", 500)).events.empty()) << "idle round";
  run_runtime_start_job(manager, kT0);

  // Nine gifts at 10 each bring the score to 90, close enough to the target for a few votes to
  // cross it. Separate users and message ids keep the gifts from being merged or skipped.
  for (int i = 0; i < 9; ++i) {
    run_gift_event_job(manager, kT0 + 10 + i, gift({{"msgId", "g" + std::to_string(i)}, {"userId", "u" + std::to_string(i)}}));
  }
  EXPECT_EQ(free_state(manager).mode_snapshot.free->currentRoundScore, 90);

  // 250 likes at 50 per vote make 5 votes, so 90 + 5 = 95 and the progress is 0.95. The job still
  // sends a single INTERACTION_VOTE event for all five.
  auto first = run_like_event_job(manager, kT0 + 100, like("v1", "l1", 250));
  EXPECT_EQ(event_types(first), (Types{"INTERACTION_VOTE"}));
  EXPECT_EQ(mismatch({{"voteType", "like"}, {"anchorId", "a1"}, {"anchorName", "Anna"}, {"userName", "n-v1"}},
                     first.events[0]),
                "");
  EXPECT_EQ(mismatch({{"progress", 0.95}, {"free", {{"interactiveVote", {{"likeVotes", 5}, {"commentVotes", 0},
                                                                         {"countedInScore", true}}}}},
                      {"leaderboard", {{{"id", "a1"}, {"score", 95}, {"likeVotes", 5}}, {{"id", "a2"}}, {{"id", "a3"}}}}},
                     written(first)),
            "");

  // The anchor's name is found inside the text and regardless of case, which adds one vote: 96.
  auto voted = run_comment_event_job(manager, kT0 + 200, comment("v2", "c1", "go ANNA go"));
  EXPECT_EQ(event_types(voted), (Types{"INTERACTION_VOTE"}));
  EXPECT_EQ(voted.events[0]["voteType"], "comment");
  // 200 likes add 4 votes and reach exactly 100. The vote event comes first, then TARGET_REACHED,
  // which is sent on the crossing and not again for the vote that follows.
  auto crossing = run_like_event_job(manager, kT0 + 400, like("v3", "l2", 200));
  EXPECT_EQ(event_types(crossing), (Types{"INTERACTION_VOTE", "TARGET_REACHED"}));
  EXPECT_EQ(written(crossing)["progress"], 1.0);
  auto after = run_like_event_job(manager, kT0 + 500, like("v4", "l3", 50));
  EXPECT_EQ(event_types(after), (Types{"INTERACTION_VOTE"})) << "already past the target";

  // The text does not contain the name of the anchor whose round it is, so there is neither a vote
  // nor a new snapshot.
  EXPECT_TRUE(run_comment_event_job(manager, kT0 + 600, comment("v2", "c99", "bea")).events.empty());
  EXPECT_FALSE(run_comment_event_job(manager, kT0 + 600, comment("v2", "c99", "bea")).snapshot);
  EXPECT_FALSE(run_like_event_job(manager, kT0 + 700, like("v1", "l1", 250)).snapshot) << "same message id";

  // The like votes add up to 5 + 4 + 1 = 10, with one comment vote beside them. The target counts
  // as reached through 90 + 11 = 101, but scoreDelta stays at the 90 that came from gifts.
  auto ended = run_runtime_end_job(manager, kT0 + 1000);
  EXPECT_EQ(mismatch({{"commentVotes", 1}, {"likeVotes", 10}, {"targetReached", true}, {"scoreDelta", 90}},
                     ended.events.back()),
            "");
}

TEST(FreeModeVotes, DisabledVoteOrPkGameIgnoresLikes) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", Json::object()));
  run_runtime_start_job(manager, kT0);
  // The likes would be worth votes if the feature were on; here the job succeeds without
  // publishing anything.
  const auto out = run_like_event_job(manager, kT0, like("v1", "l1", 1000));
  EXPECT_FALSE(out.snapshot);
  EXPECT_TRUE(out.success());

  // Viewer events on a manager that was never configured are ignored with success, whereas
  // commands such as selecting an anchor answer with an error.
  RuntimeManager none;
  EXPECT_TRUE(run_comment_event_job(none, kT0, comment("v", "c", "x")).success());
}

// After a restart the vendor still holds a running round the runtime never
// started: the round plays on from the vendor's start with what it booked.
TEST(FreeCommands, ResumedRoundKeepsTheVendorsStartAndBookedScores) {
  // Each row gives how long ago the round began, whether it pauses at zero, and the events and
  // snapshot of the single resume job. A start 5 seconds in the future counts as just begun, so
  // the countdown is 60 and not 65. When the time is already over, the job starts the round and
  // ends or pauses it at once, and the record keeps the original start time.
  const ResumedRoundCase rows[] = {
      {"40 s into a 60 s round", 40000, false, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 20},
        {"roundClock", {{"remainingSeconds", 20}, {"endsAt", kT0 + 20000}}},
        {"anchors", {{{"id", "a1"}, {"score", 130}, {"roundScore", 130}, {"isActive", true}, {"roundCount", 1}},
                     {{"id", "a2"}, {"score", 0}, {"roundScore", 0}}, {{"id", "a3"}}}},
        {"free", {{"currentRoundScore", 130}}}}},
      {"a start stamped ahead of this clock", -5000, false, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 60}, {"free", {{"currentRoundScore", 130}}}}},
      {"its time is over", 61000, false, {"ROUND_START", "ROUND_END"},
       {{"roundStatus", "ended"}, {"countdown", 0},
        {"anchors", {{{"id", "a1"}, {"score", 130}, {"roundScore", 0}}, {{"id", "a2"}}, {{"id", "a3"}}}},
        {"free", {{"lastRoundResult", {{"anchorId", "a1"}, {"score", 130}}},
                  {"roundRecords", {{{"startedAt", kT0 - 61000}, {"endedAt", kT0}, {"score", 130}}}}}}}},
      {"its time is over, pausing at zero", 60000, true, {"ROUND_START", "ROUND_PAUSED"},
       {{"roundStatus", "paused"}, {"countdown", 0}, {"free", {{"currentRoundScore", 130}, {"autoPausedAtZero", true}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeManager manager;
    // Configured 90 seconds before kT0, which lies before the earliest round start in the table,
    // 61 seconds back.
    configure(manager, preset_payload("free", {{"roundDuration", 60}, {"autoPauseOnTimeout", row.autoPause}}), kT0 - 90000);
    // Of the booked scores just a1's 130 counts: an id that is not in the preset and a negative
    // amount are dropped, so the total is 130 in every row.
    const StartedRoundArgs round{kT0 - row.startedAgoMs, {{"a1", 130}, {"nobody", 7}, {"a2", -3}}};
    auto out = run_runtime_resume_round_job(manager, kT0, round);
    ASSERT_TRUE(out.success()) << out.error.value_or("");
    EXPECT_EQ(event_types(out), row.events);
    EXPECT_EQ(mismatch(row.expected, written(out)), "");
    EXPECT_EQ(written(out)["totalDiamonds"], 130);
  }

  // New gifts count on top, the clock runs on, and a second resume is a
  // plain start (nothing booked twice).
  RuntimeManager manager;
  configure(manager, preset_payload("free", {{"roundDuration", 60}}));
  // The round began at kT0 and is picked up 40 seconds later, which leaves 20 seconds.
  run_runtime_resume_round_job(manager, kT0 + 40000, StartedRoundArgs{kT0, {{"a1", 130}}});
  // Two gifts at 10 each go on top of the booked 130, giving 150.
  auto gifted = run_gift_event_job(manager, kT0 + 41000, gift({{"msgId", "m1"}, {"messageId", "m1"}, {"quantity", 2}}));
  EXPECT_EQ(mismatch({{"currentRoundScore", 150}}, written(gifted)["free"]), "");
  EXPECT_EQ(mismatch({{"id", "a1"}, {"score", 150}, {"roundScore", 150}}, written(gifted)["anchors"][0]), "");
  // The booked scores are sent again as they would be after a repeated request. The round is
  // already running, so they must not be added a second time.
  auto again = run_runtime_resume_round_job(manager, kT0 + 42000, StartedRoundArgs{kT0, {{"a1", 130}}});
  EXPECT_TRUE(again.events.empty());
  EXPECT_EQ(mismatch({{"free", {{"currentRoundScore", 150}}}}, last_written(manager)), "");
  // The time-out falls 60 seconds after the original start and not 60 seconds after the resume.
  auto ended = run_runtime_tick_job(manager, kT0 + 60000);
  ASSERT_EQ(event_types(ended), (Types{"ROUND_END"}));
  EXPECT_EQ(ended.events[0]["scoreDelta"], 150);

  // No game: what runtime_start answers.
  RuntimeManager none;
  EXPECT_EQ(run_runtime_resume_round_job(none, kT0, StartedRoundArgs{kT0, {}}).error, "Runtime is not configured");
}

TEST(FreeCommands, RoundTargetIsUsedByExactlyOneStart) {
  RuntimeManager manager;
  EXPECT_EQ(run_runtime_set_free_round_target_job(manager, kT0, true, 5).error, "Runtime is not configured");
  configure(manager, preset_payload("free", {{"roundDuration", 5}, {"targetScore", 40}}));
  const auto before = manager.last_snapshot;
  auto out = run_runtime_set_free_round_target_job(manager, kT0, true, 2000000000);
  // The command stores the target for the next start and publishes nothing, so the answer is the
  // snapshot from before.
  EXPECT_EQ(out.snapshot, before);
  EXPECT_TRUE(out.events.empty());
  // The override is clamped like the preset's own target: 2000000000 is cut to 999999999, and the
  // -3 further down becomes 0.
  EXPECT_EQ(free_state(manager).round_target_override.score, 999999999);

  // The start takes the override and uses it up. The next start after the end is back to the
  // preset, with target 40 and the switch off.
  auto start = run_runtime_start_job(manager, kT0);
  EXPECT_EQ(mismatch({{"free", {{"targetScore", 999999999}, {"targetScoreEnabled", true}}}}, written(start)), "");
  run_runtime_end_job(manager, kT0 + 1000);
  auto again = run_runtime_start_job(manager, kT0 + 2000);
  EXPECT_EQ(mismatch({{"free", {{"targetScore", 40}, {"targetScoreEnabled", false}}}}, written(again)), "");

  run_runtime_set_free_round_target_job(manager, kT0, true, -3);
  EXPECT_EQ(free_state(manager).round_target_override.score, 0);

  // Here the text "yes" switches the target on, unlike in the preset settings. A score that is not
  // a whole number becomes 0, and a payload that is no object enables nothing.
  const auto args = read_free_round_target_args(Json::parse(R"({"enabled": "yes", "score": 12.5})"));
  EXPECT_EQ(args.enabled, true);
  EXPECT_EQ(args.score, 0);
  EXPECT_FALSE(read_free_round_target_args(Json("x")).enabled);
}

TEST(FreeCommands, ScoreBaselineChangesOnlyWhenTheMapsChange) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", Json::object()));
  // Integers alone are kept: the text "10" and 1.5 are dropped. The unknown id zz stays in the
  // list, as the reader does not know the anchors.
  const auto scores = read_baseline_pairs(Json::parse(R"({"a1": 50, "a2": "10", "a3": 1.5, "zz": 7})"));
  ASSERT_EQ(scores.size(), 2u);
  const auto votes = read_baseline_pairs(Json::parse(R"({"a2": 30})"));
  // The score baseline of a1 enters the total, but the vote baseline of a2 does not, and neither
  // do the 7 of zz, hence 50. On the leaderboard both baselines count.
  auto first = run_runtime_set_free_score_baseline_job(manager, kT0, scores, votes);
  EXPECT_EQ(mismatch({{"totalDiamonds", 50},
                      {"leaderboard", {{{"id", "a1"}, {"score", 50}}, {{"id", "a2"}, {"score", 30}}, {{"id", "a3"}}}}},
                     written(first)),
            "");
  const auto stored = manager.last_snapshot;
  // The same pairs in another order must compare as equal, so that repeating the command does not
  // publish a new snapshot.
  const std::vector<std::pair<std::string, std::int64_t>> reordered = {{"zz", 7}, {"a1", 50}};
  EXPECT_EQ(run_runtime_set_free_score_baseline_job(manager, kT0, reordered, votes).snapshot, stored);
  // Both maps replace the stored ones as a whole: an empty vote map takes the 30 away from a2,
  // while a1 keeps its 50.
  auto cleared = run_runtime_set_free_score_baseline_job(manager, kT0, scores, read_baseline_pairs(Json::object()));
  EXPECT_EQ(mismatch({{"leaderboard", {{{"id", "a1"}, {"score", 50}}, {{"id", "a2"}, {"score", 0}}, {{"id", "a3"}}}}},
                     written(cleared)),
            "");
}

TEST(FreeAnchorSelection, SwitchesOnlyWhenIdleNotEliminatedAndNew) {
  RuntimeManager manager;
  EXPECT_EQ(run_runtime_select_anchor_job(manager, kT0, "a1").error, "Runtime is not configured");
  Json payload = preset_payload("free", Json::object());
  payload["modeSettings"] = {{"free", {{"eliminatedAnchorIds", {"a3"}}}}};
  configure(manager, payload);
  const auto stored = manager.last_snapshot;
  // Three refusals with the same silent answer: a3 is eliminated, ghost does not exist and a1 is
  // already selected. None of them is an error, and the stored snapshot is returned.
  for (const char* id : {"a3", "ghost", "a1"}) {
    auto out = run_runtime_select_anchor_job(manager, kT0, id);
    EXPECT_EQ(out.snapshot, stored) << id;
    EXPECT_TRUE(out.events.empty()) << id;
  }
  // The round is prepared first so that the switch can be seen to undo it: a preparation made for
  // one anchor does not hold for another.
  run_runtime_prepare_job(manager, kT0);
  auto out = run_runtime_select_anchor_job(manager, kT0, "a2");
  ASSERT_EQ(event_types(out), (Types{"ANCHOR_SWITCH"}));
  EXPECT_EQ(out.events[0]["anchorId"], "a2");
  EXPECT_EQ(mismatch({{"activeAnchorId", "a2"}, {"roundPrepared", false}, {"free", {{"selectedAnchorId", "a2"}}},
                      {"anchors", {{{"isActive", false}}, {{"isActive", true}}, {{"isEliminated", true}}}}},
                     written(out)),
            "");
  // The selection is kept in the mode settings and in the configure payload, and the two have to
  // stay equal. The update must also leave the stored eliminations alone.
  const auto& state = free_state(manager);
  EXPECT_EQ(state.mode_settings->free->selectedAnchorId, "a2");
  EXPECT_EQ(state.mode_settings->free->eliminatedAnchorIds, (Types{"a3"}));
  EXPECT_EQ(state.configure_payload.modeSettings, state.mode_settings);

  run_runtime_start_job(manager, kT0);
  EXPECT_TRUE(run_runtime_select_anchor_job(manager, kT0, "a1").events.empty()) << "running round";
}

TEST(MergeModeSettings, TakesEachGivenFieldAndKeepsTheRest) {
  // The word "absent" stands for no settings at all, which no JSON object can express, since {} is
  // a present but empty value.
  auto settings = [](const char* text) -> std::optional<RuntimeModeSettings> {
    // The string_view makes this a comparison of the characters; comparing two const char pointers
    // would compare addresses.
    if (std::string_view(text) == "absent") return std::nullopt;
    auto read = read_runtime_mode_settings(Json::parse(text));
    EXPECT_TRUE(read.ok()) << text;
    return read.ok() ? std::optional<RuntimeModeSettings>(*read) : std::nullopt;
  };
  struct Row {
    const char* stored;
    const char* update;
    const char* expected;
  };
  // The free and pk sections are merged field by field, so a list that is not given survives,
  // while an empty list is a given value and clears the stored one. The sticker section is
  // replaced as a whole: with a and b stored, an update holding just a loses b. An empty section
  // such as multiPk still counts as present.
  const Row rows[] = {
      {"absent", "absent", "absent"},
      {R"({"free": {"selectedAnchorId": "a"}})", "absent", R"({"free": {"selectedAnchorId": "a"}})"},
      {"absent", R"({"pk": {"defenderIds": ["d"]}})", R"({"pk": {"defenderIds": ["d"]}})"},
      {R"({"free": {"selectedAnchorId": "a", "eliminatedAnchorIds": ["x"]}})",
       R"({"free": {"eliminatedAnchorIds": []}})", R"({"free": {"selectedAnchorId": "a", "eliminatedAnchorIds": []}})"},
      {R"({"pk": {"defenderIds": ["d"], "attackerIds": ["a"], "manualRosterOverrideRequested": true}})",
       R"({"pk": {"attackerIds": ["b"], "anchorOrderIds": ["o"]}})",
       R"({"pk": {"defenderIds": ["d"], "attackerIds": ["b"], "anchorOrderIds": ["o"],
                  "manualRosterOverrideRequested": true}})"},
      {R"({"multiPk": {"activeAnchorIds": ["m"]}, "sticker": {"a": 1, "b": 2}})", R"({"sticker": {"a": 3}})",
       R"({"multiPk": {"activeAnchorIds": ["m"]}, "sticker": {"a": 3}})"},
      {R"({"free": {"selectedAnchorId": "a"}})", R"({"multiPk": {}})",
       R"({"free": {"selectedAnchorId": "a"}, "multiPk": {}})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(merge_mode_settings(settings(row.stored), settings(row.update)), settings(row.expected))
        << row.stored << " + " << row.update;
  }
}

TEST(FreeModeSettingsUpdate, EliminationsAndSelectionsFollowTheRoundStatus) {
  RuntimeManager manager;
  EXPECT_EQ(update_runtime_mode_settings(manager, std::nullopt, kT0).error, "Runtime is not configured");
  configure(manager, preset_payload("free", Json::object()));
  // Preparing the round lets the next update show that a change of the eliminations cancels the
  // preparation.
  run_runtime_prepare_job(manager, kT0);

  RuntimeModeSettings eliminate;
  // No selection is given, so the stored one is kept. The unknown "ghost" and the second a3 are
  // dropped, and the rest keep the order in which they first appear: a3, a2.
  eliminate.free = FreeModeSettings{std::nullopt, Types{"a3", "ghost", "a2", "a3"}};
  auto out = update_runtime_mode_settings(manager, eliminate, kT0);
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(mismatch({{"roundPrepared", false},
                      {"free", {{"eliminatedAnchorIds", {"a3", "a2"}}}},
                      {"anchors", {{{"isEliminated", false}}, {{"isEliminated", true}}, {{"isEliminated", true}}}}},
                     written(out)),
            "");
  const auto stored = manager.last_snapshot;
  // The eliminations are compared as a set, so a different order publishes no new snapshot.
  eliminate.free->eliminatedAnchorIds = Types{"a2", "a3"};
  EXPECT_EQ(update_runtime_mode_settings(manager, eliminate, kT0).snapshot, stored) << "same set, other order";

  // An eliminated anchor sent as the selection becomes selected and active
  // without an event, and the answer publishes the new active anchor; sent
  // again it changes nothing.
  RuntimeModeSettings select;
  // Leaving the list out keeps the eliminations, so a2 is still eliminated when it is selected.
  select.free = FreeModeSettings{std::string("a2"), std::nullopt};
  auto silent = update_runtime_mode_settings(manager, select, kT0);
  EXPECT_TRUE(silent.events.empty());
  EXPECT_EQ(mismatch({{"activeAnchorId", "a2"},
                      {"free", {{"selectedAnchorId", "a2"}}},
                      {"anchors", {{{"isActive", false}}, {{"isActive", true}}, {{"isActive", false}}}}},
                     written(silent)),
            "");
  EXPECT_EQ(last_written(manager)["activeAnchorId"], "a2");
  const auto published = manager.last_snapshot;
  EXPECT_EQ(update_runtime_mode_settings(manager, select, kT0).snapshot, published) << "same selection again";

  // During a running round the selection waits; the active anchor stays.
  RuntimeModeSettings clear;
  // The empty list differs from a missing one: it lifts all eliminations.
  clear.free = FreeModeSettings{std::string("a1"), Types{}};
  run_runtime_start_job(manager, kT0);
  update_runtime_mode_settings(manager, clear, kT0);
  // The snapshot is fetched with a job of its own to see what the state holds during the round:
  // the new selection is stored, but the activity has not moved.
  auto running = written(run_runtime_get_snapshot_job(manager, kT0));
  EXPECT_EQ(mismatch({{"activeAnchorId", "a2"}, {"free", {{"selectedAnchorId", "a1"}}}}, running), "");
  // The round end hands the turn to the stored selection; re-applying the
  // settings then changes nothing.
  auto ended = run_runtime_end_job(manager, kT0 + 1000);
  EXPECT_EQ(written(ended)["activeAnchorId"], "a1");
  // Passing no settings applies the stored ones again, which by now match the state.
  auto reapplied = update_runtime_mode_settings(manager, std::nullopt, kT0 + 2000);
  EXPECT_EQ(reapplied.snapshot, manager.last_snapshot);
  EXPECT_TRUE(reapplied.events.empty());
}

// Reads the payload as a request would arrive. EXPECT reports a faulty text, and an empty payload
// is returned so that the test can go on. The pointer is used during the call alone, so passing
// c_str() of a temporary is fine.
RuntimeRefreshPresetContextPayload refresh_payload(const char* text) {
  auto read = read_refresh_preset_context_payload(Json::parse(text));
  EXPECT_TRUE(read.ok()) << text;
  return read.ok() ? *read : RuntimeRefreshPresetContextPayload{};
}

Json refreshed_preset(Json config, Json anchors) {
  return {{"id", "p2"}, {"name", "Saturday"}, {"mode", "free"}, {"anchors", std::move(anchors)},
          {"config", std::move(config)}};
}

TEST(FreePresetRefresh, KeepsScoresAndRebasesTheRunningClock) {
  RuntimeManager manager;
  EXPECT_EQ(run_runtime_refresh_preset_context_job(manager, kT0, {}).error, "Runtime is not configured");
  configure(manager, preset_payload("free", {{"roundDuration", 60}}));
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 100, gift({{"msgId", "m1"}}));

  const auto stored = manager.last_snapshot;
  // A preset of another mode is refused without an error: the stored snapshot comes back and the
  // configured preset stays in free mode.
  Json pk = preset_payload("pk", Json::object())["preset"];
  auto refused = run_runtime_refresh_preset_context_job(
      manager, kT0, refresh_payload(Json({{"preset", pk}}).dump().c_str()));
  EXPECT_EQ(refused.snapshot, stored);
  EXPECT_EQ(free_state(manager).configure_payload.preset->mode, GameMode::free);

  // An empty payload keeps the preset and the scores; the clock just shows the time that has
  // passed, 60 - 20 = 40.
  auto same = run_runtime_refresh_preset_context_job(manager, kT0 + 20000, refresh_payload("{}"));
  EXPECT_EQ(mismatch({{"roundStatus", "running"}, {"countdown", 40}, {"currentRound", 1},
                      {"anchors", {{{"id", "a1"}, {"score", 10}, {"roundScore", 10}}, {{"id", "a2"}}, {{"id", "a3"}}}},
                      {"free", {{"currentRoundScore", 10}}}},
                     written(same)),
            "");
  EXPECT_TRUE(same.events.empty());

  // A shorter round cuts the remaining time; the active anchor stays although
  // the settings pick another one; a renamed anchor keeps its score.
  const Json anchors = {{{"id", "a2"}, {"name", "Bea"}}, {{"id", "a1"}, {"name", "Anna II"}}, {{"id", "a9"}, {"name", "New"}}};
  Json body = {{"preset", refreshed_preset({{"roundDuration", 30}}, anchors)},
               {"modeSettings", {{"free", {{"selectedAnchorId", "a2"}}}}},
               {"currentRound", "abc"},
               {"sessionStatus", "ended"}};
  // 40 seconds were left, but a round of 30 allows no more than that, so the end moves to 20000 +
  // 30000 = 50000 after kT0. The text "abc" is no round number and leaves it at 1. The anchors
  // take the order of the new preset, with scores matched by id. The session status changes
  // without ending the round.
  auto shorter = run_runtime_refresh_preset_context_job(manager, kT0 + 20000, refresh_payload(body.dump().c_str()));
  EXPECT_EQ(mismatch({{"countdown", 30}, {"roundClock", {{"endsAt", kT0 + 50000}}}, {"activeAnchorId", "a1"},
                      {"title", "Saturday"}, {"configId", "p2"}, {"status", "ended"}, {"currentRound", 1},
                      {"anchors", {{{"id", "a2"}, {"score", 0}, {"isActive", false}},
                                   {{"id", "a1"}, {"name", "Anna II"}, {"score", 10}, {"isActive", true}},
                                   {{"id", "a9"}, {"score", 0}}}},
                      {"free", {{"selectedAnchorId", "a2"}}}},
                     written(shorter)),
            "");

  // Removing the active anchor moves the activity to the selected one.
  body = {{"preset", refreshed_preset({{"roundDuration", 90}}, {{{"id", "a2"}, {"name", "Bea"}}})},
          {"currentRound", 4}};
  // A longer duration does not give time back: the end stays at 50000 after kT0, so 29 seconds
  // remain at 21000. The status is not sent this time and stays as it was.
  auto removed = run_runtime_refresh_preset_context_job(manager, kT0 + 21000, refresh_payload(body.dump().c_str()));
  EXPECT_EQ(mismatch({{"activeAnchorId", "a2"}, {"countdown", 29}, {"currentRound", 4}, {"status", "ended"}},
                     written(removed)),
            "");
}

TEST(FreePresetRefresh, IdleRoundRestartsClockAndClearsTheRound) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", {{"roundDuration", 60}}));
  // The settings are nested under "free" here, whereas the other refreshes put them directly into
  // config; both forms are read.
  Json body = {{"preset", refreshed_preset({{"free", {{"roundDuration", 45}, {"scoreVisible", false}}}},
                                           {{{"id", "a1"}, {"name", "Anna"}}})}};
  // The round never started, so the 5 seconds since kT0 do not count: the countdown is the full
  // new duration, and without a running clock there is no end time.
  auto out = run_runtime_refresh_preset_context_job(manager, kT0 + 5000, refresh_payload(body.dump().c_str()));
  EXPECT_EQ(mismatch({{"countdown", 45}, {"progress", 0.0}, {"roundStatus", "idle"},
                      {"roundClock", {{"remainingSeconds", 45}, {"endsAt", nullptr}}},
                      {"free", {{"scoreVisible", false}, {"currentRoundScore", 0}, {"currentRoundContributions", Json::array()}}}},
                     written(out)),
            "");
}

}  // namespace
}  // namespace zelto::engine
