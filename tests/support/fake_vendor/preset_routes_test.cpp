/*
 * Drives the preset, anchor, avatar and gift list routes of the fake vendor through real HTTP
 * requests, so routing, query decoding and the answer envelope are tested together. Each test gets
 * its own runtime, vendor and state from the fixture. Data enters either through the routes or
 * straight through the seed functions of the state, and the checks read the JSON that comes back.
 * The steps inside a test build on each other, since later requests use ids and lists left by
 * earlier ones.
 */
#include "fake_vendor/preset_routes.hpp"

#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

namespace zelto::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class PresetRoutesTest : public ::testing::Test {
 protected:
  PresetRoutesTest() { add_preset_routes(vendor, state); }

  // The whole envelope of one call.
  json call(std::string method, std::string path, const json& body = nullptr,
            std::string content_type = "application/json") {
    // The client trusts the vendor's own CA and skips the system proxy, so a proxy set on the
    // machine cannot catch requests meant for the local vendor.
    auto client = http::Client::build({.use_system_proxy = false, .extra_ca_pem = vendor.ca_pem()});
    EXPECT_TRUE(client.ok());
    http::Request request;
    request.method = std::move(method);
    request.url = vendor.base_url() + "/api" + path;
    // A null body sends neither content nor a Content-Type header, which is what the GET and
    // DELETE calls rely on.
    if (!body.is_null()) {
      // A JSON string is sent as its raw characters, not as a quoted JSON literal; that is how the
      // multipart form below gets through unchanged.
      request.body = body.is_string() ? body.get<std::string>() : body.dump();
      request.headers.push_back({"Content-Type", std::move(content_type)});
    }
    // The client and the request are parameters taken by value, so they live in the coroutine
    // frame across the suspension; the lambda captures nothing that could go out of scope first.
    auto task = [](http::Client c, http::Request r) -> boost::asio::awaitable<http::Response> {
      auto res = co_await c.send(std::move(r), SystemClock::instance());
      // A failed send becomes an empty response, not an error, so it shows up in the caller's
      // checks on the envelope and not in the check on out.
      co_return res.ok() ? std::move(*res) : http::Response{};
    };
    auto out = block_on(rt.executor(), task(*client, std::move(request)), 10s);
    EXPECT_TRUE(out.ok());
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing.
    return out.ok() ? json::parse(out->body, nullptr, false) : json();
  }

  // The config travels as JSON text inside a string; parsing it makes the comparison independent
  // of member order and spacing.
  static json config_of(const json& preset) { return json::parse(preset["configJson"].get<std::string>()); }

  Runtime rt;
  FakeVendorService vendor;
  PresetState state;
};

TEST_F(PresetRoutesTest, CreatedPresetsAreListedPerRoomAndUpdatesReplaceOnlyTheModeMembersGiven) {
  // The room is written with %20 here and with a plus sign in the listing below; both must decode
  // to "host one".
  const json created = call("POST", "/presets?roomTiktokId=host%20one",
                            {{"name", "Config1"}, {"gameMode", "FREE"}, {"gameConfig", {{"free", {{"roundDuration", 120}}}}},
                             {"targetGifts", json::array({{{"giftId", "5655"}}})}, {"tiktokUniqueId", "u1"}});
  ASSERT_TRUE(created["success"]) << created.dump();
  const std::string id = created["data"]["id"];
  EXPECT_EQ(created["data"]["gameMode"], "FREE");
  // This member is compared as exact text, so the wrapping object and the lack of spaces are part
  // of the expectation.
  EXPECT_EQ(created["data"]["targetGiftsJson"], R"({"targetGifts":[{"giftId":"5655"}]})");
  call("POST", "/presets?roomTiktokId=other", {{"name", "Elsewhere"}, {"gameMode", "PK"}});

  // The name sent along with the mode members must land on the preset itself; the config check
  // below would fail if it leaked into configJson.
  const json updated = call("PUT", "/presets/" + id + "/game-config",
                            {{"name", "Renamed"}, {"free", {{"roundDuration", 90}}}, {"sticker", {{"type", "x"}}}});
  ASSERT_TRUE(updated["success"]) << updated.dump();
  // A later update of one member keeps the others as they were.
  call("PUT", "/presets/" + id + "/game-config", {{"sticker", {{"type", "y"}}}});

  const json listed = call("GET", "/presets?roomTiktokId=host+one");
  // The preset created for the room "other" must not appear, hence one entry and not two.
  ASSERT_EQ(listed["data"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["data"][0]["name"], "Renamed");
  // The value 90 comes from the first update and "y" from the second, so a member is replaced when
  // given and kept when left out.
  EXPECT_EQ(config_of(listed["data"][0]), (json{{"free", {{"roundDuration", 90}}}, {"sticker", {{"type", "y"}}}}));
  EXPECT_EQ(listed["data"][0]["targetGiftsJson"], R"({"targetGifts":[{"giftId":"5655"}]})");
  EXPECT_EQ(state.preset(id)["name"], "Renamed");

  struct Refused {
    std::string method, path;
    json body;
    std::string error;
  };
  // Each case breaks one rule: an empty update, an empty name, an unknown id, a mode in lower case
  // and a missing room.
  for (const auto& r : std::vector<Refused>{
           {"PUT", "/presets/" + id + "/game-config", json::object(), "No update payload provided"},
           {"PUT", "/presets/" + id + "/game-config", {{"name", ""}}, "name must be a non-empty string"},
           {"PUT", "/presets/nope/game-config", {{"name", "x"}}, "Preset not found"},
           {"POST", "/presets?roomTiktokId=host", {{"name", "x"}, {"gameMode", "free"}}, "invalid gameMode: free"},
           {"POST", "/presets", {{"name", "x"}, {"gameMode", "FREE"}}, "roomTiktokId is required"},
       }) {
    // Comparing the whole envelope also proves that a refusal carries no data member.
    EXPECT_EQ(call(r.method, r.path, r.body), (json{{"error", r.error}, {"success", false}})) << r.path;
  }
}

TEST_F(PresetRoutesTest, PresetAnchorsComeFromTheLibraryInOrderAndCanBeRemovedOrCleared) {
  const json mia = state.seed_anchor({{"name", "Mia"}, {"roomTiktokId", "host"}, {"avatarUrl", "https://a/m.png"}});
  const json zoe = state.seed_anchor({{"name", "Zoe"}, {"roomTiktokId", "host"}});
  const json ada = state.seed_anchor({{"name", "Ada"}, {"roomTiktokId", "host"}});
  const std::string id = state.seed_preset({{"name", "P"}, {"roomTiktokId", "host"}, {"anchorIds", {mia["id"]}}})["id"];

  // The batch skips the anchor already there.
  json answer = call("POST", "/presets/" + id + "/anchors/batch", {{"anchorIds", {mia["id"], zoe["id"]}}});
  // Mia holds position 0 and Zoe 1, so position 2 puts Ada at the end.
  answer = call("POST", "/presets/" + id + "/anchors", {{"anchorId", ada["id"]}, {"displayOrder", 2}});
  ASSERT_TRUE(answer["success"]) << answer.dump();
  // This refers into answer, so it must not be used after answer is assigned again below.
  const json& anchors = answer["data"]["anchors"];
  ASSERT_EQ(anchors.size(), 3u);
  // The entire entry is compared: name and avatar come from the library anchor, fields never set
  // are null, and the score starts at 0.
  EXPECT_EQ(anchors[0], (json{{"id", mia["id"]}, {"tiktokId", nullptr}, {"name", "Mia"}, {"avatarUrl", "https://a/m.png"},
                              {"exclusiveGiftId", nullptr}, {"exclusiveGiftIconUrl", nullptr},
                              {"exclusiveGiftName", nullptr}, {"totalScore", 0}, {"isEliminated", false},
                              {"isActive", true}, {"displayOrder", 0}}));
  EXPECT_EQ(anchors[2]["name"], "Ada");

  answer = call("DELETE", "/presets/" + id + "/anchors/" + zoe["id"].get<std::string>());
  ASSERT_EQ(answer["data"]["anchors"].size(), 2u);
  // Ada moves from 2 to 1 once Zoe is gone, so the display order stays without gaps.
  EXPECT_EQ(answer["data"]["anchors"][1]["displayOrder"], 1);
  EXPECT_EQ(call("POST", "/presets/" + id + "/anchors", {{"anchorId", mia["id"]}})["error"], "Anchor already in preset");
  EXPECT_EQ(call("POST", "/presets/" + id + "/anchors/batch", {{"anchorIds", {"ghost"}}})["error"],
            "Anchor ghost not found");
  // Without an anchor id in the path the same method empties the whole list.
  EXPECT_EQ(call("DELETE", "/presets/" + id + "/anchors")["data"]["anchors"], json::array());
}

TEST_F(PresetRoutesTest, RailOrderAndDeletionChangeTheRoomsList) {
  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"}) ids.push_back(state.seed_preset({{"name", name}, {"roomTiktokId", "host"}})["id"]);
  // The ids are sent as C, A, B, which differs from the order of creation, so an ignored request
  // would be noticed.
  const json ordered = call("PUT", "/presets/display-order?roomTiktokId=host", {{"presetIds", {ids[2], ids[0], ids[1]}}});
  ASSERT_TRUE(ordered["success"]) << ordered.dump();
  std::vector<std::string> names;
  for (const auto& p : ordered["data"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "B"}));
  // A deletion answers with success alone and no data.
  EXPECT_EQ(call("DELETE", "/presets/" + ids[0]), (json{{"success", true}}));
  EXPECT_EQ(call("GET", "/presets?roomTiktokId=host")["data"].size(), 2u);
  // Deleting the same preset again is an error, not a silent success.
  EXPECT_EQ(call("DELETE", "/presets/" + ids[0])["error"], "Preset not found");
}

TEST_F(PresetRoutesTest, LibraryAnchorsAvatarsAndTheGiftCatalogue) {
  const json made = call("POST", "/anchors?roomTiktokId=host",
                         {{"name", "Mia"}, {"tiktokId", "mia"}, {"exclusiveGiftId", "5655"}, {"exclusiveGiftName", "Rose"}});
  ASSERT_TRUE(made["success"]) << made.dump();
  const std::string id = made["data"]["id"];
  EXPECT_EQ(call("POST", "/anchors?roomTiktokId=host", {{"name", ""}})["error"], "name is required");
  // "" clears a field.
  const json edited = call("PUT", "/anchors/" + id, {{"name", "Mia2"}, {"exclusiveGiftId", ""}});
  EXPECT_EQ(edited["data"]["name"], "Mia2");
  EXPECT_EQ(edited["data"]["exclusiveGiftId"], nullptr);
  // Clearing the gift id leaves the gift name alone; the two fields are edited independently.
  EXPECT_EQ(edited["data"]["exclusiveGiftName"], "Rose");
  EXPECT_EQ(call("GET", "/anchors?roomTiktokId=host")["data"].size(), 1u);
  EXPECT_EQ(call("GET", "/anchors?roomTiktokId=other")["data"], json::array());
  EXPECT_TRUE(call("DELETE", "/anchors/" + id)["success"]);
  EXPECT_EQ(call("DELETE", "/anchors/" + id)["error"], "Anchor not found");

  const std::string url = call("POST", "/media/oss/avatar/url", {{"imageUrl", "https://p16.example/a.jpg"}})["data"]["url"];
  // Only the folder part of the address is checked, so the rest of it is free to vary.
  EXPECT_NE(url.find("zelto-plus/avatar/"), std::string::npos) << url;
  // The boundary "b" must match the one in the content type passed below, and the parts need CRLF
  // line ends.
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\nPNG\r\n--b--\r\n";
  EXPECT_TRUE(call("POST", "/media/oss/avatar/file", form, "multipart/form-data; boundary=b")["success"]);
  // A JSON body has no file part, so the upload is refused.
  EXPECT_EQ(call("POST", "/media/oss/avatar/file", {{"x", 1}})["error"], "file is required");

  state.seed_gifts(json::array({{{"id", 5655}, {"name", "Rose"}, {"diamond_count", 1}}}));
  EXPECT_EQ(call("GET", "/live-client/giftList?platform=tiktok")["data"][0]["name"], "Rose");
}

}  // namespace
}  // namespace zelto::testing
