// The operation deck in headless Chromium through the test origin, against
// the real native runtime, the fake vendor service with its accounts, rooms
// and session routes, and a loopback push server that plays the live room.
// One browser run (deck_page.mjs) signs in with the demo account and plays
// the games in its room; each test checks one part of what it saw and what
// the vendor kept:
//   - a free session of two rounds: gifts scored, the round clock running,
//     the first round ended by the runtime's time-out (its first post to the
//     vendor failing), the second ended by the host after a page reload;
//   - the free scores carried into the solo session on the preset switch,
//     and again from the free session's archive into the next one;
//   - a solo round reaching its stage target and fever;
//   - a solo gift reassignment, then one the native side refuses, which goes
//     back on the vendor's records.
#include "deck_room.hpp"
#include "played_once.hpp"
#include "node_run.hpp"
#include "test_origin_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelto::browsertest::DeckRoom;
using zelto::testing::kDemoRoomTiktokId;
using zelto::testing::PresetState;
using zelto::testing::SessionState;

struct Played {
  json seen;
  json sessions;
  json rounds;  // session id → rounds
  json end_bodies;
  json adjustments;  // session id → score adjustments
  json gifts;
  std::string output;
};

Played play() {
  Played out;
  // The page signs in with the demo account and plays in its room.
  DeckRoom room;
  PresetState& presets = room.presets;
  SessionState& sessions = room.sessions;

  const json ann = presets.seed_anchor({{"name", "Ann"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json bo = presets.seed_anchor({{"name", "Bo"}, {"roomTiktokId", kDemoRoomTiktokId}});
  const json ids = json::array({ann["id"], bo["id"]});
  presets.seed_preset({{"name", "Free play"},
                       {"gameMode", "FREE"},
                       {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", ids},
                       {"gameConfig", {{"free", {{"roundDuration", 4}, {"autoPauseOnTimeout", false}}}}}});
  presets.seed_preset({{"name", "Solo climb"},
                       {"gameMode", "SOLO"},
                       {"roomTiktokId", kDemoRoomTiktokId},
                       {"anchorIds", ids},
                       {"gameConfig",
                        {{"solo",
                          {{"subMode", "stage"},
                           {"roundDuration", 600},
                           {"stage",
                            {{"level1Score", 30}, {"level2Score", 60}, {"level3Score", 90}, {"feverEnabled", true},
                             {"feverDuration", 30}}}}}}}});

  out.seen = room.run_page(ZELTO_PAGE_SCRIPT, out.output);
  out.sessions = sessions.sessions();
  out.rounds = json::object();
  for (const auto& s : out.sessions) out.rounds[s["id"].get<std::string>()] = sessions.rounds(s["id"].get<std::string>());
  out.adjustments = json::object();
  for (const auto& s : out.sessions) out.adjustments[s["id"].get<std::string>()] = sessions.adjustments(s["id"].get<std::string>());
  out.end_bodies = sessions.end_current_bodies();
  out.gifts = sessions.gift_records();
  if (out.seen.is_object()) std::cout << "deck figures: " << out.seen["figures"].dump() << "\n";
  return out;
}

class DeckInChromium : public zelto::testing::PlayedOnce<Played, play> {
 protected:
  static json session_of(const std::string& mode) {
    for (const auto& s : run_->sessions)
      if (s["gameMode"] == mode) return s;
    return nullptr;
  }
  static json last_session_of(const std::string& mode) {
    json found;
    for (const auto& s : run_->sessions)
      if (s["gameMode"] == mode) found = s;
    return found;
  }
  static json carried_into(const json& session) {
    json carried = json::array();
    for (const auto& a : run_->adjustments[session["id"].get<std::string>()])
      carried.push_back({a["anchorName"], a["amount"], a["roundNumber"], a["gameMode"], a["roundLabel"],
                         a["sourceSessionId"] == session_of("FREE")["id"]});
    std::sort(carried.begin(), carried.end());
    return carried;
  }
  static json detail_of(const json& round) {
    return round["detailJson"].is_string() ? json::parse(round["detailJson"].get<std::string>(), nullptr, false) : json();
  }
};

TEST_F(DeckInChromium, PlaysAFreeSessionOfTwoRoundsWithTheVendorsRecords) {
  const json& seen = run_->seen;
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  const json free = session_of("FREE");
  ASSERT_TRUE(free.is_object()) << run_->sessions.dump();
  // Gifts of the first round scored and the round clock ran down.
  EXPECT_EQ(seen["free"]["round1Score"], "90");
  EXPECT_GE(seen["free"]["clockTexts"].size(), 2u) << seen["free"]["clockTexts"];
  const json rounds = run_->rounds[free["id"].get<std::string>()];
  ASSERT_EQ(rounds.size(), 2u) << rounds.dump();
  // The runtime ended round 1 on time-out; the page's first post failed and
  // its retry left the vendor's round ended with the record.
  EXPECT_EQ(rounds[0]["status"], "ENDED");
  const json first = detail_of(rounds[0]);
  EXPECT_EQ(first["giftScore"], 90) << rounds[0].dump();
  EXPECT_EQ(rounds[0]["anchorName"], "Ann");
  int posts_for_round1 = 0;
  for (const auto& b : run_->end_bodies)
    if (b["sessionId"] == free["id"] && b["roundNumber"] == 1) ++posts_for_round1;
  EXPECT_EQ(posts_for_round1, 2);
  // Round 2 played Bo and was ended by the host.
  EXPECT_EQ(rounds[1]["status"], "ENDED");
  EXPECT_EQ(rounds[1]["anchorName"], "Bo");
  EXPECT_EQ(detail_of(rounds[1])["giftScore"], 60);
  EXPECT_EQ(seen["free"]["leaderboard"], json::array({json::array({"Ann", "90"}), json::array({"Bo", "60"})}));
  EXPECT_EQ(seen["free"]["afterEnd"], "ended");
}

TEST_F(DeckInChromium, RecoversARunningRoundAfterAPageReload) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["reload"]["status"], "running");
  EXPECT_EQ(seen["reload"]["round"], "Round 2");
  EXPECT_EQ(seen["reload"]["score"], "60");
}

TEST_F(DeckInChromium, PlaysASoloRoundToItsTargetAndFever) {
  const json& seen = run_->seen;
  // The free session was ended when the solo preset was chosen.
  EXPECT_EQ(session_of("FREE")["status"], "ENDED");
  EXPECT_EQ(seen["solo"]["phases"], json::array({"lv2", "breakthrough"})) << seen["solo"].dump();
  EXPECT_EQ(seen["solo"]["stageText"], "OVER");
  EXPECT_EQ(seen["solo"]["afterFever"], "fever");
}

TEST_F(DeckInChromium, CarriesTheFreeScoresIntoTheSoloSession) {
  const json solo = session_of("SOLO");
  ASSERT_TRUE(solo.is_object());
  EXPECT_EQ(carried_into(solo), json::array({json::array({"Ann", 90, nullptr, "SOLO", "Carried over on mode switch", true}),
                                             json::array({"Bo", 60, nullptr, "SOLO", "Carried over on mode switch", true})}));
}

TEST_F(DeckInChromium, LoadsTheFreeArchiveIntoTheNextSoloSession) {
  const json& seen = run_->seen;
  EXPECT_EQ(seen["archive"]["dot"], true);
  EXPECT_NE(seen["archive"]["footer"].get<std::string>().find("2 hosts, 150 points in all"), std::string::npos) << seen["archive"];
  const json first = session_of("SOLO"), next = last_session_of("SOLO");
  ASSERT_NE(first["id"], next["id"]);
  EXPECT_EQ(first["status"], "ENDED");
  EXPECT_EQ(carried_into(next), json::array({json::array({"Ann", 90, nullptr, "SOLO", "Carried over from ranking archive", true}),
                                            json::array({"Bo", 60, nullptr, "SOLO", "Carried over from ranking archive", true})}));
}

TEST_F(DeckInChromium, RollsBackAReassignmentTheNativeSideRefuses) {
  const json& seen = run_->seen;
  const json solo = session_of("SOLO");
  ASSERT_TRUE(solo.is_object());
  const std::string moved = seen["assign"]["moved"], refused = seen["assign"]["refused"];
  json moved_record, refused_record;
  for (const auto& g : run_->gifts) {
    if (g["msgId"] == moved) moved_record = g;
    if (g["msgId"] == refused) refused_record = g;
  }
  ASSERT_TRUE(moved_record.is_object()) << run_->gifts.dump();
  EXPECT_EQ(moved_record["assignedAnchorName"], "Bo");
  EXPECT_EQ(seen["assign"]["ownerAfterMove"], moved_record["assignedAnchorId"]);
  // Assigned to Bo on the vendor, ignored by the runtime (which had moved on
  // to the next round), and back to Ann.
  ASSERT_TRUE(refused_record.is_object());
  EXPECT_EQ(refused_record["assignedAnchorName"], "Ann");
  EXPECT_EQ(seen["assign"]["toast"], "ErrorCouldn't assign");
}

}  // namespace
