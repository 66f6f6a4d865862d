/*
 * Pins down how loosely shaped JSON, page HTML and user settings become the collector's records,
 * and which error text comes back when they cannot. Tables pair an input, written as raw text,
 * with the expected value or message, and the input is usually streamed into the assertions so
 * that a failure names its row. Readers that can fail return a result whose ok() is checked before
 * its value or error() is used; the lenient ones answer with a default, an empty optional or a
 * null pointer instead. The tests share no state of their own, so their order does not matter.
 */
#include "live_collector/live_user_data.hpp"

#include "live_collector/gift_catalogue.hpp"
#include "live_collector/proxy_client.hpp"
#include "live_collector/tiktok_room.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelto::collector {
namespace {

using nlohmann::json;

TEST(ParseConnectionInfo, FindsTheRecordAtTheTopInDataOrInDataData) {
  struct Row {
    const char* answer;
    LiveConnectionData expected;
  } rows[] = {
      {R"({"websocketUrl":"wss://a/ws","websocketCookies":null})", {"", "wss://a/ws", ""}},
      {R"({"roomId":"7","websocket_cookies":"c=1","extra":1})", {"7", "", "c=1"}},
      {R"({"data":{"roomId":"7","websocketUrl":"wss://b"}})", {"7", "wss://b", ""}},
      {R"({"data":{"data":{"websocket_url":"wss://c","room_id":"8"}}})", {"8", "wss://c", ""}},
      {R"({"data":{"data":["9","wss://d"]}})", {"9", "wss://d", ""}},
  };
  for (const auto& row : rows) {
    auto got = parse_connection_info(json::parse(row.answer));
    ASSERT_TRUE(got.ok()) << row.answer << ": " << got.error();
    EXPECT_EQ(got->room_id, row.expected.room_id) << row.answer;
    EXPECT_EQ(got->websocket_url, row.expected.websocket_url) << row.answer;
    EXPECT_EQ(got->websocket_cookies, row.expected.websocket_cookies) << row.answer;
  }
}

// Two kinds of failure are kept apart: no record found at any level, and a record found but
// malformed. {"roomId":7} is recognised by its key and then refused for its type. A lone
// snake_case key directly under data does not mark a record, though the same key works one level
// deeper. Both spellings of one member count as a duplicate, and a positional array of four is one
// too long for the three members.
TEST(ParseConnectionInfo, NamesWhatIsWrong) {
  struct Row {
    const char* answer;
    const char* error;
  } rows[] = {
      {R"([])", "响应中找不到 liveConnectionData"},
      {R"({})", "响应中找不到 liveConnectionData"},
      {R"({"success":true})", "响应中找不到 liveConnectionData"},
      {R"({"data":{"websocket_url":"wss://x"}})", "响应中找不到 liveConnectionData"},
      {R"({"data":"x"})", "响应中找不到 liveConnectionData"},
      {R"({"roomId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"roomId":"7","room_id":"8"})", "duplicate field `room_id`"},
      {R"({"data":{"data":"wss://x"}})", "invalid type: string \"wss://x\", expected struct LiveConnectionData"},
      {R"({"data":{"data":["1","2","3","4"]}})", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    auto got = parse_connection_info(json::parse(row.answer));
    ASSERT_FALSE(got.ok()) << row.answer;
    EXPECT_EQ(got.error(), row.error) << row.answer;
  }
}

// Absent members take defaults, but a null is not treated alike everywhere: roomId null becomes
// empty text while liveOnline null is an error. The room info is present as soon as its object is,
// even when the id inside it is empty.
TEST(ReadLiveUserData, ReadsItsThreeMembersWithTheReaderTexts) {
  auto ok = read_live_user_data(json::parse(R"({"liveOnline":true,"userStatus":"live","roomInfo":{"roomId":null}})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->live_online);
  EXPECT_EQ(ok->user_status, "live");
  ASSERT_TRUE(ok->room_info.has_value());
  EXPECT_EQ(ok->room_info->room_id, "");
  auto empty = read_live_user_data(json::parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->live_online);
  EXPECT_FALSE(empty->room_info.has_value());

  struct Row {
    const char* value;
    const char* error;
  } rows[] = {
      {"null", "invalid type: null, expected struct LiveUserData"},
      {R"({"liveOnline":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"liveOnline":null})", "invalid type: null, expected a boolean"},
      {R"({"roomInfo":{"roomId":123}})", "invalid type: integer `123`, expected a string"},
      {R"({"roomInfo":"x"})", "invalid type: string \"x\", expected struct RoomInfo"},
  };
  for (const auto& row : rows) {
    auto got = read_live_user_data(json::parse(row.value));
    ASSERT_FALSE(got.ok()) << row.value;
    EXPECT_EQ(got.error(), row.error) << row.value;
  }
  // A null room info is a successful read of nothing, so the result is ok and the optional inside
  // it is empty; callers have to check both levels.
  auto none = read_room_info(json(nullptr));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// Only strings and numbers carry text. Strings lose their surrounding blanks, numbers are written
// out as they stand, and the other JSON kinds give empty text rather than a word such as "true".
TEST(JsonValueText, TrimsStringsWritesNumbersAndIgnoresTheRest) {
  const std::pair<const char*, std::string> rows[] = {
      {R"("  7123 ")", "7123"}, {"7123", "7123"}, {"1.5", "1.5"}, {"null", ""}, {"true", ""}, {"[1]", ""}, {"{}", ""},
  };
  for (const auto& [text, expected] : rows) {
    const json v = json::parse(text);
    EXPECT_EQ(json_value_text(&v), expected) << text;
  }
  // The argument is a pointer, and a null one is valid input that reads as empty text.
  EXPECT_EQ(json_value_text(nullptr), "");
}

// An integer user status decides alone, even when it maps to nothing: status 0 gives NotFound
// although the live room says 2. The live room is consulted when the user status is missing or is
// not an integer, so 2.5 falls through to the room's 4 and gives Offline.
TEST(ReadRoomLiveStatus, TheUserStatusWinsOverTheLiveRoom) {
  const std::pair<const char*, RoomLiveStatus> rows[] = {
      {R"({"user":{"status":2}})", RoomLiveStatus::Live},
      {R"({"user":{"status":4}})", RoomLiveStatus::Offline},
      {R"({"user":{"status":1}})", RoomLiveStatus::Preparing},
      {R"({"user":{},"liveRoom":{"status":3}})", RoomLiveStatus::LivePaused},
      {R"({"user":{"status":"2"}})", RoomLiveStatus::NotFound},
      {R"({"user":{"status":0},"liveRoom":{"status":2}})", RoomLiveStatus::NotFound},
      {R"({"user":{"status":2.5},"liveRoom":{"status":4}})", RoomLiveStatus::Offline},
      {R"({"user":{"status":-2}})", RoomLiveStatus::NotFound},
      {R"({})", RoomLiveStatus::NotFound},
  };
  for (const auto& [data, status] : rows) {
    // The names are compared instead of the enum values, so a mismatch prints readable text; two
    // statuses sharing one name would not be told apart here.
    EXPECT_EQ(room_live_status_name(read_room_live_status(json::parse(data))), room_live_status_name(status)) << data;
  }
}

// The opening tag has to match with its double-quoted id, a closing tag has to follow, and the
// text between them has to be one JSON object. Blanks around the object are accepted. The failing
// pages break one condition each: blank body, no closing tag, an array, trailing text after the
// object, and a single-quoted id.
TEST(RehydrationScript, ExtractsOnlyAClosedObjectScript) {
  const std::string open = R"(<script id="__UNIVERSAL_DATA_FOR_REHYDRATION__" type="application/json">)";
  auto got = extract_rehydration_json("<html>" + open + R"( {"a":1} </script></html>)");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["a"], 1);
  const std::string failures[] = {
      open + "   </script>",
      open + R"({"a":1})",
      open + "[1,2]</script>",
      open + R"({"a":1} x</script>)",
      R"(<script id='__UNIVERSAL_DATA_FOR_REHYDRATION__' type="application/json">{}</script>)",
  };
  for (const auto& page : failures) EXPECT_FALSE(extract_rehydration_json(page).has_value()) << page;
}

// Entries that are not objects are passed over, not treated as errors. In the first row the JSON
// library keeps object keys sorted, so "a" is visited first, skipped because it is a string, and
// "b" supplies the user. In the row expecting H, scope "a" holds a user that is the number 1, so
// the search moves on to scope "b".
TEST(ParseUserDetailPage, FindsTheUserRecordByItsKnownShapes) {
  struct Row {
    const char* root;
    const char* expected_id;  // nullptr: nothing
  } rows[] = {
      {R"({"UserModule":{"users":{"b":{"id":"B"},"a":"x","c":{"id":"C"}}},"__DEFAULT_SCOPE__":{}})", "B"},
      {R"({"__DEFAULT_SCOPE__":{"webapp.user-detail":{"userInfo":{"user":{"id":"D"}}}}})", "D"},
      {R"({"__DEFAULT_SCOPE__":{"a":{"userInfo":{"user":{"id":"E"}}}}})", "E"},
      {R"({"__DEFAULT_SCOPE__":{"a":{"UserModule":{"users":[{"id":"F"}]}}}})", "F"},
      {R"({"__DEFAULT_SCOPE__":{"a":{"user":{"user":{"id":"G"}}}}})", "G"},
      {R"({"__DEFAULT_SCOPE__":{"a":{"userInfo":{"user":1}},"b":{"user":{"user":{"id":"H"}}}}})", "H"},
      {R"({"UserModule":{"users":{}}})", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& row : rows) {
    // The result is a raw pointer, so the document stays in a named variable that outlives its
    // use.
    const json root = json::parse(row.root);
    const json* user = parse_user_detail_page(root);
    if (row.expected_id == nullptr) {
      EXPECT_EQ(user, nullptr) << row.root;
    } else {
      ASSERT_NE(user, nullptr) << row.root;
      EXPECT_EQ((*user)["id"], row.expected_id) << row.root;
    }
  }
}

// The icon is searched in steps: the empty image string is skipped, and the first entry of the
// icon's url_list is taken.
TEST(GiftCatalogue, MapsItemsToEntriesWithDefaults) {
  const json item = json::parse(R"({"id":123,"name":"Rose","image":"","icon":{"url_list":["https://i/rose.png"]},
      "diamond_count":10,"combo":true,"duration":1000,"describe":"d","type":2})");
  EXPECT_EQ(map_gift_list_entry(item), json::parse(R"({"giftId":123,"giftName":"Rose","giftIcon":"https://i/rose.png",
      "diamondCost":10,"combo":true,"duration":1000,"describe":"d","giftType":2})"));
  // An item that is not an object still yields a complete entry. The id, combo and type become
  // null, whereas texts become empty and amounts become 0.
  EXPECT_EQ(map_gift_list_entry(json("x")), json::parse(R"({"giftId":null,"giftName":"","giftIcon":"",
      "diamondCost":0,"combo":null,"duration":0,"describe":"","giftType":null})"));
  // The cost has to be a non-negative integer. A negative number, a fraction and a number in
  // quotes each give 0 and are neither rounded nor parsed.
  for (const char* cost : {"-5", "2.5", R"("10")"}) {
    EXPECT_EQ(map_gift_list_entry(json::parse(std::string(R"({"diamond_count":)") + cost + "}"))["diamondCost"], 0)
        << cost;
  }
  const json second_url_only = json::parse(
      R"({"image":{"url_list":["","https://later"],"open_web_url":"https://open"},"icon":"https://icon"})");
  EXPECT_EQ(map_gift_list_entry(second_url_only)["giftIcon"], "https://open");
  EXPECT_EQ(map_gift_list_entry(json::parse(R"({"id":"123"})"))["giftId"], "123");

  // The first argument switches the filter on. With false even a non-object passes; with true the
  // member has to be the boolean true, so 1 and "true" are refused.
  EXPECT_TRUE(is_gift_displayed_on_panel(false, json("x")));
  EXPECT_TRUE(is_gift_displayed_on_panel(true, json::parse(R"({"is_displayed_on_panel":true})")));
  for (const char* shown : {R"({"is_displayed_on_panel":false})", R"({})", R"({"is_displayed_on_panel":1})",
                            R"({"is_displayed_on_panel":"true"})"}) {
    EXPECT_FALSE(is_gift_displayed_on_panel(true, json::parse(shown))) << shown;
  }
  EXPECT_EQ(pick_avatar_url(json::parse(R"({"avatarThumb":" ","avatarMedium":"https://m"})")), "https://m");
  EXPECT_EQ(pick_avatar_url(json::parse(R"({"nickname":"x"})")), "");
  // Keys are tried in the order given and an empty text does not end the search, so "b" answers,
  // its number written as text.
  EXPECT_EQ(find_first_json_key(json::parse(R"({"a":"","b":42})"), {"a", "b"}), "42");
}

TEST(CollectorProxyClient, ReadsTheApiProxyUrl) {
  struct Row {
    std::optional<std::string> input;
    std::optional<std::string> proxy;  // the client's proxy, when it builds
    std::string error;
  } rows[] = {
      {std::nullopt, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {" http://127.0.0.1:7890 ", "http://127.0.0.1:7890", ""},
      {"SOCKS5://127.0.0.1", "socks5://127.0.0.1:1080", ""},
      {"socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050", ""},
      {"127.0.0.1:7890", "http://127.0.0.1:7890", ""},
      {"proxy.lan:8080", "http://proxy.lan:8080", ""},
      {"http://bad host:80", std::nullopt, "解析 apiProxyUrl 失败: "},
      {"ftp://127.0.0.1:21", std::nullopt, "构造代理 HTTP 客户端失败: unsupported proxy scheme `ftp`"},
  };
  for (const auto& row : rows) {
    auto client = build_collector_proxy_client(row.input, CollectorContext{});
    // An empty error marks a row that must build. The failing rows are matched by prefix, because
    // the parser's own wording follows it.
    if (row.error.empty()) {
      ASSERT_TRUE(client.ok()) << row.input.value_or("<none>") << ": " << client.error();
      EXPECT_EQ(client->options().proxy, row.proxy) << row.input.value_or("<none>");
    } else {
      ASSERT_FALSE(client.ok()) << row.input.value_or("<none>");
      EXPECT_TRUE(client.error().starts_with(row.error)) << client.error();
    }
  }
}

// The token is trimmed and gets "Bearer " in front unless it already starts with that word in any
// letter case, and then its spelling is kept. A blank token or an empty device id drops the whole
// header instead of sending it empty. Headers are compared by index, so their order is part of
// what is checked.
TEST(ProductRequest, CarriesTheBearerTokenAcceptAndDeviceId) {
  struct Row {
    std::string token;
    std::string device;
    std::vector<http::Header> headers;
  } rows[] = {
      {" abc ", "dev-1", {{"Authorization", "Bearer abc"}, {"Accept", "application/json"}, {"X-Device-Id", "dev-1"}}},
      {"  BeArEr xyz ", "", {{"Authorization", "BeArEr xyz"}, {"Accept", "application/json"}}},
      {" \t ", "", {{"Accept", "application/json"}}},
  };
  for (const auto& row : rows) {
    auto built = build_product_request(std::nullopt, "GET", "https://vendor.example/api", row.token, row.device,
                                       CollectorContext{});
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_EQ(built->request.headers.size(), row.headers.size()) << row.token;
    for (std::size_t i = 0; i < row.headers.size(); ++i) {
      EXPECT_EQ(built->request.headers[i].name, row.headers[i].name);
      EXPECT_EQ(built->request.headers[i].value, row.headers[i].value);
    }
  }
  // The proxy failure reaches the caller with its text unchanged, though the rest of the request
  // is valid.
  auto bad = build_product_request(std::string("ftp://x:1"), "GET", "https://vendor.example/api", "t", "",
                                   CollectorContext{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "构造代理 HTTP 客户端失败: unsupported proxy scheme `ftp`");
}

}  // namespace
}  // namespace zelto::collector
