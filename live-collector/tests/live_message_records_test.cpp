/*
 * Checks that protobuf bodies of both dialects decode into the right record fields. Each body is
 * put together field by field with a Writer, so the numbers in these tests are the wire field
 * numbers and state the schema independently of the decoder. The bytes then go through decode,
 * which yields either a record or an error naming the path to the bad field. Optional values,
 * repeated lists in both encodings and unknown fields are covered along the way, and a table of
 * malformed bodies at the end pins the error texts.
 */
#include "live_collector/live_message_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame_fixtures.hpp"

namespace {

using namespace fixtures;
namespace webcast = zelto::collector::webcast;
namespace douyin = zelto::collector::douyin;
using zelto::wire::decode;

// Stands once at the front of a decoding error, however deeply nested the failing field is.
const std::string kPrefix = "failed to decode Protobuf message: ";

// Builds one length-delimited field whose two bytes are not valid UTF-8: 0xC3 opens a two-byte
// sequence, but 0x28 is not a continuation byte. The key and the length are correct, so decoding
// gets as far as the text check and fails there. The bytes are appended by hand after the Writer
// has given up its buffer.
Bytes bad_utf8_string(std::uint32_t number) {
  Writer w;
  w.key(number, zelto::wire::WireType::LengthDelimited).varint(2);
  Bytes out = w.take();
  out.push_back(0xC3);
  out.push_back(0x28);
  return out;
}

TEST(TiktokBodies, GiftDecodesItsFieldsAndKeepsRepeatEndPresence) {
  // Field 9, repeat_end, is left out on purpose, because the test checks that its absence stays
  // visible after decoding.
  Writer w;
  w.message_field(1, [](Writer& c) { c.varint_field(2, 99).varint_field(3, 7).varint_field(4, 1700000000); });
  w.varint_field(2, 5655).varint_field(5, 3);
  w.message_field(7, [](Writer& u) { u.varint_field(1, 42).string_field(3, "Ann").string_field(38, "ann_1"); });
  // All 64 bits set, the longest varint at ten bytes; it must survive without being narrowed or
  // made negative.
  w.varint_field(11, 0xFFFFFFFFFFFFFFFFull);
  w.message_field(15, [](Writer& g) {
    g.varint_field(5, 77).varint_field(11, 1).varint_field(12, 5).string_field(16, "Rose");
    // Field 1 is written twice to make a list of two. The empty first entry has to be kept, since
    // callers pick the first usable address themselves.
    g.message_field(21, [](Writer& i) { i.string_field(1, "").string_field(1, "https://img/rose.png"); });
    g.string_field(99, "skipped");
  });
  w.varint_field(17, 4).string_field(45, "m-1").string_field(47, "Host");
  w.message_field(32, [](Writer& i) { i.bool_field(6, true); });
  w.varint_field(12, 123);  // not listed: skipped

  auto r = decode<webcast::WebcastGiftMessage>(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->common->msg_id, 99);
  EXPECT_EQ(r->gift_id, 5655);
  EXPECT_EQ(r->repeat_count, 3);
  EXPECT_EQ(r->user->unique_id, "ann_1");
  EXPECT_FALSE(r->repeat_end.has_value());
  EXPECT_EQ(r->group_id, 0xFFFFFFFFFFFFFFFFull);
  // Stops the test if the details are missing, because the checks below reach through the
  // optional.
  ASSERT_TRUE(r->gift_details.has_value());
  EXPECT_EQ(r->gift_details->id, 77);
  EXPECT_EQ(r->gift_details->gift_type, 1);
  EXPECT_EQ(r->gift_details->diamond_count, 5);
  EXPECT_EQ(r->gift_details->gift_name, "Rose");
  EXPECT_EQ(r->gift_details->image->url_list, (std::vector<std::string>{"", "https://img/rose.png"}));
  EXPECT_EQ(r->send_type, 4);
  EXPECT_TRUE(r->user_identity->is_anchor);
  EXPECT_EQ(r->to_member_id, "m-1");
  EXPECT_EQ(r->to_member_nickname, "Host");

  Writer end;
  // A singular field may occur more than once on the wire, and the later value replaces the
  // earlier one. Ending on 0 also shows that an explicit zero is kept as present.
  end.varint_field(9, 1).varint_field(9, 0);
  auto e = decode<webcast::WebcastGiftMessage>(end.bytes());
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(e->repeat_end.has_value());
  EXPECT_EQ(*e->repeat_end, 0);  // present, last value wins
}

// A protobuf message without fields encodes to zero bytes, so an empty body is valid input and not
// an error.
TEST(TiktokBodies, EmptyPayloadsDecodeToDefaults) {
  EXPECT_TRUE(decode<webcast::WebcastGiftMessage>(Bytes{}).ok());
  EXPECT_TRUE(decode<webcast::WebcastChatMessage>(Bytes{}).ok());
  EXPECT_TRUE(decode<douyin::GiftMessage>(Bytes{}).ok());
  EXPECT_TRUE(decode<douyin::MemberMessage>(Bytes{}).ok());
}

TEST(TiktokBodies, ChatLikeMemberAndSocialReadTheirFields) {
  Writer chat;
  chat.message_field(2, [](Writer& u) { u.string_field(3, "Bo"); }).string_field(3, "hello");
  // Identity flags are a nested message at field 18 in a chat, but at field 32 in a gift.
  chat.message_field(18, [](Writer& i) { i.bool_field(4, true); });
  auto c = decode<webcast::WebcastChatMessage>(chat.bytes());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->comment, "hello");
  EXPECT_EQ(c->user->nickname, "Bo");
  EXPECT_TRUE(c->user_identity->is_follower_of_anchor);

  Writer like;
  like.varint_field(2, 15).varint_field(3, 1000).message_field(5, [](Writer& u) { u.varint_field(1, 8); });
  auto l = decode<webcast::WebcastLikeMessage>(like.bytes());
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->like_count, 15);
  EXPECT_EQ(l->total_like_count, 1000);
  EXPECT_EQ(l->user->user_id, 8u);

  Writer member;
  // Field 10 is written before field 2, so the decoder must not depend on ascending field order.
  member.varint_field(10, 1).message_field(2, [](Writer& u) { u.string_field(3, "Cy"); });
  auto m = decode<webcast::WebcastMemberMessage>(member.bytes());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->action, 1);

  Writer social;
  social.varint_field(3, 1).varint_field(4, 3);
  // The display type sits two messages deep: header at 1, text at 8, then its string at 1. This is
  // the text that the social kind of a TikTok message is read from.
  social.message_field(1, [](Writer& h) { h.message_field(8, [](Writer& t) { t.string_field(1, "pm_mt_FOLLOW"); }); });
  auto s = decode<webcast::WebcastSocialMessage>(social.bytes());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->share_type, 1);
  EXPECT_EQ(s->action, 3);
  EXPECT_EQ(s->common->display_text->display_type, "pm_mt_FOLLOW");
}

TEST(DouyinBodies, GiftDecodesNestedRecordsAndPackedLists) {
  Writer w;
  w.message_field(1, [](Writer& c) { c.varint_field(2, 5001).varint_field(3, 77); });
  w.varint_field(2, 463).varint_field(5, 10).varint_field(9, 1).varint_field(11, 9988).varint_field(17, 2);
  w.message_field(7, [](Writer& u) { u.varint_field(1, 3).string_field(3, "小明"); });
  w.message_field(8, [](Writer& u) { u.varint_field(1, 4).string_field(3, "主播"); });
  w.message_field(15, [](Writer& g) {
    // The gift has an image at field 1 and an icon at field 21 with different addresses, so mixing
    // the two up would show in the icon check below.
    g.message_field(1, [](Writer& i) { i.string_field(1, "https://dy/rose.png"); });
    g.varint_field(5, 463).bool_field(10, true).varint_field(11, 4).varint_field(12, 1).string_field(16, "玫瑰");
    g.message_field(21, [](Writer& i) { i.string_field(1, "https://dy/icon.png"); });
    g.varint_field(6, 1).varint_field(20, 1);  // 6 and 20 are skipped
  });
  // A repeated number may arrive packed, unpacked or as a mix of both. The packed 1 and 2 followed
  // by a single 3 must join into one list in wire order: 1, 2, 3.
  w.message_field(14, [](Writer& p) {
    const std::uint64_t sizes[] = {1, 2};
    p.packed_field(1, sizes).varint_field(1, 3).varint_field(3, 9);
  });
  w.message_field(10, [](Writer& t) { t.message_field(1, [](Writer& d) { d.varint_field(2, 12); }); });
  const std::uint64_t ids[] = {10, 20};
  // The same mix at the top level gives 10, 20, 30; field 28 covers a list sent as one unpacked
  // value.
  w.packed_field(32, ids).varint_field(32, 30).varint_field(28, 5);
  w.varint_field(21, 1).varint_field(31, 1);  // 21 to 24 and 31 are skipped
  w.bool_field(25, true).varint_field(29, 10).varint_field(36, 123);

  auto r = decode<douyin::GiftMessage>(w.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->common->msg_id, 5001u);
  EXPECT_EQ(r->gift_id, 463u);
  EXPECT_EQ(r->repeat_count, 10);
  EXPECT_EQ(r->repeat_end, 1);
  EXPECT_EQ(r->group_id, 9988u);
  EXPECT_EQ(r->send_type, 2);
  EXPECT_EQ(r->user->nick_name, "小明");
  EXPECT_EQ(r->to_user->id, 4u);
  // Guards the reads through the optional gift that follow.
  ASSERT_TRUE(r->gift.has_value());
  EXPECT_EQ(r->gift->type, 4);
  EXPECT_TRUE(r->gift->combo);
  EXPECT_EQ(r->gift->name, "玫瑰");
  EXPECT_EQ(douyin::image_url(r->gift->icon), "https://dy/icon.png");
  EXPECT_EQ(r->priority->queue_sizes_list, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r->priority->priority, 9);
  EXPECT_EQ(r->text_effect->portrait->text_font_size, 12);
  EXPECT_EQ(r->to_user_ids_list, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(r->min_asset_set_list, (std::vector<std::int64_t>{5}));
  EXPECT_TRUE(r->display_for_self);
  EXPECT_EQ(r->total_count, 10);
  EXPECT_EQ(r->effect_display_ts, 123);
}

TEST(DouyinBodies, ChatLikeMemberAndSocialReadTheirFields) {
  Writer chat;
  chat.string_field(3, "你好").bool_field(4, true).varint_field(15, 1700000000);
  // Strings cannot be packed, so the two colours are separate occurrences of field 4, while the
  // numeric tags share one packed field.
  chat.message_field(13, [](Writer& l) {
    l.bool_field(1, true).string_field(4, "#fff").string_field(4, "#000");
    const std::uint64_t tags[] = {1, 2};
    l.packed_field(5, tags);
  });
  chat.message_field(22, [](Writer& t) { t.string_field(2, "{0}"); });
  auto c = decode<douyin::ChatMessage>(chat.bytes());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->content, "你好");
  EXPECT_EQ(c->landscape_area_common->color_value_list, (std::vector<std::string>{"#fff", "#000"}));
  EXPECT_EQ(c->landscape_area_common->comment_type_tags_list, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(c->rtf_content->default_patter, "{0}");

  Writer like;
  // Here field 2 is the count of this message and field 3 the total, the same positions as in the
  // TikTok like.
  like.varint_field(2, 6).varint_field(3, 600).string_field(10, "scene");
  like.message_field(7, [](Writer& d) { d.bool_field(1, true).varint_field(4, 2); });
  like.message_field(11, [](Writer& p) { p.varint_field(1, 9).string_field(2, "e"); });
  auto l = decode<douyin::LikeMessage>(like.bytes());
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->count, 6u);
  EXPECT_EQ(l->total, 600u);
  EXPECT_EQ(l->double_like_detail->triggers_num, 2);
  EXPECT_EQ(l->pico_display_info->combo_sum_count, 9);

  Writer member;
  member.varint_field(3, 1234).message_field(4, [](Writer& u) { u.string_field(3, "op"); });
  member.varint_field(12, 55).string_field(14, "pop").varint_field(21, 2);
  auto m = decode<douyin::MemberMessage>(member.bytes());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->member_count, 1234);
  // The trailing underscore is needed because operator is a C++ keyword.
  EXPECT_EQ(m->operator_->nick_name, "op");
  EXPECT_EQ(m->user_id, 55);
  EXPECT_EQ(m->anchor_enter_tip_type, 2);

  Writer social;
  social.varint_field(3, 1).varint_field(4, 1);
  auto s = decode<douyin::SocialMessage>(social.bytes());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->share_type, 1);
}

TEST(LiveMessageBodies, MalformedBodiesNameTheirPath) {
  struct Row {
    const char* name;
    Bytes body;
    // A plain function pointer lets one table hold bodies of different message types. The lambdas
    // below convert to it only because they capture nothing; adding a capture would stop the table
    // from compiling.
    std::string (*decode_error)(const Bytes&);
    std::string error;
  };
  auto tiktok_chat = [](const Bytes& b) { return decode<webcast::WebcastChatMessage>(b).error(); };
  auto tiktok_gift = [](const Bytes& b) { return decode<webcast::WebcastGiftMessage>(b).error(); };
  auto tiktok_like = [](const Bytes& b) { return decode<webcast::WebcastLikeMessage>(b).error(); };
  auto douyin_gift = [](const Bytes& b) { return decode<douyin::GiftMessage>(b).error(); };
  auto douyin_chat = [](const Bytes& b) { return decode<douyin::ChatMessage>(b).error(); };
  auto douyin_member = [](const Bytes& b) { return decode<douyin::MemberMessage>(b).error(); };

  Writer image_bad_len;
  // The inner field announces 50 bytes and supplies none, while the Writer gives the enclosing
  // gift a correct length. The failure therefore belongs to the nested field and not to the outer
  // one.
  image_bad_len.message_field(15, [](Writer& g) {
    g.key(21, zelto::wire::WireType::LengthDelimited).varint(50);  // runs past the end
  });
  Writer wrong_type;
  wrong_type.string_field(2, "x");  // gift_id is a varint
  Writer douyin_type;
  douyin_type.message_field(15, [](Writer& g) { g.string_field(11, "t"); });
  // A number is written where the icon's address text belongs, two messages down, to produce a
  // path of three parts.
  Writer member_effect;
  member_effect.message_field(13, [](Writer& e) { e.message_field(2, [](Writer& i) { i.varint_field(1, 1); }); });
  Writer like_user;
  like_user.message_field(5, [](Writer& u) { u.message_field(9, [](Writer& i) { i.varint_field(1, 1); }); });

  // Paths run from the innermost field outwards: for the avatar case, Image.url_list comes first,
  // then User.profile_picture, then WebcastLikeMessage.user. In the last row 0x10 is the key of
  // field 2 as a varint (2 << 3 | 0), and 0x80 has its continuation bit set with no byte after it.
  const Row rows[] = {
      {"chat comment not UTF-8", bad_utf8_string(3), tiktok_chat,
       "WebcastChatMessage.comment: invalid string value: data is not UTF-8 encoded"},
      {"gift image length past the end", image_bad_len.bytes(), tiktok_gift,
       "Gift.image: WebcastGiftMessage.gift_details: buffer underflow"},
      {"gift id with the wrong wire type", wrong_type.bytes(), tiktok_gift,
       "WebcastGiftMessage.gift_id: invalid wire type: LengthDelimited (expected Varint)"},
      {"like avatar url with the wrong wire type", like_user.bytes(), tiktok_like,
       "Image.url_list: User.profile_picture: WebcastLikeMessage.user: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"douyin gift type written as r#type", douyin_type.bytes(), douyin_gift,
       "GiftStruct.r#type: GiftMessage.gift: invalid wire type: LengthDelimited (expected Varint)"},
      {"douyin chat content not UTF-8", bad_utf8_string(3), douyin_chat,
       "ChatMessage.content: invalid string value: data is not UTF-8 encoded"},
      {"douyin member effect icon url", member_effect.bytes(), douyin_member,
       "Image.url_list_list: EffectConfig.icon: MemberMessage.effect_config: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"truncated gift id varint", Bytes{0x10, 0x80}, tiktok_gift, "WebcastGiftMessage.gift_id: invalid varint"},
  };
  // Compares the whole text, so a changed field name, path order or wording fails the row that is
  // named in the output.
  for (const Row& row : rows) EXPECT_EQ(row.decode_error(row.body), kPrefix + row.error) << row.name;
}

}  // namespace
