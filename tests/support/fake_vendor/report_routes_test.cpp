#include "fake_vendor/report_routes.hpp"

#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/session_routes.hpp"

#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace zelto::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ReportRoutesTest : public ::testing::Test {
 protected:
  ReportRoutesTest() {
    add_preset_routes(vendor, presets);
    add_session_routes(vendor, sessions, &presets);
    add_report_routes(vendor, sessions, &presets);
    anchor = presets.seed_anchor({{"name", "Leo"}, {"roomTiktokId", "host"}})["id"];
    preset = presets.seed_preset({{"name", "Duel"}, {"gameMode", "PK"}, {"roomTiktokId", "host"}})["id"];
  }

  // The answer's data; a failure answers its error text.
  json call(std::string method, const std::string& path, const json& body = nullptr) {
    auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = vendor.ca_pem()});
    EXPECT_TRUE(client.ok());
    http::Request request;
    request.method = std::move(method);
    request.url = vendor.base_url() + "/api" + path;
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"Content-Type", "application/json"});
    }
    auto task = [](http::Client c, http::Request r) -> boost::asio::awaitable<http::Response> {
      auto res = co_await c.send(std::move(r), SystemClock::instance());
      co_return res.ok() ? std::move(*res) : http::Response{};
    };
    auto out = block_on(rt.executor(), task(*client, std::move(request)), 10s);
    EXPECT_TRUE(out.ok());
    const json answer = out.ok() ? json::parse(out->body, nullptr, false) : json();
    return answer.value("success", false) ? answer.value("data", json()) : answer.value("error", json());
  }

  // One session of one round on live room `live`: `gifts` arrive while the
  // round runs, `outside` after it ended, before the session ends.
  std::string play(const std::string& live, const std::vector<json>& gifts, const std::vector<json>& outside = {}) {
    const std::string id = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=" + live + "&tiktokId=host")["id"];
    call("POST", "/sessions/" + id + "/start");
    const json round = call("POST", "/rounds/session/" + id + "/start-current", json::object());
    for (json g : gifts) {
      g["roundId"] = round["roundId"];
      sessions.seed_gift_record(g);
    }
    call("POST", "/rounds/session/" + id + "/end-current", json::object());
    for (const auto& g : outside) sessions.seed_gift_record(g);
    call("POST", "/sessions/" + id + "/end");
    return id;
  }

  Runtime rt;
  PresetState presets;
  SessionState sessions;
  FakeVendorService vendor;
  std::string anchor, preset;
};

json gift(const std::string& msg, long long cost, long long quantity = 1) {
  return {{"id", "rec-" + msg}, {"msgId", msg}, {"userName", "fan"}, {"quantity", quantity}, {"totalCost", cost}};
}

// A gift the runtime credited to Leo.
json leos(json g, const std::string& anchor) {
  g.update({{"anchorId", anchor}, {"anchorName", "Leo"}, {"bindType", "AUTO"}});
  return g;
}

// The value beside `label` in the summary sheet.
json summary_value(const json& sheets, const std::string& label) {
  for (const auto& row : sheets["Summary"])
    if (row[0] == label) return row[1];
  return "missing";
}

TEST_F(ReportRoutesTest, ReportsCountTheSessionsGiftsAndKeepThoseOutsideRoundsOutOfThem) {
  // The PK round's gift booked to no side is no side's score: apart.
  const std::string first = play("L1", {leos(gift("a", 10), anchor), leos(gift("b", 25, 3), anchor), gift("nobody", 4, 2)},
                                 {gift("late", 5)});
  sessions.seed_gift_record(gift("between", 999));  // no session is open: nobody's
  const std::string second = play("L2", {leos(gift("c", 7), anchor)});
  const json list = call("GET", "/reports/sessions/recent");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["sessionId"], second);
  EXPECT_EQ(list[0]["totalDiamonds"], 7);
  // What the rounds made, gifts by their quantity: the late one is apart.
  EXPECT_EQ(list[1]["sessionId"], first);
  EXPECT_EQ(list[1]["totalDiamonds"], 35);
  EXPECT_EQ(list[1]["totalGifts"], 4);
  EXPECT_EQ(list[1]["presetName"], "Duel");
  EXPECT_EQ(list[1]["roomTiktokId"], "host");
  EXPECT_EQ(call("GET", "/reports/session/nope/export"), "report not found");
  const json sheets = report_sheets(sessions, &presets, first);
  for (const auto& [label, value] : std::vector<std::pair<std::string, json>>{{"Gifts", 4},
                                                                              {"Diamonds", 35},
                                                                              {"Gifts outside rounds", 1},
                                                                              {"Diamonds outside rounds", 5},
                                                                              {"Unassigned gifts in rounds", 2},
                                                                              {"Unassigned diamonds in rounds", 4}})
    EXPECT_EQ(summary_value(sheets, label), value) << label;
  ASSERT_EQ(sheets["Rounds"].size(), 3u) << sheets.dump();
  const json round_row = sheets["Rounds"][1];
  EXPECT_EQ(json::array({round_row[0], round_row[4], round_row[5], round_row[6], round_row[7]}), json::array({1, 4, 35, 2, 4}));

  // The session's records: the round's three, and the late one in no round.
  const json records = call("GET", "/gifts/session/" + first);
  ASSERT_EQ(records.size(), 4u) << records.dump();
  const json rounds = call("GET", "/sessions/" + first + "/rounds?roundType=NORMAL");
  std::map<std::string, json> round_of;
  for (const auto& r : records) round_of[r["msgId"]] = r["roundId"];
  EXPECT_EQ(round_of["a"], rounds[0]["id"]);
  EXPECT_EQ(round_of["late"], nullptr);
  EXPECT_EQ(call("GET", "/gifts/session/nope"), "session not found");
}

// The gifts a live room sends are kept in the open session and its running
// round; a session's unattached gifts are its own outside its rounds.
TEST_F(ReportRoutesTest, KeepsLiveGiftsInTheirSessionAndRound) {
  auto msgs = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& g : list) out.push_back(g["msgId"]);
    return out;
  };
  const std::string first = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=L1")["id"];
  call("POST", "/sessions/" + first + "/start");
  sessions.record_live_gift(gift("before", 1));  // round 1 not started yet: outside it
  const json round = call("POST", "/rounds/session/" + first + "/start-current", json::object());
  sessions.record_live_gift(gift("in", 10));
  call("POST", "/rounds/session/" + first + "/end-current", json::object());
  sessions.record_live_gift(gift("late", 5));
  call("POST", "/sessions/" + first + "/end");
  const std::string second = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=L1")["id"];
  call("POST", "/sessions/" + second + "/start");
  sessions.record_live_gift(gift("next", 7));

  EXPECT_EQ(msgs(call("GET", "/sessions/" + first + "/rounds/" + round["roundId"].get<std::string>() + "/gifts")),
            std::vector<std::string>({"in"}));
  EXPECT_EQ(msgs(call("GET", "/sessions/" + first + "/gifts/unattached")), std::vector<std::string>({"before", "late"}));
  EXPECT_EQ(msgs(call("GET", "/sessions/" + second + "/gifts/unattached")), std::vector<std::string>({"next"}));
  // Bound to an anchor, a record leaves the unbound list but stays among all.
  json late;
  for (const auto& g : sessions.gift_records())
    if (g["msgId"] == "late") late = g;
  call("PATCH", "/gifts/batch-assign", {{"assignedAnchorId", anchor}, {"assignedAnchorName", "Leo"}, {"scope", "single"}, {"ids", {late["id"]}}});
  EXPECT_EQ(msgs(call("GET", "/sessions/" + first + "/gifts/unattached")), std::vector<std::string>({"before"}));
  EXPECT_EQ(msgs(call("GET", "/sessions/" + first + "/gifts/unattached?includeAssigned=true")),
            std::vector<std::string>({"before", "late"}));
}

// The gifts the runtime settled and the uplink carried to the room service
// are the vendor's records: in the round they name, credited to the anchor
// the runtime bound them to; the collector log's uploads are then telemetry.
TEST_F(ReportRoutesTest, BooksTheRoomServicesGiftsToTheirRoundAndAnchor) {
  const long long before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  sessions.take_gifts_from_room_service();
  const std::string id = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=L1&tiktokId=host")["id"];
  call("POST", "/sessions/" + id + "/start");
  const json round = call("POST", "/rounds/session/" + id + "/start-current", json::object());
  auto settled = [&](const std::string& session, json event) {
    event["eventType"] = "GIFT_RECEIVED";
    sessions.record_room_event({{"type", "event"}, {"sessionId", session}, {"currentRound", 1}, {"payload", event}});
  };
  const json leo = {{"anchorId", anchor}, {"anchorName", "Leo"}, {"bindType", "AUTO"}, {"roundNumber", 1}};
  json combo = leo, single = leo;
  combo.update({{"messageId", "m1"}, {"giftName", "Heart"}, {"quantity", 12}, {"diamondCost", 5}, {"totalCost", 60},
                {"messageTimestamp", before}});
  single.update({{"messageId", "m2"}, {"giftName", "Perfume"}, {"quantity", 1}, {"diamondCost", 30}, {"totalCost", 30}});
  settled(id, combo);
  settled(id, single);
  sessions.record_live_gift(gift("telemetry", 999));  // the collector log's upload
  call("POST", "/rounds/session/" + id + "/end-current", json::object());
  settled(id, {{"messageId", "m3"}, {"giftName", "Rose"}, {"quantity", 2}, {"totalCost", 2}, {"bindType", "NONE"}});
  // A revive round's gift: its own, in the revive, not in the round it revives.
  const json revive = call("POST", "/rounds/session/" + id + "/revive/create", {{"anchorId", anchor}});
  settled(id, {{"messageId", "m4"}, {"quantity", 1}, {"totalCost", 7}, {"bindType", "AUTO"}, {"anchorId", anchor},
               {"anchorName", "Leo"}, {"roundId", revive["roundId"]}});
  settled("session-unknown", combo);
  sessions.record_room_event({{"sessionId", id}, {"payload", {{"eventType", "ROUND_END"}}}});
  call("POST", "/sessions/" + id + "/end");

  const std::string round_id = round["roundId"];
  std::vector<std::string> in_round;
  for (const auto& g : call("GET", "/sessions/" + id + "/rounds/" + round_id + "/gifts")) in_round.push_back(g["msgId"]);
  EXPECT_EQ(in_round, std::vector<std::string>({"m1", "m2"}));
  const json report = call("GET", "/reports/sessions/recent")[0];
  // The round's and the revive's: the revive scored its gift.
  EXPECT_EQ(report["totalDiamonds"], 97);
  EXPECT_EQ(report["totalGifts"], 14);
  // On the vendor's clock, which is the wall clock.
  EXPECT_GE(report["startedAt"].get<long long>(), before);
  EXPECT_LT(report["startedAt"].get<long long>(), before + 3'600'000);

  // The credited gifts are assigned to their anchor; the one outside the
  // round is unassigned until the host moves it.
  const std::string q = "?roomTiktokId=host&tiktokRoomId=L1&page=0&size=20";
  const json assigned = call("GET", "/gifts/live-assignment/assigned" + q);
  ASSERT_EQ(assigned["content"].size(), 3u) << assigned.dump();
  for (const auto& g : assigned["content"]) {
    EXPECT_EQ(g["anchorName"], "Leo");
    EXPECT_EQ(g["bindType"], "AUTO");
  }
  const json unassigned = call("GET", "/gifts/live-assignment/unassigned" + q);
  ASSERT_EQ(unassigned["content"].size(), 1u) << unassigned.dump();
  EXPECT_EQ(unassigned["content"][0]["messageId"], "m3");
  EXPECT_EQ(call("POST", "/gifts/live-assignment/assign",
                 {{"roomTiktokId", "host"}, {"tiktokRoomId", "L1"}, {"messageId", "m3"}, {"assignedAnchorId", anchor}})["record"]
                ["assignedAnchorName"],
            "Leo");
  EXPECT_EQ(call("GET", "/gifts/live-assignment/assigned" + q)["totalDiamonds"], 99);
  ASSERT_EQ(sessions.gift_records().size(), 4u) << sessions.gift_records().dump();
  EXPECT_EQ(sessions.gift_records()[3]["roundId"], revive["roundId"]);
  std::map<std::string, json> round_of;
  for (const auto& g : call("GET", "/gifts/session/" + id)) round_of[g["msgId"]] = g["roundId"];
  EXPECT_EQ(round_of, (std::map<std::string, json>{{"m1", round_id}, {"m2", round_id}, {"m3", nullptr}, {"m4", revive["roundId"]}}));
}

// A defender's revive, as the PK panel books it: created after the round it
// revives, started, its gifts arriving with the revive's round id, ended with
// its result. The report and the export show it after that round, with what
// it scored and how it ended, its gifts as its own.
TEST_F(ReportRoutesTest, ReportsARevivesGiftsInTheReviveWithItsResult) {
  sessions.take_gifts_from_room_service();
  const std::string id = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=L1&tiktokId=host")["id"];
  call("POST", "/sessions/" + id + "/start");
  call("POST", "/rounds/session/" + id + "/start-current", json::object());
  auto settled = [&](json event) {
    event["eventType"] = "GIFT_RECEIVED";
    sessions.record_room_event({{"sessionId", id}, {"payload", event}});
  };
  const json leo = {{"anchorId", anchor}, {"anchorName", "Leo"}, {"bindType", "AUTO"}};
  json in_round = leo;
  in_round.update({{"messageId", "r1"}, {"quantity", 1}, {"totalCost", 30}, {"roundNumber", 1}});
  settled(in_round);
  settled({{"messageId", "r2"}, {"quantity", 1}, {"totalCost", 5}, {"roundNumber", 1}, {"bindType", "NONE"}});
  call("POST", "/rounds/session/" + id + "/end-current", json::object());
  const json body = {{"anchorId", anchor}, {"anchorName", "Leo"}, {"targetScore", 10}, {"score", 0}};
  const std::string revive = call("POST", "/rounds/session/" + id + "/revive/create", body)["roundId"];
  call("POST", "/rounds/session/" + id + "/revive/" + revive + "/start");
  json in_revive = leo;
  in_revive.update({{"messageId", "v1"}, {"quantity", 2}, {"totalCost", 12}, {"roundId", revive}});
  settled(in_revive);
  json ended = body;
  ended.update({{"score", 12}, {"result", "success"}});
  call("POST", "/rounds/session/" + id + "/revive/" + revive + "/end", ended);
  call("POST", "/sessions/" + id + "/end");

  const json report = call("GET", "/reports/sessions/recent")[0];
  EXPECT_EQ(report["totalDiamonds"], 42);
  EXPECT_EQ(report["totalGifts"], 3);
  const json sheets = report_sheets(sessions, &presets, id);
  ASSERT_EQ(sheets["Rounds"].size(), 3u) << sheets.dump();
  auto without_times = [](json row) {
    row.erase(row.begin() + 2, row.begin() + 4);
    return row;
  };
  EXPECT_EQ(without_times(sheets["Rounds"][1]), json::array({1, "ENDED", 1, 30, 1, 5, nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(without_times(sheets["Rounds"][2]), json::array({"Revive 1", "ENDED", 2, 12, 0, 0, "Leo", 10, 12, "success"}));
  EXPECT_EQ(summary_value(sheets, "Gifts outside rounds"), 0);
  std::map<std::string, json> round_of;
  for (const auto& row : sheets["Gifts"]) round_of[row[4].dump() + "/" + row[5].dump()] = row[0];
  EXPECT_EQ(round_of["2/12"], "Revive 1") << sheets["Gifts"].dump();
  EXPECT_EQ(round_of["1/30"], 1);
  // The revive rounds the panel and the reports page read.
  const json revives = call("GET", "/sessions/" + id + "/rounds?roundType=REVIVE");
  ASSERT_EQ(revives.size(), 1u);
  EXPECT_EQ(revives[0]["isTargetReached"], true);
  EXPECT_EQ(revives[0]["score"], 12);
}

TEST_F(ReportRoutesTest, LiveSessionsAreThoseOfTheLastDays) {
  play("old", {gift("a", 10)});
  sessions.advance_clock(6 * 86'400'000LL);
  play("new", {gift("b", 10)});
  struct Case {
    const char* query;
    std::vector<std::string> lives;
  };
  for (const auto& [query, lives] : {Case{"&days=5", {"new"}}, Case{"&days=7", {"new", "old"}}, Case{"", {"new", "old"}}}) {
    std::vector<std::string> got;
    for (const auto& l : call("GET", std::string("/gifts/live-assignment/rooms?roomTiktokId=host") + query)) got.push_back(l["roomId"]);
    EXPECT_EQ(got, lives) << query;
  }
}

TEST_F(ReportRoutesTest, AssignsALiveSessionsGiftAndPagesBothLists) {
  play("L1", {gift("a", 10), gift("b", 500), gift("c", 40)});
  const json lives = call("GET", "/gifts/live-assignment/rooms?roomTiktokId=host&days=5");
  ASSERT_EQ(lives.size(), 1u);
  EXPECT_EQ(lives[0]["roomId"], "L1");
  const std::string q = "?roomTiktokId=host&tiktokRoomId=L1";
  const json filtered = call("GET", "/gifts/live-assignment/unassigned" + q + "&page=0&size=2&minDiamonds=20");
  EXPECT_EQ(filtered["totalElements"], 2);
  EXPECT_EQ(filtered["totalDiamonds"], 540);
  EXPECT_EQ(filtered["unfilteredTotalElements"], 3);
  EXPECT_EQ(filtered["unfilteredTotalDiamonds"], 550);
  EXPECT_EQ(filtered["totalPages"], 1);

  const json assigned = call("POST", "/gifts/live-assignment/assign",
                             {{"roomTiktokId", "host"}, {"tiktokRoomId", "L1"}, {"messageId", "b"}, {"assignedAnchorId", anchor}});
  EXPECT_EQ(assigned["record"]["assignedAnchorName"], "Leo");
  const json page = call("GET", "/gifts/live-assignment/assigned" + q + "&page=0&size=20");
  ASSERT_EQ(page["content"].size(), 1u);
  EXPECT_EQ(page["content"][0]["messageId"], "b");
  EXPECT_EQ(call("GET", "/gifts/live-assignment/unassigned" + q + "&page=0&size=20")["totalDiamonds"], 50);

  struct Refusal {
    json body;
    const char* error;
  };
  for (const auto& [body, error] : {Refusal{{{"messageId", "zz"}, {"assignedAnchorId", anchor}}, "gift record not found"},
                                    Refusal{{{"messageId", "a"}, {"assignedAnchorId", "nobody"}}, "anchor not found"},
                                    Refusal{{{"messageId", "a"}}, "messageId and assignedAnchorId are required"}}) {
    json full = body;
    full["roomTiktokId"] = "host";
    full["tiktokRoomId"] = "L1";
    EXPECT_EQ(call("POST", "/gifts/live-assignment/assign", full), error) << body.dump();
  }
}

// The lucky-fans import lists a room's sessions with the diamonds their
// reports count, whatever the game mode: a round's gifts, not those after it
// (nor, in the PK modes, those booked to no anchor).
TEST_F(ReportRoutesTest, RoomSessionsListWhatTheirReportsCountInEveryMode) {
  struct Case {
    const char* mode;
    std::vector<json> gifts;
    long long diamonds;
  };
  const std::vector<Case> cases = {
      // A PK round's gift booked to no anchor is shown apart, counted in neither.
      {"PK", {leos(gift("pk1", 30), anchor), leos(gift("pk2", 60, 12), anchor), gift("pk-unbooked", 5)}, 90},
      {"MULTI_PK", {leos(gift("mpk1", 2200), anchor)}, 2200},
      {"STICKER", {gift("st1", 2000), gift("st2", 500, 5)}, 2500},
      {"FREE", {gift("fr1", 7)}, 7},
  };
  std::map<std::string, long long> expected;
  for (const auto& c : cases) {
    preset = presets.seed_preset({{"name", c.mode}, {"gameMode", c.mode}, {"roomTiktokId", "host"}})["id"];
    expected[play(std::string("L-") + c.mode, c.gifts, {gift(std::string("late-") + c.mode, 1000)})] = c.diamonds;
  }
  std::map<std::string, long long> reported, listed;
  for (const auto& r : call("GET", "/reports/sessions/recent")) reported[r["sessionId"]] = r["totalDiamonds"];
  for (const auto& s : call("GET", "/sessions/room/r1")) listed[s["sessionId"]] = s["totalDiamonds"];
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(listed, expected);
}

// An ended PK session's archive (the deck's ranking history) names each
// anchor with the round gifts booked to it, as the reports count them.
TEST_F(ReportRoutesTest, APkSessionsArchiveNamesItsAnchorsWithTheirBookedGifts) {
  const std::string id = play("L-archive", {leos(gift("ar1", 30), anchor), leos(gift("ar2", 60, 12), anchor), gift("ar3", 5)},
                              {leos(gift("ar-late", 1000), anchor)});
  const json archives = call("GET", "/sessions/room/r1/archives");
  ASSERT_TRUE(archives.is_array()) << archives;
  ASSERT_EQ(archives.size(), 1u) << archives;
  EXPECT_EQ(archives[0]["sessionId"], id);
  EXPECT_EQ(archives[0]["totalDiamonds"], 90);
  EXPECT_EQ(archives[0]["anchors"],
            (json::array({{{"anchorId", anchor}, {"anchorName", "Leo"}, {"score", 90}, {"avatarUrl", nullptr}}})));
}

// A multi-team board counts the room's running session: its anchors' round
// gifts as the reports book them; nothing once it ended.
TEST_F(ReportRoutesTest, RunningSessionAnchorTotalsAreTheRoundsBookedGifts) {
  EXPECT_TRUE(running_session_anchor_totals(sessions, "host").is_null());
  const std::string id = call("POST", "/sessions?roomId=r1&presetId=" + preset + "&tiktokRoomId=L1&tiktokId=host")["id"];
  EXPECT_TRUE(running_session_anchor_totals(sessions, "host").is_null());  // not started
  call("POST", "/sessions/" + id + "/start");
  const json round = call("POST", "/rounds/session/" + id + "/start-current", json::object());
  auto in_round = [&](json g) {
    g["roundId"] = round["roundId"];
    g["sessionId"] = id;
    sessions.seed_gift_record(g);
  };
  json mia = gift("m1", 3000), leo = gift("m2", 30), unbound = gift("m3", 70), moved = gift("m4", 3);
  mia.update({{"anchorId", "a1"}, {"anchorName", "Mia"}});
  leo.update({{"assignedAnchorId", "a2"}, {"assignedAnchorName", "Leo"}});
  moved.update({{"anchorId", "a1"}, {"anchorName", "Mia"}, {"assignedAnchorId", "a2"}, {"assignedAnchorName", "Leo"}});
  for (const json& g : {mia, leo, unbound, moved}) in_round(g);
  json after = gift("m5", 999);  // outside the rounds: not scored
  after.update({{"sessionId", id}, {"anchorName", "Mia"}});
  sessions.seed_gift_record(after);
  call("POST", "/sessions/" + id + "/score-adjustments", {{"anchorId", "a2"}, {"anchorName", "Leo"}, {"amount", 100}});

  EXPECT_EQ(running_session_anchor_totals(sessions, "host"), (json{{"Mia", 3000}, {"Leo", 33}}));
  EXPECT_EQ(running_session_anchor_totals(sessions, "host", true), (json{{"Mia", 3000}, {"Leo", 133}}));
  EXPECT_TRUE(running_session_anchor_totals(sessions, "other").is_null());
  call("POST", "/sessions/" + id + "/end");
  EXPECT_TRUE(running_session_anchor_totals(sessions, "host").is_null());
}

}  // namespace
}  // namespace zelto::testing
