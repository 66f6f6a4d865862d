/*
 * Checks how decoded TikTok and Douyin messages become the JSON events of the live feed, from
 * small helpers for times, ids, badge levels and social kinds up to whole events compared as
 * golden JSON. TikTok gifts, chats and members are converted straight from the decoded message,
 * while Douyin messages and the likes of both dialects pass through a flat record first. The
 * message builders at the top are shared, and a fixed clock value is passed in so that times can
 * be compared exactly. Generated ids come from a counter that outlives a single test, so tests
 * compare their shape or their difference, not their value.
 */
#include "live_collector/live_events.hpp"

#include "core/wire/wire_encoder.hpp"
#include "core/wire/wire_table.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <limits>
#include <regex>

namespace {

using Json = nlohmann::json;
using namespace zelto::collector;
namespace webcast = zelto::collector::webcast;
namespace douyin = zelto::collector::douyin;

// Milliseconds, half a second past the 1700000000 used as create time in many headers. A result
// ending in 500 therefore came from the clock, and one ending in 000 from the message.
constexpr std::int64_t kNow = 1700000000500;

// Builds a sender with decoys: an empty first avatar address and a scene-1 badge reading "99"
// ahead of the scene-8 one. A correct reading gives the second address and level 12, with the
// spaces around the number trimmed.
webcast::User tiktok_user() {
  webcast::User u;
  u.user_id = 42;
  u.nickname = "Ann";
  u.unique_id = "ann_1";
  u.profile_picture = webcast::Image{{"", "https://p/ann.jpg"}};
  webcast::BadgeStruct other;
  other.badge_scene = 1;
  other.text = webcast::TextBadge{"99"};
  webcast::BadgeStruct level;
  level.badge_scene = 8;
  level.str = webcast::StringBadge{" 12 "};
  u.badge_list = {other, level};
  return u;
}

webcast::CommonMessageData header(std::int64_t msg_id, std::int64_t room_id, std::int64_t create_time) {
  webcast::CommonMessageData c;
  c.msg_id = msg_id;
  c.room_id = room_id;
  c.create_time = create_time;
  return c;
}

// Generated ids depend on a process-wide counter: checked by shape, then blanked.
Json without_generated_id(Json event) {
  EXPECT_TRUE(std::regex_match(event.at("id").get<std::string>(), std::regex("live-ws-1700000000500-[0-9]+")))
      << event.at("id");
  event["id"] = "<generated>";
  return event;
}

// Compares parsed values, so key order and spacing in the expected text do not matter, while a
// missing or extra key does. As a macro it reports a failure at the line of the calling test.
#define EXPECT_JSON(actual, expected_text) EXPECT_EQ((actual), Json::parse(expected_text)) << (actual).dump()

TEST(LiveEventTimes, CreateTimesAreNormalisedToMilliseconds) {
  // Values above 1e9 and up to and including 1e12 count as seconds and are multiplied by 1000;
  // larger ones are already milliseconds. So 1'000'000'000'000 is still scaled, one more is left
  // alone, and 1'000'000'000 or less falls back to the clock.
  const std::pair<std::int64_t, std::int64_t> rows[] = {
      {0, kNow},
      {-5, kNow},
      {1'000'000'000, kNow},
      {1'000'000'001, 1'000'000'001'000},
      {1'000'000'000'000, 1'000'000'000'000'000},
      {1'000'000'000'001, 1'000'000'000'001},
  };
  for (auto [t, expected] : rows) EXPECT_EQ(normalize_message_time(t, kNow), expected) << t;
}

TEST(LiveEventIds, GeneratedIdsCountUpAcrossAllKinds) {
  const std::string a = generate_live_event_id(7);
  const std::string b = generate_live_event_id(7);
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_match(a, ma, std::regex("live-ws-7-([0-9]+)")));
  ASSERT_TRUE(std::regex_match(b, mb, std::regex("live-ws-7-([0-9]+)")));
  // The counter's start depends on which tests ran before, so the difference is checked. It is
  // exactly 1 only while nothing else generates an id between the two calls.
  EXPECT_EQ(std::stoull(mb[1]), std::stoull(ma[1]) + 1);
}

TEST(LiveEventUsers, BadgeLevelTakesTheFirstUsableSceneEightText) {
  struct Row {
    std::vector<std::string> texts;  // each a scene-8 text badge
    std::optional<std::int64_t> level;
  };
  // An unusable text is passed over, not treated as the end of the search: "0" gives way to "7",
  // and twenty nines overflow 64 bits and give way to "5". Trailing letters, a lone sign, a
  // negative number and an empty text are all unusable.
  const Row rows[] = {
      {{" 12 "}, 12}, {{"+12"}, 12}, {{"0", "7"}, 7}, {{"-3", "12a", "+", ""}, std::nullopt},
      {{"99999999999999999999", "5"}, 5},
  };
  for (const Row& row : rows) {
    std::vector<webcast::BadgeStruct> badges;
    for (const auto& t : row.texts) {
      webcast::BadgeStruct b;
      b.badge_scene = 8;
      b.text = webcast::TextBadge{t};
      badges.push_back(b);
    }
    // The failure message reads the first text, so a row needs at least one.
    EXPECT_EQ(read_badge_level(badges), row.level) << row.texts.front();
  }
  // The combine badge's text comes before the string and text badges.
  webcast::BadgeStruct combined;
  combined.badge_scene = 8;
  combined.combine = webcast::CombineBadge{webcast::TextBadge{"4"}, ""};
  combined.str = webcast::StringBadge{"9"};
  EXPECT_EQ(read_badge_level({combined}), 4);
  // Changing the scene alone removes the level, which shows that the badge's texts are not
  // consulted for other scenes.
  combined.badge_scene = 7;
  EXPECT_EQ(read_badge_level({combined}), std::nullopt);
}

TEST(LiveEventUsers, NormalisersFlattenBothDialects) {
  LiveUserRecord t = normalize_tiktok_user(tiktok_user());
  EXPECT_EQ(t.level, 12);
  EXPECT_EQ(t.userId, "42");
  EXPECT_EQ(t.uniqueId, "ann_1");
  EXPECT_EQ(t.displayName, "Ann");
  EXPECT_EQ(t.avatar, "https://p/ann.jpg");  // the first address is empty
  // A missing user gives an absent id, not the text "0".
  EXPECT_FALSE(normalize_tiktok_user(std::nullopt).userId);

  douyin::User d;
  // The largest unsigned 64-bit value; formatting it through a signed type would print -1.
  d.id = 18446744073709551615ull;
  d.sec_uid = "MS4w";
  // The pay grade is present but its level is 0, so this covers the zero value and not a missing
  // record.
  d.pay_grade = douyin::PayGrade{};
  LiveUserRecord r = normalize_douyin_user(d);
  EXPECT_EQ(r.userId, "18446744073709551615");
  EXPECT_EQ(r.uniqueId, "MS4w");
  EXPECT_FALSE(r.level);     // pay grade level 0
  EXPECT_FALSE(r.nickname);  // never an empty text
  // With nothing known about the user, the brief form omits the empty fields instead of writing
  // null, and supplies only the display name.
  auto [brief, name] = build_event_user_json_brief(LiveUserRecord{});
  EXPECT_JSON(brief, R"({"displayName":"Unknown"})");
}

TEST(LiveFanOutSocial, KindsFollowEachDialectsRules) {
  struct Row {
    std::int64_t share_type, action;
    const char* display_type;
    SocialKind tiktok, douyin;
  };
  // Action 3 is a share and action 1 a follow in both dialects, but share_type 1 changes the
  // result: Douyin reads it as a share whatever the action, while TikTok gives none, even for
  // action 1 or a follow text. The display text matters to TikTok alone, where "FOLLOW" inside a
  // longer text is enough when share_type is 0; "share" there has no effect.
  const Row rows[] = {
      {0, 3, "", SocialKind::share, SocialKind::share},
      {1, 1, "", SocialKind::none, SocialKind::share},
      {0, 1, "", SocialKind::follow, SocialKind::follow},
      {0, 7, "pm_mt_guidance_FOLLOW", SocialKind::follow, SocialKind::none},
      {1, 7, "follow", SocialKind::none, SocialKind::share},
      {0, 2, "share", SocialKind::none, SocialKind::none},
  };
  for (const Row& row : rows) {
    webcast::WebcastSocialMessage t;
    t.share_type = row.share_type;
    t.action = row.action;
    // The optional header has to be filled before its display text can be assigned through it.
    t.common = webcast::CommonMessageData{};
    t.common->display_text = webcast::Text{row.display_type, ""};
    douyin::SocialMessage d;
    d.share_type = row.share_type;
    d.action = row.action;
    EXPECT_EQ(tiktok_social_kind(t), row.tiktok) << row.share_type << "/" << row.action;
    EXPECT_EQ(douyin_social_kind(d), row.douyin) << row.share_type << "/" << row.action;
  }
}

// A gift with nearly every field set, shared by the golden test and the candidate comparison
// below. The two gift ids differ on purpose (5655 on the message, 77 in the details), so the
// expected JSON shows that the message's own id is used. Changing a value here means changing both
// golden texts.
webcast::WebcastGiftMessage golden_tiktok_gift() {
  webcast::WebcastGiftMessage g;
  g.common = header(7001, 9, 1700000000);
  g.gift_id = 5655;
  g.repeat_count = 5;
  g.user = tiktok_user();
  g.repeat_end = 1;
  g.group_id = 18446744073709551615ull;
  g.gift_details = webcast::Gift{77, 1, 2, "Rose", webcast::Image{{"https://g/rose.png"}}};
  g.send_type = 1;
  g.to_member_id = "m-1";
  return g;
}

TEST(LiveEventJson, TiktokGiftGolden) {
  const webcast::WebcastGiftMessage g = golden_tiktok_gift();
  // The outer id 555 must not appear in the result, because the header's 7001 takes precedence.
  // The total is price times count, 2 * 5 = 10, and the target has no nickname, so its id "m-1"
  // doubles as the display name.
  auto out = convert_gift_message(g, 555, 321, kNow);
  EXPECT_JSON(out.event, R"({
    "gift": {"comboCount":1,"giftIcon":"https://g/rose.png","giftId":"5655","giftName":"Rose","giftType":1,
             "groupCount":1,"groupId":"18446744073709551615","isCombo":true,"logId":"","msgId":"7001",
             "quantity":5,"repeatCount":5,"repeatEnd":1,"roomId":"9","sendType":1,
             "targetAnchor":{"displayName":"m-1","userId":"m-1"},"targetAnchorMemberId":"m-1",
             "totalPrice":10,"unitPrice":2},
    "id":"7001","kind":"gift","messageAt":1700000000000,"messageType":"WebcastGiftMessage",
    "preview":"Ann sent Rose x5","rawSize":321,"sentAt":1700000000000,"timestamp":1700000000500,
    "user":{"avatar":"https://p/ann.jpg","displayName":"Ann","level":12,"nickname":"Ann","uniqueId":"ann_1","userId":"42"}})");
  // The candidate carries the same id, times and user as the event, but a reduced gift and no
  // kind, preview or raw size.
  EXPECT_JSON(out.candidate, R"({
    "gift":{"giftIcon":"https://g/rose.png","giftId":"5655","giftName":"Rose","quantity":5,"repeatCount":5,
            "totalPrice":10,"unitPrice":2},
    "id":"7001","messageAt":1700000000000,"sentAt":1700000000000,"timestamp":1700000000500,
    "user":{"avatar":"https://p/ann.jpg","displayName":"Ann","level":12,"nickname":"Ann","uniqueId":"ann_1","userId":"42"}})");
}

TEST(LiveEventJson, TiktokGiftFallbacks) {
  webcast::WebcastGiftMessage g;  // no header, no sender, no details
  g.gift_id = 9;
  g.repeat_count = 1;
  // With neither a header id nor an outer id, the event id is generated while msgId stays empty.
  // An unset repeat_end and a group id of 0 leave their keys out, whereas targetAnchor is written
  // as null. The preview has its own fallbacks: "Unknown" and "gift-9", where the fields hold ""
  // and "Unknown Gift".
  auto bare = convert_gift_message(g, 0, 10, kNow);
  EXPECT_JSON(without_generated_id(bare.event), R"({
    "gift": {"comboCount":1,"giftIcon":"","giftId":"9","giftName":"Unknown Gift","giftType":0,"groupCount":1,
             "isCombo":false,"logId":"","msgId":"","quantity":1,"repeatCount":1,"roomId":"","sendType":0,
             "targetAnchor":null,"totalPrice":0,"unitPrice":0},
    "id":"<generated>","kind":"gift","messageAt":1700000000500,"messageType":"WebcastGiftMessage",
    "preview":"Unknown sent gift-9 x1","rawSize":10,"sentAt":1700000000500,"timestamp":1700000000500,
    "user":{"avatar":"","displayName":""}})");

  g.common = header(0, 0, 0);
  g.gift_details = webcast::Gift{};
  // A negative price is raised to 0, so it cannot produce a negative total.
  g.gift_details->diamond_count = -4;
  // Set to zero is different from unset: the repeatEnd key now appears with 0, where the bare gift
  // above had no such key.
  g.repeat_end = 0;
  auto outer = convert_gift_message(g, 88, 10, kNow);
  EXPECT_EQ(outer.event["id"], "88");  // the outer id stands in for a header id of 0
  EXPECT_EQ(outer.event["gift"]["msgId"], "88");
  EXPECT_EQ(outer.event["gift"]["unitPrice"], 0);
  EXPECT_EQ(outer.event["gift"]["repeatEnd"], 0);
}

TEST(LiveEventJson, DouyinGiftGoldenThroughTheGiftRecord) {
  douyin::GiftMessage g;
  // Nested Douyin records are optionals too, so each is created before its fields are set.
  g.common = douyin::Common{};
  g.common->msg_id = 5001;
  g.common->room_id = 77;
  g.common->create_time = 1700000000;
  g.gift_id = 463;
  g.repeat_count = 10;
  g.user = douyin::User{};
  g.user->id = 3;
  g.user->nick_name = "小明";
  g.user->pay_grade = douyin::PayGrade{};
  g.user->pay_grade->level = 20;
  g.to_user = douyin::User{};
  g.to_user->id = 4;
  g.to_user->nick_name = "主播";
  g.gift = douyin::GiftStruct{};
  g.gift->name = "玫瑰";
  g.gift->diamond_count = 1;
  g.gift->icon = douyin::Image{};
  g.gift->icon->url_list_list = {"https://dy/icon.png"};

  // The first of two steps: the record settles ids and fallbacks, and convert_gift_message_plain
  // then shapes the JSON. The outer id 999 loses to the header's 5001.
  LiveGiftRecord r = build_douyin_gift_record(g, 999, kNow);
  EXPECT_EQ(r.messageId, "5001");
  EXPECT_EQ(r.groupId, "5001");  // group id 0 takes the event id
  EXPECT_EQ(r.giftIcon, "https://dy/icon.png");  // no image: the icon
  EXPECT_EQ(r.toMemberId, "4");
  EXPECT_EQ(r.toMemberNickname, "主播");
  EXPECT_EQ(r.repeatEnd, false);
  // The message's own send_type is left unset; the record's value is 1 while repeat_end is 0 and
  // becomes 0 once it is 1, as the end of this test shows.
  EXPECT_EQ(r.sendType, 1);
  EXPECT_EQ(r.isCombo, true);

  auto out = convert_gift_message_plain(r, 64, kNow);
  // Unlike the TikTok event, repeatEnd is a boolean here, and keys such as roomId, logId and
  // targetAnchor are left out.
  EXPECT_JSON(out.event, R"({
    "gift":{"giftIcon":"https://dy/icon.png","giftId":"463","giftName":"玫瑰","groupId":"5001","isCombo":true,
            "quantity":10,"repeatCount":10,"repeatEnd":false,"sendType":1,"totalPrice":10,"unitPrice":1},
    "id":"5001","kind":"gift","messageAt":1700000000000,"messageType":"WebcastGiftMessage",
    "preview":"小明 sent 玫瑰 x10","rawSize":64,"sentAt":1700000000000,"timestamp":1700000000500,
    "user":{"displayName":"小明","level":20,"nickname":"小明","userId":"3"}})");

  g.repeat_end = 1;
  LiveGiftRecord ended = build_douyin_gift_record(g, 999, kNow);
  EXPECT_EQ(ended.sendType, 0);
  EXPECT_EQ(ended.repeatEnd, true);
}

TEST(LiveEventJson, DouyinGiftValuesAreReadLoosely) {
  struct Row {
    Json count, price;
    std::int64_t quantity, unitPrice;
  };
  // Counts and prices may be numbers, text or null. A count that is unreadable or truncates to 0
  // becomes 1, so 0.5 gives 1; a price that is unreadable or negative becomes 0. Fractions are
  // cut, not rounded: "1.9" gives 1.
  const Row rows[] = {
      {" 3 ", 2, 3, 2}, {"abc", 2, 1, 2}, {nullptr, 2, 1, 2}, {0, 2, 1, 2},
      {0.5, "1.9", 1, 1}, {4, -3, 4, 0}, {2, "x", 2, 0},
  };
  for (const Row& row : rows) {
    LiveGiftRecord r;
    r.quantity = row.count;
    r.unitPrice = row.price;
    // A record's timestamp is taken as milliseconds already and may be text with a fraction.
    r.timestamp = "1700000000123.9";
    auto out = convert_gift_message_plain(r, 0, kNow);
    EXPECT_EQ(out.event["gift"]["quantity"], row.quantity) << row.count.dump();
    EXPECT_EQ(out.event["gift"]["unitPrice"], row.unitPrice) << row.price.dump();
    EXPECT_EQ(out.event["messageAt"], 1700000000123);  // truncated, not rescaled
  }
}

// Without diagnostics a gift's avatar candidate is built alone; it must be
// the one read from the full event, in every shape of gift.
TEST(LiveEventJson, AGiftsCandidateBuiltAloneIsTheOneReadFromItsEvent) {
  // The first argument is built with the full event, the second with the event switched off, which
  // must leave it null.
  auto same = [](const GiftEventJson& full, const GiftEventJson& alone, const char* name) {
    EXPECT_TRUE(alone.event.is_null()) << name;
    Json expected = full.candidate;
    Json got = alone.candidate;
    // Two conversions draw two different generated ids, so both are blanked before comparing. If
    // just one side had a generated id, the shape check on the other would fail.
    if (expected.at("id").get<std::string>().starts_with("live-ws-")) {
      expected = without_generated_id(expected);
      got = without_generated_id(got);
    }
    EXPECT_EQ(got, expected) << name;
  };
  const webcast::WebcastGiftMessage full = golden_tiktok_gift();
  webcast::WebcastGiftMessage bare;
  bare.gift_id = 9;
  webcast::WebcastGiftMessage negative = bare;
  negative.gift_details = webcast::Gift{};
  negative.gift_details->diamond_count = -4;
  negative.repeat_count = 3;
  // The three shapes cover the three sources of an id: the header, a generated one, and the outer
  // id. The last also covers the clamped price.
  for (const auto& [name, gift, msg_id] : {std::tuple{"tiktok full", full, std::int64_t{555}},
                                           std::tuple{"tiktok bare", bare, std::int64_t{0}},
                                           std::tuple{"tiktok outer id, negative price", negative, std::int64_t{88}}})
    same(convert_gift_message(gift, msg_id, 10, kNow), convert_gift_message(gift, msg_id, 10, kNow, false), name);

  // Text values for count, price and time take the lenient reading path; the unnamed record below
  // takes the fallbacks, with a count of 0.5 raised to 1 and a price of -3 raised to 0.
  LiveGiftRecord named;
  named.messageId = "5001";
  named.giftId = "463";
  named.giftName = "玫瑰";
  named.giftIcon = "https://dy/icon.png";
  named.quantity = " 3 ";
  named.unitPrice = "1.9";
  named.timestamp = "1700000000123.9";
  named.groupId = "5001";
  named.repeatEnd = true;
  LiveGiftRecord unnamed;
  unnamed.quantity = 0.5;
  unnamed.unitPrice = -3;
  for (const auto& [name, record] : {std::pair{"douyin named", named}, std::pair{"douyin unnamed", unnamed}})
    same(convert_gift_message_plain(record, 64, kNow), convert_gift_message_plain(record, 64, kNow, false), name);
}

TEST(LiveEventJson, TiktokChatGolden) {
  webcast::WebcastChatMessage c;
  // This create time is already in milliseconds and must come through unscaled.
  c.common = header(42, 9, 1700000000001);
  c.user = tiktok_user();
  c.comment = "  hi  ";
  // A chat event gets a generated id even though the header has one; the header's 42 appears as
  // msgId. The comment and its segment keep the outer spaces, while displayText and the preview
  // are trimmed.
  EXPECT_JSON(without_generated_id(convert_chat_message(c, 5, 7, kNow)), R"({
    "chat":{"atUser":null,"comment":"  hi  ","displayText":"hi",
            "identity":{"isAnchor":false,"isFollower":false,"isGiftGiver":false,"isModerator":false,
                        "isMutualFollowing":false,"isSubscriber":false},
            "logId":"","msgId":"42","roomId":"9","segments":[{"text":"  hi  ","type":"text"}],"visibleToSender":true},
    "id":"<generated>","kind":"chat","messageAt":1700000000001,"messageType":"WebcastChatMessage","preview":"hi",
    "rawSize":7,"sentAt":1700000000001,"timestamp":1700000000500,
    "user":{"avatar":"https://p/ann.jpg","displayName":"Ann","level":12,"nickname":"Ann","uniqueId":"ann_1","userId":"42"}})");

  // Spaces alone trim to an empty display text, so the preview falls back to a sentence, yet the
  // untrimmed comment still forms one segment. A truly empty comment, tested last, forms none.
  c.comment = "   ";
  Json blank = convert_chat_message(c, 5, 7, kNow);
  EXPECT_EQ(blank["preview"], "Ann sent a chat message");
  EXPECT_EQ(blank["chat"]["displayText"], "");
  EXPECT_EQ(blank["chat"]["segments"].size(), 1u);
  c.comment.clear();
  EXPECT_EQ(convert_chat_message(c, 5, 7, kNow)["chat"]["segments"], Json::array());
}

TEST(LiveEventJson, DouyinChatGoldenThroughTheChatRecord) {
  douyin::ChatMessage c;
  c.user = douyin::User{};
  c.user->nick_name = "小红";
  c.content = "你好";
  // Without a header the outer id becomes the event id, but msgId stays absent so that the two
  // sources can be told apart. The time falls back to the clock.
  LiveChatRecord r = normalize_douyin_chat(c, 66, kNow);
  EXPECT_FALSE(r.msgId);  // no header id
  EXPECT_EQ(r.id, "66");
  EXPECT_JSON(convert_chat_message_brief(r, 3, kNow), R"({
    "chat":{"comment":"你好"},"id":"66","kind":"chat","messageAt":1700000000500,"messageType":"WebcastChatMessage",
    "preview":"小红: 你好","rawSize":3,"sentAt":1700000000500,"timestamp":1700000000500,
    "user":{"displayName":"小红","nickname":"小红"}})");
}

TEST(LiveEventJson, LikeGoldenForBothDialects) {
  webcast::WebcastLikeMessage t;
  t.like_count = 15;
  t.total_like_count = 1000;
  t.user = tiktok_user();
  // No header and an outer id of 0: msgId becomes the text "0", the room is absent, and the event
  // id is generated anyway.
  LiveLikeRecord tr = normalize_tiktok_like(t, 0, kNow);
  EXPECT_EQ(tr.msgId, "0");
  EXPECT_FALSE(tr.roomId);
  // The sender's level 12 does not appear, because a like event's user has no level key.
  EXPECT_JSON(without_generated_id(convert_like_message(tr, 5, kNow)), R"({
    "id":"<generated>","kind":"like","like":{"count":15,"msgId":"0","total":1000},"messageAt":1700000000500,
    "messageType":"WebcastLikeMessage","preview":"Ann sent 15 likes","rawSize":5,"sentAt":1700000000500,
    "timestamp":1700000000500,
    "user":{"avatar":"https://p/ann.jpg","displayName":"Ann","nickname":"Ann","uniqueId":"ann_1","userId":"42"}})");

  douyin::LikeMessage d;
  d.common = douyin::Common{};
  d.common->msg_id = 8;
  d.common->room_id = 3;
  // One second after the other tests' create time, so messageAt ends up later than the clock
  // value; it is not capped to it.
  d.common->create_time = 1700000001;
  d.count = 18446744073709551615ull;  // does not fit signed 64-bit: reads as 0
  d.total = 6;
  LiveLikeRecord dr = normalize_douyin_like(d, 1, kNow);
  EXPECT_EQ(dr.roomId, "3");
  // With no sender, the five user keys are written as empty texts, and the preview says "Someone".
  EXPECT_JSON(without_generated_id(convert_like_message(dr, 5, kNow)), R"({
    "id":"<generated>","kind":"like","like":{"count":0,"msgId":"8","total":6},"messageAt":1700000001000,
    "messageType":"WebcastLikeMessage","preview":"Someone sent 0 likes","rawSize":5,"sentAt":1700000001000,
    "timestamp":1700000000500,"user":{"avatar":"","displayName":"","nickname":"","uniqueId":"","userId":""}})");

  LiveLikeRecord loose;
  // A whole number stored as a double is still not an integer to the JSON type, so it reads as 0.
  // Gift counts are more lenient.
  loose.count = 5.0;
  loose.user.displayName = "Dee";
  Json l = convert_like_message(loose, 0, kNow);
  EXPECT_EQ(l["like"]["count"], 0);  // only integers count
  EXPECT_EQ(l["preview"], "Dee sent 0 likes");
  EXPECT_EQ(l["messageAt"], kNow);
}

TEST(LiveEventJson, MemberGoldenForBothDialects) {
  webcast::WebcastMemberMessage t;
  t.common = header(31, 9, 1700000000);
  // A member event uses the header id 31 directly, unlike chats and likes, and the outer id 5 is
  // passed over.
  EXPECT_JSON(convert_member_message(t, 5, 1, kNow), R"({
    "id":"31","kind":"member","member":{"logId":"","msgId":"31","roomId":"9"},"messageAt":1700000000000,
    "messageType":"WebcastMemberMessage","preview":"Unknown joined the room","rawSize":1,"sentAt":1700000000000,
    "timestamp":1700000000500,"user":{"avatar":"","displayName":""}})");

  douyin::MemberMessage d;
  d.user = douyin::User{};
  d.user->id = 12;
  // An outer id of 0 is kept as the text "0" here and even becomes the event id; nothing is
  // generated. The nameless user is shown by its id, 12, and the unknown room is written as null.
  LiveMemberRecord r = normalize_douyin_member(d, 0);
  EXPECT_EQ(r.msgId, "0");
  EXPECT_JSON(convert_member_message_brief(r, 2, kNow), R"({
    "id":"0","kind":"member","member":{"roomId":null},"messageAt":1700000000500,
    "messageType":"WebcastMemberMessage","preview":"12 joined","rawSize":2,"sentAt":1700000000500,
    "timestamp":1700000000500,"user":{"displayName":"12","userId":"12"}})");
}

TEST(LiveEventRecords, TiktokGiftRecordFollowsTheGiftIntakeRules) {
  webcast::WebcastGiftMessage g;
  g.gift_id = 5655;
  g.repeat_count = 2;
  // Without gift details a send type of 1 does not make the gift a combo, as isCombo below shows.
  g.send_type = 1;
  LiveGiftRecord r = build_tiktok_gift_record(g, -7, kNow);
  EXPECT_EQ(r.messageId, "-7");  // the collector's id keeps its sign
  EXPECT_EQ(r.msgId, "-7");
  EXPECT_EQ(r.giftId, "5655");
  // A missing group id stays "0" here, while the Douyin record replaces it with the event id.
  EXPECT_EQ(r.groupId, "0");
  EXPECT_FALSE(r.giftName);
  EXPECT_FALSE(r.roomId);
  // The record's repeatEnd has three states: null when the field was not sent, false for 0, and
  // true otherwise in the Douyin case above; the last check of this test covers the 0.
  EXPECT_EQ(r.repeatEnd, nullptr);
  EXPECT_EQ(r.isCombo, false);
  EXPECT_EQ(r.unitPrice, 0);
  EXPECT_EQ(r.quantity, 2);
  EXPECT_EQ(r.timestamp, kNow);
  EXPECT_EQ(r.timestamp2, nullptr);
  g.repeat_end = 0;
  EXPECT_EQ(build_tiktok_gift_record(g, 1, kNow).repeatEnd, false);
}

TEST(LiveEventRecords, TiktokGiftIdIsTheSameUnsignedTextInTheEventAndTheRecord) {
  // The id as a sender puts it on the wire: a uint32 writer past 2^31, and a
  // negative int32 (sign-extended to ten bytes).
  const std::pair<std::uint64_t, std::string> rows[] = {
      {5655, "5655"},
      {3'000'000'000u, "3000000000"},
      {std::numeric_limits<std::uint64_t>::max(), "4294967295"},
  };
  for (const auto& [wire_value, expected] : rows) {
    // Goes through the wire format because the narrowing to 32 bits happens in decoding; setting
    // the field directly would skip it. Field 2 is the gift id and field 5 the repeat count.
    zelto::wire::Writer w;
    w.varint_field(2, wire_value).varint_field(5, 1);
    auto gift = zelto::wire::decode<webcast::WebcastGiftMessage>(w.bytes());
    ASSERT_TRUE(gift.ok()) << gift.error();
    // The id is compared in the event, the candidate, the preview and the record, since a signed
    // conversion in one of them would make the same gift appear under two ids.
    auto json = convert_gift_message(*gift, 1, 1, kNow);
    EXPECT_EQ(json.event["gift"]["giftId"], expected);
    EXPECT_EQ(json.candidate["gift"]["giftId"], expected);
    EXPECT_EQ(json.event["preview"], "Unknown sent gift-" + expected + " x1");
    EXPECT_EQ(build_tiktok_gift_record(*gift, 1, kNow).giftId, expected);
  }
}

}  // namespace
