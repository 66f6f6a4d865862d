/*
 * Drives the extra tool routes of the fake vendor over real loopback requests and checks what they
 * store, rank and draw. A request goes through `call`, which adds the tools' prefix, into `api`,
 * which sends it with the project's HTTP client, checks the envelope's success flag and hands back
 * the part the test needs. Writes land in the fixture's `state`, which some tests also seed
 * directly, and later requests read them back. Most tools are addressed by a record id, so a test
 * first fetches or creates the record for a room and builds later paths from its id.
 */
#include "fake_vendor/extra_tool_routes.hpp"

#include "fake_vendor/session_routes.hpp"

#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelto::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so rooms, records and invite codes from one test
// are not seen by the next.
class ExtraToolRoutesTest : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so the routes are registered on a running
  // server with `state` ready for them.
  ExtraToolRoutesTest() { add_extra_tool_routes(vendor, state); }

  // The envelope's `data`; fails the test when the call did not succeed.
  json call(std::string method, std::string path, const json& body = nullptr, bool expect_ok = true) {
    return api(std::move(method), "/additional-features" + path, body, expect_ok);
  }
  // The same for any path under "/api".
  json api(std::string method, std::string path, const json& body = nullptr, bool expect_ok = true) {
    // The fake serves HTTPS with a test certificate by default, so the client has to be given that
    // certificate to accept it. The system proxy is turned off to keep loopback requests away from
    // it.
    auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = vendor.ca_pem()});
    EXPECT_TRUE(client.ok());
    http::Request request;
    request.method = std::move(method);
    request.url = vendor.base_url() + "/api" + path;
    // A null body sends no body and no content type. A route that expects an empty JSON object
    // must be called with `json::object()`, which is not null and goes out as `{}`.
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"Content-Type", "application/json"});
    }
    // Client and request are parameters rather than captures, so the coroutine frame holds its own
    // copies for as long as the send is suspended.
    auto task = [](http::Client c, http::Request r) -> boost::asio::awaitable<http::Response> {
      auto res = co_await c.send(std::move(r), SystemClock::instance());
      // A failed send turns into a default response, so `out` is still ok and it is the envelope
      // check below that reports the failure.
      co_return res.ok() ? std::move(*res) : http::Response{};
    };
    auto out = block_on(rt.executor(), task(*client, std::move(request)), 10s);
    EXPECT_TRUE(out.ok());
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is not
    // an object and so fails the next check instead of throwing.
    const json envelope = out.ok() ? json::parse(out->body, nullptr, false) : json();
    EXPECT_TRUE(envelope.is_object()) << path << ": " << (out.ok() ? out->body : out.error());
    if (!envelope.is_object()) return json();
    // The verdict comes from the envelope and not from the HTTP status; an envelope without a
    // `success` field counts as a failure.
    EXPECT_EQ(envelope.value("success", false), expect_ok) << path << ": " << envelope.dump();
    // An expected failure returns the whole envelope so that the caller can read `error`. On
    // success a missing `data` and a null one both come back as null.
    return expect_ok ? envelope.value("data", json()) : envelope;
  }

  // `configJson` is JSON text held in a string field of the record, so it needs a parse of its
  // own. Malformed text throws here and fails the test.
  static json settings(const json& record) { return json::parse(record["configJson"].get<std::string>()); }

  Runtime rt;
  FakeVendorService vendor;
  ExtraToolState state;
};

// Each settings tool keeps what a page wrote, in the key style its widget reads.
TEST_F(ExtraToolRoutesTest, SettingsToolsStoreTheirWritesPerRoom) {
  struct Case {
    const char* tool;
    json body;
    const char* key;
    json stored;
  };
  // The pages write camelCase in all three cases. The first two tools store snake_case
  // (`heightScale` becomes `height_scale`), while the like board keeps `displayRange` as it was
  // sent.
  const std::vector<Case> cases = {
      {"fountain", {{"heightScale", 1.2}, {"tiktokUniqueId", "u"}}, "height_scale", 1.2},
      {"label-printer", {{"paperLength", 400}}, "paper_length", 400},
      {"like-board", {{"displayRange", {3, 9}}}, "displayRange", {3, 9}},
  };
  for (const auto& c : cases) {
    const json first = call("GET", std::string("/") + c.tool + "?roomTiktokId=host");
    // Reading twice for the same room must give the same record; a route that made a new one on
    // each read would fail here. Another room gets a record of its own.
    EXPECT_EQ(call("GET", std::string("/") + c.tool + "?roomTiktokId=host")["id"], first["id"]) << c.tool;
    EXPECT_NE(call("GET", std::string("/") + c.tool + "?roomTiktokId=other")["id"], first["id"]) << c.tool;
    const json written = call("PUT", std::string("/") + c.tool + "/" + first["id"].get<std::string>(), c.body);
    EXPECT_EQ(settings(written)[c.key], c.stored) << c.tool;
    // The fountain case is the one that sends this field; it must not end up among the stored
    // settings.
    EXPECT_FALSE(settings(written).contains("tiktokUniqueId")) << c.tool;
  }
  // Profile borders are a list per room; the numbered texts keep their digit apart.
  const json border = call("POST", "/profile-border?roomTiktokId=host", {{"style", "h"}, {"templateId", "1"}});
  // `text1` is to be stored as `text_1`, which splitting at capital letters alone would miss.
  call("PUT", "/profile-border/" + border["id"].get<std::string>(), {{"text1", "Mia"}, {"iconUrl", "a.png"}});
  const json list = call("GET", "/profile-border?roomTiktokId=host");
  // An assertion rather than an expectation, because `list[0]` is read next and an empty list has
  // no such element.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(settings(list[0])["text_1"], "Mia");
  // The template came with the creating POST and not with the later PUT, so an update has to merge
  // into the settings instead of replacing them.
  EXPECT_EQ(settings(list[0])["template_id"], "1");
  call("DELETE", "/profile-border/" + border["id"].get<std::string>());
  EXPECT_TRUE(call("GET", "/profile-border?roomTiktokId=host").empty());
}

TEST_F(ExtraToolRoutesTest, SnapshotsAreWhatTheRuntimeUploadedLast) {
  const json wheel = call("POST", "/lucky-draw?roomTiktokId=host", {{"title", "Wheel"}, {"options", json::array()}});
  const std::string id = wheel["id"];
  // Before the first upload the snapshot route still answers with success, and its data is null.
  EXPECT_TRUE(call("GET", "/lucky-draw/" + id + "/snapshot").is_null());
  call("PUT", "/lucky-draw/" + id + "/snapshot", {{"status", "ended"}, {"winnerIndex", 1}});
  const json snap = call("GET", "/lucky-draw/" + id + "/snapshot");
  EXPECT_EQ(snap["winnerIndex"], 1);
  // The upload carried no `seq`; the route adds it, and it must be above zero.
  EXPECT_GT(snap["seq"].get<long long>(), 0);

  const std::string board = call("GET", "/like-board?roomTiktokId=host&defaultSkin=1")["id"];
  call("PUT", "/like-board/" + board + "/snapshot", {{"status", "running"}, {"totalValue", 5}});
  // The innermost braces make one object and the pair around them makes `likers` an array holding
  // it.
  call("PUT", "/like-board/" + board + "/full-snapshot", {{"likers", {{{"userId", "a"}, {"count", 5}}}}});
  const json full = call("GET", "/like-board/" + board + "/full-snapshot");
  // The full upload held just the likers, so `status` must come from the plain snapshot written
  // before it: the full snapshot is read as both uploads together.
  EXPECT_EQ(full["status"], "running");
  EXPECT_EQ(full["likers"][0]["count"], 5);
}

TEST_F(ExtraToolRoutesTest, LuckyFansDrawsSkipTheBlockedAndTodaysWinners) {
  const std::string id = call("GET", "/lucky-fans?roomTiktokId=host")["id"];
  call("PUT", "/lucky-fans/" + id + "/candidates",
       {{"replace", true},
        {"candidates", {{{"name", "Amy"}, {"score", 0}, {"source", "manual"}},
                        {{"name", "Bo"}, {"score", 0}, {"source", "manual"}},
                        {{"name", "Cy"}, {"score", 0}, {"source", "manual"}}}}});
  // Cy is blocked by name after being added as a candidate, so the draw has to filter at drawing
  // time. The answer echoes the new status.
  EXPECT_EQ(call("PUT", "/lucky-fans/" + id + "/state", {{"blackList", "Cy"}, {"status", 1}})["status"], 1);

  // Five winners are asked for with two candidates left; the draw gives as many as it can instead
  // of failing.
  const json first = call("POST", "/lucky-fans/" + id + "/draw", {{"count", 5}, {"title", "T"}, {"dateText", "01/02"}});
  ASSERT_EQ(first["winners"].size(), 2u);  // Amy and Bo; Cy is blocked
  for (const auto& w : first["winners"]) EXPECT_NE(w["name"], "Cy");
  // Amy and Bo have already won and Cy is blocked, so nobody is left. The call still succeeds,
  // with an empty winner list.
  EXPECT_EQ(call("POST", "/lucky-fans/" + id + "/draw", {{"count", 1}})["winners"].size(), 0u);

  const json records = call("GET", "/lucky-fans/" + id + "/records");
  // Records are kept per winner, not per draw: one draw with two winners gives two.
  EXPECT_EQ(records["records"].size(), 2u);
  EXPECT_EQ(records["dates"][0], first["recordDate"]);
  const json state_after = call("GET", "/lucky-fans/" + id + "/state");
  EXPECT_EQ(state_after["status"], 2);
  // Two draws were requested, but the one without winners does not advance the round.
  EXPECT_EQ(state_after["currentRound"], 1);
  EXPECT_EQ(call("POST", "/lucky-fans/" + id + "/reset")["status"], 0);
}

TEST_F(ExtraToolRoutesTest, MergeRankJoinsByCodeAndCountsGiftsPerTeam) {
  // Seeding gives the guest room its name and returns the invite code that the host joins with
  // below.
  const std::string code = state.seed_merge_rank_room("guest", "Guest room");
  state.add_team_gift("guest", "Nova", 50);
  state.add_team_gift("host", "Mia", 30);
  state.add_team_gift("host", "Leo", 40);
  const json own = call("GET", "/merge-rank?roomTiktokId=host");
  const std::string id = own["id"];
  const std::string own_code = settings(own)["invite_code"];

  // `false` tells `call` to expect a refusal, and the whole envelope comes back so that the error
  // text can be compared.
  EXPECT_EQ(call("POST", "/merge-rank/" + id + "/connections", {{"code", own_code}}, false)["error"],
            "Cannot connect to your own room");
  EXPECT_EQ(call("POST", "/merge-rank/" + id + "/connections", {{"code", "000000"}}, false)["error"],
            "Invite code not found");
  const json joined = call("POST", "/merge-rank/" + id + "/connections", {{"code", code}});
  ASSERT_EQ(settings(joined)["connections"].size(), 1u);
  EXPECT_EQ(settings(joined)["connections"][0]["name"], "Guest room");

  const json preview = call("GET", "/merge-rank/" + id + "/preview");
  ASSERT_EQ(preview["team"]["items"].size(), 2u);
  EXPECT_EQ(preview["team"]["items"][0]["key"], "host");  // 70 against 50
  EXPECT_EQ(preview["team"]["items"][0]["amount"], 70);
  // The personal board ranks people across both rooms: Nova's 50 beats Leo's 40 and Mia's 30,
  // although her team comes second.
  EXPECT_EQ(preview["personal"]["items"][0]["name"], "Nova");
  // The members are the host's own room and the one it joined.
  EXPECT_EQ(preview["members"].size(), 2u);

  // The guest's code is reset: the host, which joined with it, leaves.
  const std::string guest_id = call("GET", "/merge-rank?roomTiktokId=guest")["id"];
  const json reset = call("POST", "/merge-rank/" + guest_id + "/invite/reset");
  EXPECT_NE(settings(reset)["invite_code"], code);
  EXPECT_TRUE(settings(reset)["connections"].empty());
  // The reset was made on the guest's record, yet the host's stored connections must be empty too.
  EXPECT_TRUE(settings(call("GET", "/merge-rank?roomTiktokId=host"))["connections"].empty());
}

// The host's board is what its running session makes (the anchors' round
// gifts, and with manual votes counted the scores added by hand); a room
// the vendor keeps no session of scores what was fed for it.
TEST_F(ExtraToolRoutesTest, MergeRankCountsEachRoomsRunningSession) {
  SessionState sessions;
  add_session_routes(vendor, sessions);
  // From here a room's score can come from its running session in `sessions`, which the session
  // routes fill.
  state.count_sessions_of(sessions);
  const std::string code = state.seed_merge_rank_room("guest", "Guest room");
  state.add_team_gift("guest", "Nova", 50);
  const std::string id = call("GET", "/merge-rank?roomTiktokId=host")["id"];
  call("POST", "/merge-rank/" + id + "/connections", {{"code", code}});
  // What the preview shows: the individual board, and whether the host runs.
  auto seen = [&] {
    const json preview = call("GET", "/merge-rank/" + id + "/preview");
    std::map<std::string, long long> board;
    // Keyed by name, so the comparisons below check amounts and not ranking order.
    for (const auto& item : preview["personal"]["items"]) board[item["name"]] = item["amount"];
    bool running = false;
    for (const auto& m : preview["members"])
      if (m["self"] == true) running = m["running"];
    return std::pair{board, running};
  };
  using Board = std::map<std::string, long long>;
  // The host has no running session yet and adds nothing; the guest has none at all and counts the
  // 50 fed for it.
  EXPECT_EQ(seen(), std::pair(Board{{"Nova", 50}}, false));

  // Session paths lie outside the tools' prefix, hence `api` and not `call`. `tiktokId=host` ties
  // the session to the host's room.
  const std::string session = api("POST", "/sessions?roomId=r1&presetId=p1&tiktokId=host")["id"];
  api("POST", "/sessions/" + session + "/start");
  const json round = api("POST", "/rounds/session/" + session + "/start-current", json::object());
  // Each id joins name and cost (`g-Mia3100`, `g-Mia3`), so Mia's two gifts are separate records
  // and add up to 3103.
  for (const auto& [anchor, cost] : {std::pair{"Mia", 3100}, std::pair{"Mia", 3}, std::pair{"Leo", 30}})
    sessions.seed_gift_record({{"id", std::string("g-") + anchor + std::to_string(cost)}, {"sessionId", session},
                               {"roundId", round["roundId"]}, {"anchorName", anchor}, {"totalCost", cost}});
  api("POST", "/sessions/" + session + "/score-adjustments", {{"anchorId", "a2"}, {"anchorName", "Leo"}, {"amount", 100}});
  // Leo stays at 30: the 100 added by hand is recorded but not counted until the setting below is
  // on.
  EXPECT_EQ(seen(), std::pair(Board{{"Nova", 50}, {"Mia", 3103}, {"Leo", 30}}, true));
  call("PUT", "/merge-rank/" + id, {{"countManualVotes", true}});
  // The same session is now read with manual votes, so Leo has 30 + 100 = 130 without any new
  // gift.
  EXPECT_EQ(seen(), std::pair(Board{{"Nova", 50}, {"Mia", 3103}, {"Leo", 130}}, true));

  // Ending the session takes Mia and Leo off the board, while the guest's fed score stays.
  api("POST", "/sessions/" + session + "/end");
  EXPECT_EQ(seen(), std::pair(Board{{"Nova", 50}}, false));
}

}  // namespace
}  // namespace zelto::testing
