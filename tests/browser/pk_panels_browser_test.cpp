// The PK and multi-PK panels of the operation deck in headless Chromium
// through the test origin, against the real native runtime, the fake vendor
// service and a loopback push server (deck_room.hpp). One browser run
// (pk_panels_page.mjs) plays:
//   - a PK session of three rounds: a defender win, a draw the attacker
//     takes under the advantage rule, a round on sides the host dragged; a
//     win streak set by hand, a revive that reaches its target and one the
//     host finishes short of it, a gift moved from the attacker's side to
//     the defender's, a side's correction; the settled rounds' gifts by
//     side, one moved across, and the rounds read from the vendor's records
//     after the runtime forgot them;
//   - a multi-PK round with five positions: standings, winners and the
//     automatic rotation of the losers for the waiting anchors; in the
//     second round a gift moved between positions, a move the vendor
//     refuses and one of a gift the vendor holds no record of, the settled
//     first round and the gifts outside the rounds, all of a viewer's gifts
//     moved at once, the header's totals, and both rounds rebuilt from the
//     vendor's records after the runtime forgot them.
#include "deck_room.hpp"
#include "played_once.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::DeckRoom;
using zelto::testing::kDemoRoomTiktokId;

struct Played {
  json seen;
  json sessions;
  json rounds;   // session id → rounds
  json revives;  // session id → revive rounds
  json gifts;
  json presets;
  std::string output;
};

Played play() {
  Played out;
  DeckRoom room;
  auto& presets = room.presets;
  json ids = json::array();
  for (const char* name : {"Ann", "Bo", "Cy", "Di", "Ed", "Fay", "Gus"})
    ids.push_back(presets.seed_anchor({{"name", name}, {"roomTiktokId", kDemoRoomTiktokId}})["id"]);
  presets.seed_preset({{"name", "Attack and defence"},
                       {"gameMode", "PK"},
                       {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", json::array({ids[0], ids[1], ids[2]})},
                       {"gameConfig",
                        {{"pk",
                          {{"countdownEnabled", false},
                           {"advantage", "attacker"},
                           {"defenderGiftIds", {"5658"}},
                           {"attackerGiftIds", {"5655"}},
                           {"revive", {{"enabled", true}, {"requiredWinStreak", 1}, {"countdownSeconds", 600}}}}}}}});
  json positions = json::array();
  for (int p = 1; p <= 5; ++p) positions.push_back({{"label", "P" + std::to_string(p)}, {"giftIds", {std::to_string(6000 + p)}}});
  presets.seed_preset({{"name", "Five way"},
                       {"gameMode", "MULTI_PK"},
                       {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", ids},
                       {"gameConfig",
                        {{"multiPk",
                          {{"playerCount", 5}, {"winnerCount", 1}, {"rotationMode", "auto"}, {"countdownEnabled", false},
                           {"positions", positions}}}}}});
  out.seen = room.run_page(ZELTO_PAGE_SCRIPT, out.output);
  out.sessions = room.sessions.sessions();
  out.rounds = json::object();
  out.revives = json::object();
  for (const auto& s : out.sessions) {
    const std::string id = s["id"];
    out.rounds[id] = room.sessions.rounds(id);
    out.revives[id] = room.sessions.revive_rounds(id);
  }
  out.gifts = room.sessions.gift_records();
  out.presets = room.presets.presets();
  return out;
}

class PkPanelsInChromium : public zelto::testing::PlayedOnce<Played, play> {
 protected:
  static json session_of(const std::string& mode) {
    for (const auto& s : run_->sessions)
      if (s["gameMode"] == mode) return s;
    return nullptr;
  }
  // The vendor's gift record of a pushed message id (null when it has none).
  static json gift_record(const json& msg) {
    for (const auto& g : run_->gifts)
      if (g["msgId"] == msg) return g;
    return nullptr;
  }
  static json detail_of(const json& round) {
    return round["detailJson"].is_string() ? json::parse(round["detailJson"].get<std::string>(), nullptr, false) : json();
  }
};

TEST_F(PkPanelsInChromium, PlaysThreePkRoundsWithTheVendorsRecords) {
  const json& seen = run_->seen;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  const json& r = seen["pk"]["rounds"];
  ASSERT_EQ(r.size(), 3u) << seen.dump();
  // Round 1: Ann defends 60 to 30 and stays; Bo goes to the waiting list.
  EXPECT_EQ(r[0], json({{"defender", "Ann"}, {"attacker", "Bo"}, {"scores", {"60", "30"}}, {"winner", "defender"}}));
  // Round 2: Cy comes in; 30 to 30 is the attacker's under the advantage rule.
  EXPECT_EQ(r[1], json({{"defender", "Ann"}, {"attacker", "Cy"}, {"scores", {"30", "30"}}, {"winner", "attacker"}}));
  // Round 3: the successful revive kept Ann defending; the host dragged Bo
  // onto the attacker's seat; the 30 moved from Bo to Ann, then viewer 10's
  // 7 and 5 that no side took.
  EXPECT_EQ(seen["pk"]["beforeDrag"], json({{"defender", "Ann"}, {"attacker", "Cy"}}));
  EXPECT_EQ(seen["pk"]["afterDrag"], json({{"defender", "Ann"}, {"attacker", "Bo"}}));
  EXPECT_EQ(r[2], json({{"defender", "Ann"}, {"attacker", "Bo"}, {"scores", {"42", "90"}}, {"winner", "attacker"}}));

  const json pk = session_of("PK");
  ASSERT_TRUE(pk.is_object()) << run_->sessions.dump();
  const json rounds = run_->rounds[pk["id"].get<std::string>()];
  ASSERT_GE(rounds.size(), 3u) << rounds.dump();
  const json& anchors = seen["anchors"];
  const json wanted[] = {{"Ann", "Bo", 60, 30, "Ann"}, {"Ann", "Cy", 30, 30, "Cy"}, {"Ann", "Bo", 42, 90, "Bo"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rounds[i]["status"], "ENDED");
    EXPECT_EQ(rounds[i]["anchorName"], wanted[i][0]);
    EXPECT_EQ(rounds[i]["attackerAnchorName"], wanted[i][1]);
    EXPECT_EQ(rounds[i]["defenderScore"], wanted[i][2]);
    EXPECT_EQ(rounds[i]["attackerScore"], wanted[i][3]);
    const json detail = detail_of(rounds[i]);
    EXPECT_EQ(detail["winnerAnchorId"], anchors[wanted[i][4].get<std::string>()]) << detail.dump();
    EXPECT_EQ(detail["defenderGiftScore"], wanted[i][2]);
  }
  EXPECT_EQ(seen["pk"]["roundRows"].size(), 3u) << seen["pk"]["roundRows"];
  // Rounds and points as defender, as attacker, wins, rounds.
  EXPECT_EQ(seen["pk"]["sideStats"], json::parse(R"({"Ann": [3, 132, 0, 0, 1, 3], "Bo": [0, 0, 2, 120, 1, 2], "Cy": [0, 0, 1, 30, 1, 1]})"))
      << seen["pk"]["sideStats"];
  // The runtime plays the vendor's round after each "next round".
  EXPECT_EQ(seen["pk"]["runtimeRounds"], json::parse(R"([{"runtime":1,"vendor":1},{"runtime":2,"vendor":2},{"runtime":3,"vendor":3}])"));
}

TEST_F(PkPanelsInChromium, SetsTheWinStreakAndRevivesTheDefender) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["pk"]["streakAfterEdit"], 3);
  EXPECT_NE(seen["pk"]["revivePrompt"].get<std::string>().find("Ann"), std::string::npos) << seen["pk"]["revivePrompt"];
  // X2 of the attacker's 30.
  EXPECT_EQ(seen["pk"]["reviveTarget"], "60");
  EXPECT_EQ(seen["pk"]["firstRevive"]["result"], "success") << seen["pk"]["firstRevive"];
  EXPECT_EQ(seen["pk"]["secondRevive"]["result"], "failed") << seen["pk"]["secondRevive"];
  const json revives = run_->revives[session_of("PK")["id"].get<std::string>()];
  ASSERT_EQ(revives.size(), 2u) << revives.dump();
  EXPECT_EQ(revives[0]["status"], "ENDED");
  EXPECT_EQ(revives[0]["result"], "success");
  EXPECT_EQ(revives[0]["targetScore"], 60);
  EXPECT_EQ(revives[0]["anchorName"], "Ann");
  EXPECT_EQ(revives[1]["result"], "failed");
  EXPECT_EQ(seen["pk"]["reviveRows"], json({"failed", "success"}));
  // The second revive ran out of its one second and paused at zero, here
  // and on the vendor's side, before the host finished it.
  EXPECT_EQ(seen["pk"]["pausedAtZero"]["phase"], "paused") << seen["pk"]["pausedAtZero"];
  EXPECT_EQ(seen["pk"]["pausedAtZero"]["remaining"], 0);
}

TEST_F(PkPanelsInChromium, SavesTheQuickSettingsIntoThePresets) {
  EXPECT_EQ(run_->seen["pk"]["scoreVisibleAfter"], true);
  json pk, multiPk;
  for (const auto& p : run_->presets)
    (p["gameMode"] == "PK" ? pk : multiPk) = json::parse(p["configJson"].get<std::string>(), nullptr, false);
  EXPECT_EQ(pk["pk"]["revive"]["autoPauseOnTimeout"], true) << pk.dump();
  EXPECT_EQ(pk["pk"]["scoreVisible"], true);
  EXPECT_EQ(multiPk["multiPk"]["winnerCount"], 2) << multiPk.dump();
}

TEST_F(PkPanelsInChromium, MovesAGiftAcrossThenAllOfAViewersGiftsToTheDefender) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["pk"]["movedSide"], "defender");
  const json record = gift_record(seen["pk"]["moved"]);
  ASSERT_TRUE(record.is_object()) << run_->gifts.dump();
  EXPECT_EQ(record["assignedAnchorName"], "Ann");
  // All of viewer 10's unassigned gifts at once; viewer 11's stays.
  EXPECT_EQ(seen["pk"]["scopes"], json({"user_all_current_session", "single"}));
  EXPECT_EQ(seen["pk"]["leftUnassigned"], json({4}));
  int moved = 0;
  for (const auto& g : run_->gifts) {
    if (g["userId"] == "10") {
      EXPECT_EQ(g["assignedAnchorName"], "Ann") << g.dump();
      EXPECT_EQ(g["bindType"], "MANUAL") << g.dump();
      ++moved;
    }
    if (g["userId"] == "11") {
      EXPECT_TRUE(g["assignedAnchorId"].is_null()) << g.dump();
    }
  }
  EXPECT_EQ(moved, 2);
}

// A card as the test compares it: side, anchor, gift score, correction,
// total and its gifts' prices (highest first).
json card(const json& c) { return {c["side"], c["anchor"], c["giftScore"], c["adjustment"], c["total"], c["prices"]}; }
json cards(const json& list) {
  json out = json::array();
  for (const auto& c : list) out.push_back(card(c));
  return out;
}

TEST_F(PkPanelsInChromium, ShowsASettledPkRoundsGiftsBySideAndMovesOne) {
  const json& seen = run_->seen["pk"];
  // Round 3 while it ran: the host corrected the attacker by 8 from its card.
  const json round3 = json::parse(R"([
    ["defender", "Ann", 42, 0, 42, [30, 7, 5]],
    ["attacker", "Bo", 90, 8, 98, [90]],
    ["none", "", 4, 0, 4, [4]]])");
  EXPECT_EQ(cards(seen["currentCards"]), round3) << seen["currentCards"].dump();
  for (const auto& c : seen["currentCards"]) EXPECT_EQ(c["adjust"], c["side"] == "none" ? 0 : 1) << c.dump();

  // Every settled round is offered; a settled round shows the runtime's
  // record with the round's corrections, takes none, and its gifts move.
  EXPECT_EQ(seen["roundOptions"], json({"current", "round-3", "round-2", "round-1"}));
  EXPECT_EQ(cards(seen["settled3"]), round3) << seen["settled3"].dump();
  for (const auto& c : seen["settled3"]) {
    EXPECT_EQ(c["adjust"], 0) << c.dump();
    EXPECT_EQ(c["moves"], c["prices"].size()) << c.dump();
  }
  EXPECT_EQ(cards(seen["settled1"]), json::parse(R"([["defender", "Ann", 60, 0, 60, [30, 30]], ["attacker", "Bo", 30, 0, 30, [30]]])"))
      << seen["settled1"].dump();
  // An assigned gift moves alone, to the round's other side.
  EXPECT_EQ(seen["settledScopes"], json::array());
  EXPECT_EQ(seen["settledTargets"], json({"defender"}));
  EXPECT_EQ(cards(seen["settled1After"]), json::parse(R"([["defender", "Ann", 90, 0, 90, [30, 30, 30]], ["attacker", "Bo", 0, 0, 0, []]])"))
      << seen["settled1After"].dump();
}

TEST_F(PkPanelsInChromium, ReadsTheSettledPkRoundsFromTheVendorAfterARestart) {
  const json& seen = run_->seen["pk"];
  EXPECT_EQ(seen["vendorRoundOptions"], json({"current", "round-3", "round-2", "round-1"}));
  // Round 3 from the vendor's gift records: its attacker's gift booked by its
  // target gift, the gift and viewer 10's two moved to Ann, viewer 11's
  // nobody's; the correction from the vendor's list.
  EXPECT_EQ(cards(seen["vendor3"]), json::parse(R"([
    ["defender", "Ann", 42, 0, 42, [30, 7, 5]],
    ["attacker", "Bo", 90, 8, 98, [90]],
    ["none", "", 4, 0, 4, [4]]])")) << seen["vendor3"].dump();
  for (const auto& c : seen["vendor3"]) EXPECT_EQ(c["names"], json({"Perfume"})) << c.dump();
  // Round 1 with the gift moved to Ann, then back to Bo.
  EXPECT_EQ(cards(seen["vendor1"]), json::parse(R"([["defender", "Ann", 90, 0, 90, [30, 30, 30]], ["attacker", "Bo", 0, 0, 0, []]])"))
      << seen["vendor1"].dump();
  EXPECT_EQ(cards(seen["vendor1After"]), json::parse(R"([["defender", "Ann", 60, 0, 60, [30, 30]], ["attacker", "Bo", 30, 0, 30, [30]]])"))
      << seen["vendor1After"].dump();
  const json record = gift_record(seen["settledMoved"]);
  ASSERT_TRUE(record.is_object()) << run_->gifts.dump();
  EXPECT_EQ(record["assignedAnchorName"], "Bo");
  EXPECT_EQ(record["bindType"], "SINGLE");
}

TEST_F(PkPanelsInChromium, RotatesTheLosingPositionsOfAMultiPkRound) {
  const json& seen = run_->seen["multiPk"];
  EXPECT_EQ(seen["before"], json({"Ann", "Bo", "Cy", "Di", "Ed"}));
  EXPECT_EQ(seen["scores"], json({50, 0, 30, 20, 0}));
  // The stage bar by the positions' shares, at least 14 % each.
  EXPECT_EQ(seen["stageBar"], json({29, 14, 23, 20, 14}));
  // Ann and Cy win; Ed (the later of the two without points) and Bo make
  // way for Fay and Gus.
  EXPECT_EQ(seen["outNext"], json({"Bo", "Ed"}));
  EXPECT_EQ(seen["after"], json({"Ann", "Gus", "Cy", "Di", "Fay"}));
  EXPECT_EQ(seen["runtimeAfter"], seen["after"]);
  EXPECT_EQ(seen["runtimeRound"], json({{"runtime", 2}, {"vendor", 2}}));
  const json mpk = session_of("MULTI_PK");
  ASSERT_TRUE(mpk.is_object());
  const json rounds = run_->rounds[mpk["id"].get<std::string>()];
  ASSERT_GE(rounds.size(), 1u);
  const json detail = detail_of(rounds[0]);
  ASSERT_TRUE(detail.is_object()) << rounds.dump();
  EXPECT_EQ(detail["winnerCount"], 2);
  EXPECT_EQ(detail["participants"].size(), 5u);
  const json& anchors = run_->seen["anchors"];
  EXPECT_EQ(detail["winnerAnchorIds"], json({anchors["Ann"], anchors["Cy"]})) << detail.dump();
}

TEST_F(PkPanelsInChromium, MovesAMultiPkGiftAndShowsTheRoundsAndTheGiftsOutside) {
  const json& seen = run_->seen["multiPk"];
  // Gus's gift may go to any other seated anchor.
  EXPECT_EQ(seen["moveTargets"], json({"Ann", "Cy", "Di", "Fay"}));
  EXPECT_EQ(seen["movedScores"], json({40, 0, 25, 0, 0}));
  // The vendor's refusal shows its text; a gift without its record the
  // Part's text (the cloud link's when that is known to be down); neither moves.
  EXPECT_EQ(seen["refused"], "Errorassignment refused");
  const std::string unrecorded = seen["unrecorded"];
  EXPECT_TRUE(unrecorded == "ErrorThe gift's record wasn't found; try again shortly" ||
              unrecorded == "ErrorThe cloud link is down: the gift records aren't uploaded yet")
      << unrecorded;
  EXPECT_EQ(seen["afterRefusals"], json({40, 0, 25, 15, 0}));

  const json record = gift_record(seen["moved"]);
  ASSERT_TRUE(record.is_object()) << run_->gifts.dump();
  EXPECT_EQ(record["assignedAnchorName"], "Cy");
  EXPECT_EQ(record["bindType"], "SINGLE");

  // The settled first round by position: 50, 0, 30, 20, 0.
  ASSERT_EQ(seen["settled"].size(), 5u) << seen["settled"].dump();
  const json firstRound[] = {{"Ann", 50}, {"Bo", 0}, {"Cy", 30}, {"Di", 20}, {"Ed", 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(seen["settled"][i]["anchor"], firstRound[i][0]);
    EXPECT_EQ(seen["settled"][i]["score"], firstRound[i][1]);
    // A settled round's gifts can move too.
    EXPECT_EQ(seen["settled"][i]["moves"], seen["settled"][i]["gifts"]);
  }

  // Outside the rounds: a card per seated anchor, none holding a round's
  // gift, then the gift that came after the round; no move anywhere.
  const json& outside = seen["outside"];
  ASSERT_EQ(outside.size(), 6u) << outside.dump();
  json seated = json::array();
  for (int i = 0; i < 5; ++i) {
    seated.push_back(outside[i]["anchor"]);
    EXPECT_EQ(outside[i]["gifts"], 0) << outside.dump();
  }
  EXPECT_EQ(seated, json({"Ann", "Gus", "Cy", "Di", "Fay"}));
  EXPECT_EQ(outside[5]["gifts"], 1) << outside.dump();
  EXPECT_EQ(outside[5]["score"], 6);
  for (const auto& c : outside) EXPECT_EQ(c["moves"], 0) << c.dump();

  // The vendor's record of round 2 has the gift on Cy.
  const json mpk = session_of("MULTI_PK");
  ASSERT_TRUE(mpk.is_object());
  const json rounds = run_->rounds[mpk["id"].get<std::string>()];
  ASSERT_GE(rounds.size(), 2u) << rounds.dump();
  EXPECT_EQ(rounds[1]["status"], "ENDED");
  const json detail = detail_of(rounds[1]);
  const json& anchors = run_->seen["anchors"];
  json scores = json::object();
  for (const auto& p : detail["participants"]) scores[p["anchorId"].get<std::string>()] = p["giftScore"];
  EXPECT_EQ(scores[anchors["Ann"].get<std::string>()], 40) << detail.dump();
  EXPECT_EQ(scores[anchors["Gus"].get<std::string>()], 0);
  EXPECT_EQ(scores[anchors["Cy"].get<std::string>()], 25);
  EXPECT_EQ(scores[anchors["Di"].get<std::string>()], 15);
  EXPECT_EQ(scores[anchors["Fay"].get<std::string>()], 20);
}

TEST_F(PkPanelsInChromium, MovesAllOfAViewersMultiPkGiftsAtOnceAndTotalsTheHeader) {
  const json& seen = run_->seen["multiPk"];
  // An unassigned gift of the round: this one, or all of its viewer's.
  EXPECT_EQ(seen["scopes"], json({"user_all_current_session", "single"}));
  // Viewer 24's 12 and 8 went to Fay; viewer 25's 9 stayed unassigned.
  EXPECT_EQ(seen["bulkScores"], json({40, 0, 25, 15, 20}));
  EXPECT_EQ(seen["looseAfterBulk"], json({9}));
  int moved = 0;
  for (const auto& g : run_->gifts) {
    if (g["userId"] == "24") {
      EXPECT_EQ(g["assignedAnchorName"], "Fay") << g.dump();
      EXPECT_EQ(g["bindType"], "MANUAL") << g.dump();
      ++moved;
    }
    if (g["userId"] == "25") {
      EXPECT_TRUE(g["assignedAnchorId"].is_null()) << g.dump();
    }
  }
  EXPECT_EQ(moved, 2);
  // Points on positions: round 1's 100 and the live round's; the points
  // nobody holds; after the end both rounds' records.
  EXPECT_EQ(seen["totalsBefore"]["assigned"], 180) << seen["totalsBefore"];
  EXPECT_EQ(seen["totalsBefore"]["unassigned"], 29);
  EXPECT_EQ(seen["totalsAfter"]["assigned"], 200) << seen["totalsAfter"];
  EXPECT_EQ(seen["totalsAfter"]["unassigned"], 9);
  EXPECT_EQ(seen["totalsEnded"], json({{"assigned", 200}, {"unassigned", 9}, {"users", 8}})) << seen["totalsEnded"];
}

TEST_F(PkPanelsInChromium, RebuildsTheSettledMultiPkRoundsFromTheVendorAfterARestart) {
  const json& seen = run_->seen["multiPk"];
  // Both rounds come back from the vendor's records, newest first, with
  // their two winners each.
  EXPECT_EQ(seen["rebuiltRows"], json::parse("[[2, 2, true], [1, 2, true]]")) << seen["rebuiltRows"];
  // Round 2 by position from the vendor's gift records: Ann's target gift,
  // the gift moved to Cy, viewer 24's two on Fay; Di's gift never reached
  // the vendor; viewer 25's stays unassigned.
  const json& cards = seen["rebuiltCards"];
  ASSERT_EQ(cards.size(), 6u) << cards.dump();
  const json wanted[] = {{"Ann", 40, 1}, {"Gus", 0, 0}, {"Cy", 25, 1}, {"Di", 0, 0}, {"Fay", 20, 2}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(cards[i]["anchor"], wanted[i][0]);
    EXPECT_EQ(cards[i]["score"], wanted[i][1]);
    EXPECT_EQ(cards[i]["gifts"], wanted[i][2]);
    EXPECT_EQ(cards[i]["moves"], cards[i]["gifts"]);
  }
  EXPECT_EQ(cards[5]["score"], 9);
  // The anchors' session totals and the header come from the rebuilt rounds.
  EXPECT_EQ(seen["rebuiltBoard"]["Ann"], 90) << seen["rebuiltBoard"];
  EXPECT_EQ(seen["rebuiltBoard"]["Cy"], 55);
  EXPECT_EQ(seen["rebuiltTotals"], json({{"assigned", 185}, {"unassigned", 9}, {"users", 7}})) << seen["rebuiltTotals"];
}

}  // namespace
