/*
 * Checks the multi-seat contest mode at two levels. The settings and winner tests call the readers
 * and the winner choice directly, with small literals and no manager. The board and round tests
 * drive a fresh RuntimeManager through its jobs: configure first, then start, gifts, ticks,
 * resumes or an end, with the time passed in by hand as milliseconds around kT0. The manager
 * carries the state from one job to the next, so the order of calls is part of each scenario.
 * Results are read from a job's events and its written JSON snapshot, where an empty seat has a
 * null anchorId.
 */
#include "runtime_engine/modes/multi_pk.hpp"

#include <gtest/gtest.h>

#include "modes/mode_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using namespace mode_testing;

// Hands the parsed text straight to the settings reader, without the "multiPk" wrapper a preset
// may have. Text that is not valid JSON throws from json::parse and fails the test.
MultiPkModeConfig config_of(const char* text) { return read_multi_pk_mode_config(json::parse(text)); }

// Each row sets at most one number and also checks the ones it leaves out, so the defaults of 3
// players, 1 winner and 180 seconds are tested along the way. Player counts end up within 3 to 5,
// and winners within 1 to 2 on a board of three.
TEST(MultiPkSettings, NumbersClampAndFallBackAsTheReaderRules) {
  struct Row {
    const char* settings;
    std::int64_t players, winners, seconds;
  };
  // Counts drop their fraction while seconds round: 4.9 players become 4 and 2.9 winners become 2,
  // but 2.5 seconds become 3 and 0.5 becomes 1. A countdown of 0.49 would round to 0, so the
  // default 180 comes back instead. The literal true is one second as a countdown, yet ends at 3
  // as a player count. An array in place of the settings object gives the defaults throughout.
  const Row rows[] = {
      {R"({"playerCount": "4"})", 4, 1, 180},
      {R"({"playerCount": 4.9})", 4, 1, 180},
      {R"({"playerCount": 6})", 5, 1, 180},
      {R"({"playerCount": 2})", 3, 1, 180},
      {R"({"playerCount": -1})", 3, 1, 180},
      {R"({"playerCount": true})", 3, 1, 180},
      {R"({"playerCount": "abc"})", 3, 1, 180},
      {R"({"winnerCount": 5})", 3, 2, 180},
      {R"({"winnerCount": -3})", 3, 1, 180},
      {R"({"winnerCount": 2.9})", 3, 2, 180},
      {R"({"winnerCount": " 1 "})", 3, 1, 180},
      {R"({"countdownDuration": 0.5})", 3, 1, 1},
      {R"({"countdownDuration": 0.49})", 3, 1, 180},
      {R"({"countdownDuration": 2.5})", 3, 1, 3},
      {R"({"countdownDuration": "90"})", 3, 1, 90},
      {R"({"countdownDuration": true})", 3, 1, 1},
      {R"({"countdownDuration": false})", 3, 1, 180},
      {R"({"countdownDuration": -10})", 3, 1, 180},
      {R"({"countdownDuration": null})", 3, 1, 180},
      {R"([1, 2])", 3, 1, 180},
  };
  // EXPECT lets the loop go on after a failing row, and the streamed settings text tells which row
  // it was.
  for (const auto& row : rows) {
    const auto config = config_of(row.settings);
    EXPECT_EQ(config.playerCount, row.players) << row.settings;
    EXPECT_EQ(config.winnerCount, row.winners) << row.settings;
    EXPECT_EQ(config.countdownDurationSeconds, row.seconds) << row.settings;
  }
}

// A switch leaves its default only for the exact JSON literal. countdownEnabled starts on and
// needs false itself, so 0 and the text "false" leave it on; the others tested here start off, and
// 1 or the text "true" does not turn them on.
TEST(MultiPkSettings, SwitchesTurnOnlyOnTheExactLiteral) {
  EXPECT_TRUE(config_of(R"({"countdownEnabled": 0})").countdownEnabled);
  EXPECT_TRUE(config_of(R"({"countdownEnabled": "false"})").countdownEnabled);
  EXPECT_FALSE(config_of(R"({"countdownEnabled": false})").countdownEnabled);
  const auto loose = config_of(R"({"autoPauseOnTimeout": 1, "singleGiftBindEnabled": "true"})");
  EXPECT_FALSE(loose.autoPauseOnTimeout);
  EXPECT_FALSE(loose.exclusiveBindingActive);
  // The exclusive limit alone makes exclusiveBindingActive true, while singleGiftBindEnabled still
  // reports its own key. Reading the latter to learn whether binding is in force would miss this
  // case.
  const auto strict = config_of(R"({"exclusiveGiftLimitEnabled": true})");
  EXPECT_TRUE(strict.exclusiveBindingActive);
  EXPECT_FALSE(strict.singleGiftBindEnabled);
}

// A null "multiPk" counts as absent, so the surrounding config is read and its playerCount 5 is
// found. An empty object counts as present: the 5 beside it is ignored and the default 3 applies.
TEST(MultiPkSettings, SettingsObjectAndGiftLists) {
  RuntimePresetSnapshot preset;
  preset.config = json::parse(R"({"multiPk": null, "playerCount": 5})");
  EXPECT_EQ(read_multi_pk_mode_config(multi_pk_settings_object(preset)).playerCount, 5);
  preset.config = json::parse(R"({"multiPk": {}, "playerCount": 5})");
  EXPECT_EQ(read_multi_pk_mode_config(multi_pk_settings_object(preset)).playerCount, 3);

  // " 12 " is trimmed and makes the second "12" a duplicate, "a" and "A" stay apart because case
  // counts, and the empty text and the number 7 are skipped. The list stops at six ids, so "e" and
  // "f" no longer fit.
  const json ids = json::parse(R"([" 12 ", "12", "a", "A", "", 7, "b", "c", "d", "e", "f"])");
  EXPECT_EQ(read_unique_gift_ids(&ids), (std::vector<std::string>{"12", "a", "A", "b", "c", "d"}));

  // The later entry for "g" replaces the earlier one whole: the name becomes "Two" and the icon
  // "x" is gone, but "g" keeps its first place. The numeric id 5 is skipped, a blank icon counts
  // as none, and "h" without a name is called by its id.
  preset.targetGifts = json::parse(R"([{"giftId": "g", "giftName": "One", "giftIcon": "x"}, {"giftId": 5},
                                       {"giftId": "h", "giftIcon": "  "}, {"giftId": "g", "giftName": "Two"}])");
  const auto table = read_target_gift_table(preset);
  // ASSERT ends the test here on a wrong size, before begin() and find() are dereferenced below.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->key, "g");
  EXPECT_EQ(table.find("g")->giftName, "Two");
  EXPECT_FALSE(table.find("g")->giftIcon);
  EXPECT_EQ(table.find("h")->giftName, "h");
  EXPECT_FALSE(table.find("h")->giftIcon);
}

// The board has p2 and p3 tied at 50, and the tie goes to p2, which comes first both in the list
// and by its last number. Asking for two winners therefore gives p2 then p3, and asking for one
// gives p2 alone.
TEST(MultiPkWinners, PositiveScoresWinInOrderAndAdjustmentsOfTheRoundApply) {
  const std::vector<MultiPkWinnerCandidate> board = {{"p1", 30, 1}, {"p2", 50, 2}, {"p3", 50, 3}, {"p4", 0, 4}};
  EXPECT_EQ(select_multi_pk_round_winners(std::nullopt, 1, 2, board), (std::vector<std::string>{"p2", "p3"}));
  EXPECT_EQ(select_multi_pk_round_winners(std::nullopt, 1, 1, board), (std::vector<std::string>{"p2"}));
  // The winner count is an upper limit: three are asked for, but a score of 0 does not win, so one
  // id comes back. When nobody has scored, the result is empty rather than a tie of all.
  EXPECT_EQ(select_multi_pk_round_winners(std::nullopt, 1, 3, {{"p1", 5, 1}, {"p2", 0, 2}}),
            (std::vector<std::string>{"p1"}));
  EXPECT_TRUE(select_multi_pk_round_winners(std::nullopt, 1, 2, {{"p1", 0, 1}, {"p2", 0, 2}}).empty());

  // The adjustments belong to round 1. There p2 drops to 50 - 60 = -10 and p3 leads with 50; asked
  // about round 2, the same adjustments are ignored and p2 wins again.
  MultiPkRoundAdjustments adjustments{1, {}};
  adjustments.scores.insert_or_assign("p2", -60);
  EXPECT_EQ(select_multi_pk_round_winners(adjustments, 1, 1, board), (std::vector<std::string>{"p3"}));
  EXPECT_EQ(select_multi_pk_round_winners(adjustments, 2, 1, board), (std::vector<std::string>{"p2"}));
  // A correction saturates instead of wrapping round to a winning score.
  adjustments.scores.insert_or_assign("p2", std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(select_multi_pk_round_winners(adjustments, 1, 1, board), (std::vector<std::string>{"p3"}));
}

// Replaces the fixture's three anchors with the test's own and nests the settings under "multiPk",
// so a board can start with fewer anchors than seats.
json board_preset(json anchors, json multiPk) {
  json payload = preset_payload("multi_pk", {{"multiPk", std::move(multiPk)}});
  payload["preset"]["anchors"] = std::move(anchors);
  return payload;
}

// Hides the fixture function of the same name: lookup finds this one in the unnamed namespace
// before it reaches names brought in by the using-directive.
json written(const RuntimeJobOutput& out) { return testing::write_job_output(out)["snapshot"]; }

// Keeps the ids as JSON values rather than strings, because an empty seat has to stay in the list
// as null for its place to be compared.
std::vector<json> seats(const json& snapshot) {
  std::vector<json> ids;
  for (const auto& position : snapshot["multiPk"]["positions"]) ids.push_back(position["anchorId"]);
  return ids;
}

TEST(MultiPkBoard, SeatsCompactWhenAnAnchorLeavesAndNewcomersTakeFreeSeats) {
  RuntimeManager manager;
  const json xyz = json::parse(R"([{"id": "x", "name": "X"}, {"id": "y", "name": "Y"}, {"id": "z", "name": "Z"}])");
  configure(manager, board_preset(xyz, json::object()));
  // The refresh preset goes through the same reader as the configure payload. It lists Z before X
  // and gives Z the lower order, so a board that reseated everybody by the preset would answer z,
  // x.
  RuntimeRefreshPresetContextPayload refresh;
  refresh.preset = read_runtime_configure_payload(board_preset(
                                                      json::parse(R"([{"id": "z", "name": "Z", "order": 0},
                                                                      {"id": "x", "name": "X", "order": 1}])"),
                                                      json::object()))
                       ->preset;
  // Y leaves: X keeps position 1 and Z moves up to 2 (seats follow the order
  // of the previous seats, so the gap closes); position 3 stays empty.
  auto out = run_runtime_refresh_preset_context_job(manager, kT0 + 1, refresh);
  const json snapshot = written(out);
  EXPECT_EQ(seats(snapshot), (std::vector<json>{"x", "z", nullptr}));
  // An empty seat is still written in full, with its label, color and a zero score, so the board
  // keeps its three positions when only two anchors are left.
  const json& empty = snapshot["multiPk"]["positions"][2];
  EXPECT_EQ(empty["label"], "Position 3");
  EXPECT_EQ(empty["color"], "amber");
  EXPECT_EQ(empty["score"], 0);

  // W's order of -5 is lower than that of X and Z, yet it gets the free third seat: anchors
  // already seated are not pushed aside by the order of a newcomer.
  refresh.preset->anchors.push_back(RuntimeAnchorConfig{});
  refresh.preset->anchors.back().id = "w";
  refresh.preset->anchors.back().name = "W";
  refresh.preset->anchors.back().order = -5;
  out = run_runtime_refresh_preset_context_job(manager, kT0 + 2, refresh);
  EXPECT_EQ(seats(written(out)), (std::vector<json>{"x", "z", "w"}));
}

// With the exclusive limit on, a seat's gift comes from its anchor and not from the configured
// positions. Anna's " e1 " is trimmed and replaces "cfg", its name falling back to the id; Bea has
// no exclusive gift, so her seat has an empty list and a null target instead of "cfg2".
TEST(MultiPkBoard, ExclusiveGiftsFollowTheSeatedAnchors) {
  RuntimeManager manager;
  const json anchors = json::parse(R"([{"id": "a1", "name": "Anna", "exclusiveGiftId": " e1 ",
                                        "exclusiveGiftIconUrl": "http://i/e1.png"},
                                       {"id": "a2", "name": "Bea"}])");
  configure(manager, board_preset(anchors, json::parse(R"({"exclusiveGiftLimitEnabled": true,
                                                           "positions": [{"giftIds": ["cfg"]},
                                                                         {"giftIds": ["cfg2"]}]})")));
  const json snapshot = written(run_runtime_get_snapshot_job(manager, kT0));
  const auto& positions = snapshot["multiPk"]["positions"];
  EXPECT_EQ(positions[0]["giftIds"], json::parse(R"(["e1"])"));
  EXPECT_EQ(positions[0]["targetGift"], json::parse(R"({"giftId": "e1", "giftName": "e1",
                                                         "giftIcon": "http://i/e1.png"})"));
  EXPECT_EQ(positions[1]["giftIds"], json::array());
  EXPECT_TRUE(positions[1]["targetGift"].is_null());
  EXPECT_EQ(snapshot["multiPk"]["exclusiveGiftFollowEnabled"], true);

  // The exclusive gift is a target; the sender then follows a1 with any gift.
  run_runtime_start_job(manager, kT0);
  auto out = run_gift_event_job(manager, kT0 + 1, mode_testing::gift({{"msgId", "m1"}, {"giftId", "e1"}}));
  ASSERT_EQ(event_types(out), (std::vector<std::string>{"GIFT_SCORE_DELTA", "GIFT_RECEIVED"}));
  EXPECT_EQ(out.events[1]["giftCategory"], "TARGET_GIFT");
  // "cfg" stands in the settings of the first position but is nobody's target now. It reaches a1
  // only through the binding that u1's gift e1 made, which is why it is a normal gift.
  out = run_gift_event_job(manager, kT0 + 2, mode_testing::gift({{"msgId", "m2"}, {"giftId", "cfg"}}));
  EXPECT_EQ(out.events[1]["anchorId"], "a1");
  EXPECT_EQ(out.events[1]["giftCategory"], "NORMAL_GIFT");
}

// The scores become 30 for a1, 10 for a2 and 10 + 5 = 15 for a3. That makes the ranks 1, 3, 2 in
// seat order, and the progress 30 of 55 in total, the share of a1.
TEST(MultiPkBoard, RanksProgressAndManualFollowing) {
  RuntimeManager manager;
  const json anchors = json::parse(R"([{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"},
                                       {"id": "a3", "name": "Cleo"}])");
  configure(manager, board_preset(anchors, json::parse(R"({"singleGiftBindEnabled": true,
      "positions": [{"giftIds": ["t1"]}, {"giftIds": ["t2"]}, {"giftIds": ["t3"]}]})")));
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 1, mode_testing::gift({{"msgId", "m1"}, {"giftId", "t1"}, {"unitPrice", 30}}));
  run_gift_event_job(manager, kT0 + 2, mode_testing::gift({{"msgId", "m2"}, {"giftId", "t2"}, {"unitPrice", 10},
                                                            {"userId", "u2"}}));
  // u3's gift is nobody's target; booked by hand with "user_follow" it binds
  // u3 to a3, so u3's next such gift counts for a3 at once.
  run_gift_event_job(manager, kT0 + 3, mode_testing::gift({{"msgId", "m3"}, {"giftId", "x"}, {"unitPrice", 10},
                                                            {"userId", "u3"}}));
  auto out = run_runtime_assign_gift_job(
      manager, kT0 + 4, json::parse(R"({"giftDetailId": "m3", "anchorId": "a3", "scope": "user_follow"})"));
  EXPECT_EQ(written(out)["multiPk"]["positions"][2]["roundScore"], 10);
  out = run_gift_event_job(manager, kT0 + 5, mode_testing::gift({{"msgId", "m4"}, {"giftId", "x"}, {"unitPrice", 5},
                                                                  {"userId", "u3"}}));
  EXPECT_EQ(out.events[0]["anchorId"], "a3");
  const json snapshot = written(out);
  std::vector<json> ranks;
  for (const auto& position : snapshot["multiPk"]["positions"]) ranks.push_back(position["rank"]);
  EXPECT_EQ(ranks, (std::vector<json>{1, 3, 2}));
  EXPECT_DOUBLE_EQ(snapshot["progress"].get<double>(), 30.0 / 55.0);
}

// A refused assignment is not an error: the job succeeds, sends no events and leaves the written
// snapshot as it was. Callers cannot tell a refusal from success() and have to look at the events
// or the snapshot.
TEST(MultiPkBoard, CurrentRoundRefusalsChangeNothing) {
  RuntimeManager manager;
  configure(manager, preset_payload("multi_pk", json::parse(R"({"positions": [{"giftIds": ["t1"]}]})")));
  run_runtime_start_job(manager, kT0);
  run_gift_event_job(manager, kT0 + 1, mode_testing::gift({{"msgId", "m1"}, {"giftId", "t1"}}));
  const json before = written(run_runtime_get_snapshot_job(manager, kT0 + 2));
  // The cases are an empty anchor, an unknown anchor, the anchor that already has the gift,
  // following on a board that sets no binding switch, an unknown gift, and a record id that is not
  // the current round's.
  const char* refused[] = {
      R"({"giftDetailId": "m1", "anchorId": "", "scope": "single"})",
      R"({"giftDetailId": "m1", "anchorId": "ghost", "scope": "single"})",
      R"({"giftDetailId": "m1", "anchorId": "a1", "scope": "single"})",
      R"({"giftDetailId": "m1", "anchorId": "a2", "scope": "user_follow"})",
      R"({"giftDetailId": "nope", "anchorId": "a2", "scope": "single"})",
      R"({"giftDetailId": "m1", "anchorId": "a2", "scope": "single", "roundRecordId": "multi-pk-round-9-1"})",
  };
  for (const char* payload : refused) {
    auto out = run_runtime_assign_gift_job(manager, kT0 + 3, json::parse(payload));
    EXPECT_TRUE(out.success()) << payload;
    EXPECT_TRUE(out.events.empty()) << payload;
    EXPECT_EQ(written(out), before) << payload;
  }
}

// Two seconds of countdown are over at exactly kT0 + 2000, and the first tick at zero pauses the
// round without ending it.
TEST(MultiPkRounds, TimeOutPausesOnceThenRunsTheEndTransition) {
  RuntimeManager manager;
  configure(manager, preset_payload("multi_pk", json::parse(R"({"countdownDuration": 2, "autoPauseOnTimeout": true})")));
  run_runtime_start_job(manager, kT0);
  auto out = run_runtime_tick_job(manager, kT0 + 2000);
  EXPECT_EQ(event_types(out), (std::vector<std::string>{"ROUND_PAUSED"}));
  EXPECT_EQ(written(out)["roundStatus"], "paused");
  // Starting again at zero does not refill the countdown. The next tick neither pauses a second
  // time nor ends the round; it stays in the phase "zero" until the end job closes it.
  run_runtime_start_job(manager, kT0 + 3000);
  out = run_runtime_tick_job(manager, kT0 + 3000);
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(written(out)["multiPk"]["countdownPhase"], "zero");
  out = run_runtime_end_job(manager, kT0 + 3500);
  EXPECT_EQ(event_types(out), (std::vector<std::string>{"ROUND_END"}));
  EXPECT_EQ(out.events[0]["reason"], "manual");
  EXPECT_EQ(written(out)["multiPk"]["countdownPhase"], "main");
  EXPECT_EQ(written(out)["roundClock"]["remainingSeconds"], 0);
}

// Each round's winner adds a win and a streak; an anchor that loses keeps its
// wins and its streak starts again, so a later win counts from one.
TEST(MultiPkRounds, LosingARoundEndsTheAnchorsStreak) {
  RuntimeManager manager;
  const json anchors = json::parse(R"([{"id": "a1", "name": "Anna"}, {"id": "a2", "name": "Bea"}])");
  configure(manager,
            board_preset(anchors, json::parse(R"({"positions": [{"giftIds": ["t1"]}, {"giftIds": ["t2"]}]})")));
  struct Round {
    const char* gift;
    json standings;  // [winCount, winStreak] of a1 and a2 after the round
  };
  // In the third round a2 wins, so a1 keeps its 2 wins but its streak falls to 0. When a1 wins the
  // fourth it has 3 wins and a streak of 1, not 3.
  const Round rounds[] = {
      {"t1", json::parse("[[1, 1], [0, 0]]")},
      {"t1", json::parse("[[2, 2], [0, 0]]")},
      {"t2", json::parse("[[2, 0], [1, 1]]")},
      {"t1", json::parse("[[3, 1], [1, 0]]")},
  };
  std::int64_t now = kT0;
  for (std::size_t r = 0; r < std::size(rounds); ++r) {
    // The configured session already stands at round 1, so only later rounds need the step to the
    // next one, and it has to come before the start.
    if (r > 0) run_runtime_next_round_job(manager, now += 10);
    run_runtime_start_job(manager, now += 10);
    // A message id of its own for every round keeps a gift from looking like a repeat of an
    // earlier one.
    const std::string msg = "m" + std::to_string(r);
    run_gift_event_job(manager, now += 10, mode_testing::gift({{"msgId", msg}, {"giftId", rounds[r].gift}}));
    const auto out = run_runtime_end_job(manager, now += 10);
    ASSERT_EQ(event_types(out), (std::vector<std::string>{"ROUND_END"})) << "round " << r + 1;
    const json snapshot = written(out);
    // Only two of the three seats are taken; the empty one is left out so that the pairs line up
    // with the table.
    json standings = json::array();
    for (const auto& position : snapshot["multiPk"]["positions"])
      if (!position["anchorId"].is_null())
        standings.push_back(json::array({position["winCount"], position["winStreak"]}));
    EXPECT_EQ(standings, rounds[r].standings) << "round " << r + 1;
  }
}

// After a restart the vendor's running round plays on from its start with
// what each seated anchor was booked; a round whose time is over pauses at
// zero as a time-out does.
TEST(MultiPkRounds, ResumedRoundKeepsTheVendorsStartAndBookedScores) {
  struct Row {
    const char* name;
    std::int64_t startedAgoMs;
    std::vector<std::string> events;
    json expected;
  };
  // 30 s into 120 s leaves a countdown of 90. After 121 s the time is over, so the resume itself
  // answers with a start followed by a pause, without waiting for a tick.
  const Row rows[] = {
      {"30 s into a 120 s round", 30000, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 90},
        {"anchors", {{{"id", "a1"}, {"score", 300}, {"roundScore", 300}}, {{"id", "a2"}, {"score", 0}},
                     {{"id", "a3"}, {"score", 100}, {"roundScore", 100}}}}}},
      {"its time is over", 121000, {"ROUND_START", "ROUND_PAUSED"}, {{"roundStatus", "paused"}, {"countdown", 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeManager manager;
    // Configured 200 s before the resume, so the session is older than the round start in both
    // rows, 30 s and 121 s back.
    configure(manager, preset_payload("multi_pk", {{"multiPk", {{"countdownDuration", 120}, {"autoPauseOnTimeout", true}}}}),
              kT0 - 200000);
    auto out = run_runtime_resume_round_job(manager, kT0, StartedRoundArgs{kT0 - row.startedAgoMs, {{"a1", 300}, {"a3", 100}, {"nobody", 7}}});
    ASSERT_TRUE(out.success()) << out.error.value_or("");
    EXPECT_EQ(event_types(out), row.events);
    const json snapshot = written(out);
    EXPECT_EQ(mismatch(row.expected, snapshot), "");
    // Checked for both rows, since the fragment of the second names no scores: a round that is
    // paused on resume keeps its bookings too. "nobody" has no seat, and its 7 points appear on
    // none.
    json scores = json::array();
    for (const auto& position : snapshot["multiPk"]["positions"]) scores.push_back(position["score"]);
    EXPECT_EQ(scores, json::parse("[300, 0, 100]"));
  }
}

// Three gifts at 9e18 make 2.7e19, beyond the 64-bit limit of about 9.22e18, so the product has to
// stop at the maximum. The second gift then adds to a score already there, which tests the sum as
// well, for both the seat and the anchor.
TEST(MultiPkRounds, PricesSaturateInsteadOfWrapping) {
  RuntimeManager manager;
  configure(manager, preset_payload("multi_pk", json::parse(R"({"positions": [{"giftIds": ["t1"]}]})")));
  run_runtime_start_job(manager, kT0);
  const auto max = std::numeric_limits<std::int64_t>::max();
  run_gift_event_job(manager, kT0 + 1, mode_testing::gift({{"msgId", "m1"}, {"giftId", "t1"}, {"unitPrice", "9e18"},
                                                            {"quantity", 3}}));
  auto out = run_gift_event_job(manager, kT0 + 2, mode_testing::gift({{"msgId", "m2"}, {"giftId", "t1"},
                                                                       {"unitPrice", "9e18"}}));
  EXPECT_EQ(written(out)["multiPk"]["positions"][0]["roundScore"], max);
  EXPECT_EQ(written(out)["anchors"][0]["score"], max);
}

}  // namespace
}  // namespace zelto::engine
