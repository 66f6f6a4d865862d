/*
 * Hand-encodes Douyin records with Writer, decodes them and compares the resulting fields or the
 * exact error text. Two small holder messages with their own wire tables stand above the records,
 * so a record is reached through the same generic decode as a nested message, while Common, the
 * control message and two merge functions are also called directly. The tests pin the merge rules:
 * a repeated scalar takes the last value, a repeated list grows, a repeated nested message is
 * merged into the first one. They also pin how unlisted fields are skipped, how error paths are
 * built and how deep nesting may go. The tests share no mutable state, so their order does not
 * matter.
 */
#include "live_collector/douyin_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "frame_fixtures.hpp"

namespace douyin_test {

using namespace zelto::collector::douyin;

// Message bodies shaped like the Douyin messages that hold these records, so
// that error paths and nesting budgets are those of a real holder.
struct ChatHolder {
  // Each member is optional so that a test can tell a record missing from the input from one that
  // was present but empty.
  std::optional<Common> common;
  std::optional<User> user;
  std::optional<Image> background_image;
  std::optional<Text> rtf_content;
};
// Kept apart from ChatHolder because its records sit under other field numbers, and because its
// error paths must end in MemberMessage instead of ChatMessage.
struct MemberHolder {
  std::optional<EffectConfig> effect_config;
  std::optional<PublicAreaCommon> public_area_common;
  std::optional<TextEffectDetail> portrait;
};

// The number is what is matched on the wire and the string is what appears in error paths. Field
// 22, for example, has the tag 22 * 8 + 2 = 178, which is encoded as b2 01 and is written out by
// hand in one of the failure rows. Changing a name here changes the expected error texts below.
constexpr zelto::wire::Field<ChatHolder> kChatFields[] = {
    zelto::wire::field<&ChatHolder::common>(1, "common"),
    zelto::wire::field<&ChatHolder::user>(2, "user"),
    zelto::wire::field<&ChatHolder::background_image>(5, "background_image"),
    zelto::wire::field<&ChatHolder::rtf_content>(22, "rtf_content"),
};
constexpr zelto::wire::Table<ChatHolder> kChat{"ChatMessage", kChatFields};
// The pointer is unnamed and unused: its type alone selects the overload. The function has to stay
// in the namespace of ChatHolder, since an unqualified call made from another namespace finds it
// there through argument-dependent lookup.
const zelto::wire::Table<ChatHolder>& wire_table(const ChatHolder*) { return kChat; }

constexpr zelto::wire::Field<MemberHolder> kMemberFields[] = {
    zelto::wire::field<&MemberHolder::effect_config>(13, "effect_config"),
    zelto::wire::field<&MemberHolder::public_area_common>(19, "public_area_common"),
    zelto::wire::field<&MemberHolder::portrait>(30, "portrait"),
};
// The table name is the outermost part of an error path, as in "EffectConfig.extra_map:
// MemberMessage.effect_config".
constexpr zelto::wire::Table<MemberHolder> kMember{"MemberMessage", kMemberFields};
const zelto::wire::Table<MemberHolder>& wire_table(const MemberHolder*) { return kMember; }

}  // namespace douyin_test

namespace {

using namespace fixtures;
using douyin_test::ChatHolder;
using douyin_test::MemberHolder;
using Build = std::function<void(Writer&)>;

// Runs the callback on a fresh Writer and takes its bytes, so an input can be written as one
// nested expression. A callback that writes nothing gives empty input, which is a valid message
// with all fields at their defaults.
Bytes build(const Build& f) {
  Writer w;
  f(w);
  return w.take();
}

zelto::Result<ChatHolder> decode_chat(const Bytes& bytes) { return zelto::wire::decode<ChatHolder>(bytes); }
zelto::Result<MemberHolder> decode_member(const Bytes& bytes) { return zelto::wire::decode<MemberHolder>(bytes); }

// Gives properly nested groups of an unlisted field, used to spend the nesting budget while
// skipping. The bytes 93 03 decode to 403 = 50 * 8 + 3, the start of group 50, and 94 03 to 404,
// its end. With levels = 2 the result is start, start, end, end. All starts must come before the
// ends, otherwise the groups would be siblings and the depth would stay at one.
Bytes groups(int levels) {
  Bytes in;
  for (int i = 0; i < levels; ++i) in.insert(in.end(), {0x93, 0x03});
  for (int i = 0; i < levels; ++i) in.insert(in.end(), {0x94, 0x03});
  return in;
}

// ---- Image and TextFormat ----

TEST(DouyinImage, DecodesEveryFieldAndMergesTheNinePatchSettings) {
  // Several values are chosen for their edge. The number 4294967298 is 2^32 + 2, so a 32-bit field
  // keeps the low half, 2. The varint 2 in field 9 must read as true, since a bool is true for any
  // nonzero value. Field 10 comes twice, with "a" and then with "b" and "c", and its list must end
  // as a, b, c instead of being replaced.
  auto r = decode_chat(build([](Writer& w) {
    w.message_field(5, [](Writer& i) {
      i.string_field(1, "").string_field(1, "https://p/1.png").string_field(1, "https://p/1.png");
      i.string_field(2, "uri").varint_field(3, 64).varint_field(4, 32).string_field(5, "#fff");
      i.varint_field(6, 4294967298ull).string_field(7, "https://open");
      i.message_field(8, [](Writer& c) { c.string_field(1, "n").string_field(2, "#000").varint_field(3, 3).string_field(4, "alt"); });
      i.varint_field(9, 2);
      i.message_field(10, [](Writer& n) { n.string_field(1, "a"); });
      i.message_field(10, [](Writer& n) { n.string_field(1, "b").string_field(1, "c"); });
      i.message_field(11, [](Writer& n) { n.string_field(1, "t"); });
      i.varint_field(12, 1);  // not part of Image
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& i = *r->background_image;
  // The list keeps the empty string and the duplicate exactly as sent. Picking a usable address is
  // left to image_url, which passes over the empty first entry and returns the second.
  EXPECT_EQ(i.url_list_list, (std::vector<std::string>{"", "https://p/1.png", "https://p/1.png"}));
  EXPECT_EQ(zelto::collector::douyin::image_url(r->background_image), "https://p/1.png");
  EXPECT_EQ(i.uri, "uri");
  EXPECT_EQ(i.height, 64);
  EXPECT_EQ(i.width, 32);
  EXPECT_EQ(i.avg_color, "#fff");
  EXPECT_EQ(i.image_type, 2);
  EXPECT_EQ(i.open_web_url, "https://open");
  EXPECT_EQ(i.content->alternative_text, "alt");
  EXPECT_EQ(i.content->level, 3);
  EXPECT_TRUE(i.is_animated);
  EXPECT_EQ(i.flex_setting_list->setting_list_list, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(i.text_setting_list->setting_list_list, (std::vector<std::string>{"t"}));
  // A missing image gives an empty string, so callers need no presence check before asking for the
  // address.
  EXPECT_EQ(zelto::collector::douyin::image_url(std::nullopt), "");
}

// ---- Common, Text and the effect records ----

TEST(DouyinCommon, DecodesItsFieldsSkipsEightSixteenAndAbove23) {
  // The skipped fields 8, 16 and 24 use three different wire types, because skipping has to
  // consume the right number of bytes for each: a length-delimited run, eight fixed bytes and a
  // varint. If one were skipped by the wrong length, the fields written after it would be misread.
  auto r = zelto::collector::douyin::decode_douyin_common(build([](Writer& c) {
    c.string_field(1, "WebcastGiftMessage").varint_field(2, 0xFFFFFFFFFFFFFFFFull).varint_field(3, 7)
        .varint_field(4, 0xFFFFFFFFFFFFFFFFull).varint_field(5, 1).varint_field(6, 1).string_field(7, "bye");
    c.string_field(8, "skipped").fixed64_field(16, 1).varint_field(24, 1);
    c.varint_field(9, 1).varint_field(10, 2).varint_field(11, 3).string_field(12, "log").string_field(13, "k")
        .string_field(14, "v").varint_field(17, 4).varint_field(18, 5).varint_field(19, 6).varint_field(20, 1)
        .varint_field(21, 8).varint_field(22, 9).varint_field(23, 10);
    // The user arrives in two parts. The first sets the id and a nickname, the second a new
    // nickname and a badge image. The merged user must keep id 11 from the first part, take
    // "second" as nickname and hold one badge.
    c.message_field(15, [](Writer& u) { u.varint_field(1, 11).string_field(3, "first"); });
    c.message_field(15, [](Writer& u) {
      u.string_field(3, "second").message_field(21, [](Writer& i) { i.string_field(1, "b"); });
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->method, "WebcastGiftMessage");
  // The same all-ones varint is sent for fields 2 and 4. It stays the largest unsigned value in
  // msg_id but reads as -1 in the signed create_time, so this pair pins the signedness of both
  // members.
  EXPECT_EQ(r->msg_id, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(r->room_id, 7u);
  EXPECT_EQ(r->create_time, -1);
  EXPECT_EQ(r->describe, "bye");
  EXPECT_EQ(r->log_id, "log");
  EXPECT_EQ(r->msg_process_filter_v, "v");
  EXPECT_TRUE(r->is_dispatch);
  EXPECT_EQ(r->anchor_fold_duration, 10);
  ASSERT_TRUE(r->user.has_value());
  EXPECT_EQ(r->user->id, 11u);
  EXPECT_EQ(r->user->nick_name, "second");
  EXPECT_EQ(r->user->badge_image_list.size(), 1u);

  // Empty input is a success, not an error: the nested user stays absent and numbers are zero.
  auto empty = zelto::collector::douyin::decode_douyin_common({});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->user.has_value());
  EXPECT_EQ(empty->msg_id, 0u);
}

TEST(DouyinControlMessage, ReadsTheHeaderDescribeAndTheStatus) {
  // The status is sent as 2^32 + 3 and must come out as 3, since the varint is cut to its low 32
  // bits instead of being rejected as out of range.
  auto r = zelto::collector::douyin::decode_douyin_control_message(build([](Writer& w) {
    w.message_field(1, [](Writer& c) { c.string_field(7, "直播已结束"); }).varint_field(2, 0x1'0000'0003ull);
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->common->describe, "直播已结束");
  EXPECT_EQ(r->status, 3);
}

// Every occurrence of field 4 in the text appends a new piece, while a repeated message inside one
// piece is merged. The input has three pieces, and the second of them receives its gift in two
// parts.
TEST(DouyinText, KeepsPiecesInOrderAndMergesTheirParts) {
  auto r = decode_chat(build([](Writer& w) {
    w.message_field(22, [](Writer& t) {
      t.string_field(1, "k").string_field(2, "{0:user} 送出 {1:gift}");
      t.message_field(3, [](Writer& f) { f.string_field(1, "#f00").varint_field(2, 1).varint_field(6, 0x1'0000'000Cull); });
      t.message_field(4, [](Writer& p) {
        p.varint_field(1, 5).string_field(3, "hello");
        p.message_field(4, [](Writer& u) {
          u.message_field(1, [](Writer& usr) { usr.string_field(3, "nick"); }).varint_field(2, 1);
        });
      });
      // The first gift part carries id 1 and the key, the second id 2 and the default pattern.
      // Merging has to go down into name_ref as well: the result has gift_id 2, the key from the
      // first part and the pattern from the second. Replacing name_ref as a whole would lose the
      // key.
      t.message_field(4, [](Writer& p) {
        p.message_field(5, [](Writer& g) {
          g.varint_field(1, 1).message_field(2, [](Writer& n) { n.string_field(1, "key"); });
        });
        p.message_field(5, [](Writer& g) {
          g.varint_field(1, 2).message_field(2, [](Writer& n) { n.string_field(2, "玫瑰"); });
        });
      });
      // This piece carries a heart, a pattern reference and an image together. All three must
      // survive, so the value members are independent optionals and setting one does not clear
      // another.
      t.message_field(4, [](Writer& p) {
        p.message_field(6, [](Writer& h) { h.string_field(1, "red"); });
        p.message_field(7, [](Writer& pr) { pr.string_field(1, "a").string_field(2, "b"); });
        p.message_field(8, [](Writer& im) {
          im.message_field(1, [](Writer& i) { i.string_field(1, "u"); }).float_field(2, 0.5f);
        });
      });
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = *r->rtf_content;
  EXPECT_EQ(t.key, "k");
  EXPECT_EQ(t.default_patter, "{0:user} 送出 {1:gift}");
  EXPECT_EQ(t.default_format->color, "#f00");
  EXPECT_TRUE(t.default_format->bold);
  EXPECT_EQ(t.default_format->font_size, 12);
  ASSERT_EQ(t.pieces_list.size(), 3u);
  // The piece type is a bool here, so the 5 that was sent reads as true. The second piece sends no
  // type and stays false.
  EXPECT_TRUE(t.pieces_list[0].type);
  EXPECT_EQ(t.pieces_list[0].string_value, "hello");
  EXPECT_EQ(t.pieces_list[0].user_value->user->nick_name, "nick");
  EXPECT_TRUE(t.pieces_list[0].user_value->with_colon);
  const auto& gift = *t.pieces_list[1].gift_value;
  EXPECT_EQ(gift.gift_id, 2);
  EXPECT_EQ(gift.name_ref->key, "key");
  EXPECT_EQ(gift.name_ref->default_pattern, "玫瑰");
  EXPECT_FALSE(t.pieces_list[1].type);
  EXPECT_EQ(t.pieces_list[2].heart_value->color, "red");
  EXPECT_EQ(t.pieces_list[2].pattern_ref_value->default_pattern, "b");
  // Exact comparison of floats works because 0.5 has an exact binary form.
  EXPECT_EQ(t.pieces_list[2].image_value->scaling_rate, 0.5f);
  EXPECT_EQ(t.pieces_list[2].image_value->image->url_list_list.front(), "u");
}

TEST(DouyinEffects, DecodeTheEffectRecordsWithTheirRepeatedAndMapFields) {
  const std::uint64_t packed[] = {1, 2, 3};
  auto r = decode_member(build([&](Writer& w) {
    w.message_field(13, [&](Writer& e) {
      e.varint_field(1, 9).message_field(2, [](Writer& i) { i.string_field(2, "icon"); });
      // A repeated number may come packed, unpacked or mixed, and the decoder has to append in
      // wire order. The packed run 1, 2, 3 followed by single values 4 and 5 gives one list of
      // five.
      e.packed_field(9, packed).varint_field(9, 4).varint_field(9, 5);
      e.varint_field(13, 7);
      // A map field is sent as a series of small key and value messages. The first entry has no
      // value and must be stored with an empty one. The key "k" comes twice and the later value,
      // "new", wins, so three entries on the wire leave two in the map.
      e.message_field(16, [](Writer& m) { m.string_field(1, "only key"); });
      e.message_field(16, [](Writer& m) { m.string_field(1, "k").string_field(2, "old"); });
      e.message_field(16, [](Writer& m) { m.string_field(1, "k").string_field(2, "new"); });
      e.message_field(4, [](Writer& t) { t.string_field(2, "欢迎"); });
      e.string_field(20, "dress").varint_field(22, 3).varint_field(23, 1);
    });
    w.message_field(19, [](Writer& p) { p.varint_field(2, 88); });
    w.message_field(30, [](Writer& d) {
      // The upper half of each of these varints is cut off: 0x1'0000'0010 becomes 16,
      // 0x1'0000'0003 becomes 3 and 0x1'0000'0002 becomes 2.
      d.varint_field(2, 0x1'0000'0010ull).varint_field(12, 0x1'0000'0003ull).varint_field(15, 0x1'0000'0002ull);
      d.varint_field(16, 1).string_field(13, "#000");
      d.message_field(1, [](Writer& t) { t.string_field(1, "tk"); });
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& e = *r->effect_config;
  EXPECT_EQ(e.type, 9);
  EXPECT_EQ(e.icon->uri, "icon");
  EXPECT_EQ(e.flex_setting_array_list, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(e.text_flex_setting_array_list, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(e.extra_map, (std::map<std::string, std::string>{{"k", "new"}, {"only key", ""}}));
  EXPECT_EQ(e.text->default_patter, "欢迎");
  EXPECT_EQ(e.dress_id, "dress");
  EXPECT_EQ(e.alignment_offset, 3);
  const auto& p = *r->public_area_common;
  // The record is present but holds just field 2, so its nested label is absent and its other
  // counter is zero.
  EXPECT_FALSE(p.user_label.has_value());
  EXPECT_EQ(p.user_consume_in_room, 88);
  EXPECT_EQ(p.user_send_gift_cnt_in_room, 0);
  const auto& d = *r->portrait;
  EXPECT_EQ(d.text_font_size, 16);
  EXPECT_EQ(d.shadow_radius, 3);
  EXPECT_EQ(d.stroke_width, 2);
  EXPECT_EQ(d.shadow_color, "#000");
  EXPECT_EQ(d.text->key, "tk");
}

// ---- User ----

TEST(DouyinUser, DecodesItsNestedRecordsAndMergesRepeatedOccurrences) {
  const std::uint64_t gifts[] = {100, 200};
  auto r = decode_chat(build([&](Writer& w) {
    w.message_field(2, [&](Writer& u) {
      u.varint_field(1, 1234567890123ull).string_field(3, "观众").string_field(38, "dy_123").string_field(46, "sec");
      u.message_field(9, [](Writer& i) { i.string_field(1, "https://avatar"); });
      // Each pass writes a separate occurrence of field 21, which must give three images and not
      // one image with three addresses.
      for (const char* url : {"a", "b", "c"}) {
        u.message_field(21, [&](Writer& i) { i.string_field(1, url); });
      }
      u.message_field(22, [](Writer& f) { f.varint_field(2, 10).string_field(6, "10"); });
      // The pay grade comes twice. Its level is overwritten, from 5 to -1, the all-ones varint
      // read as signed. Its icons are appended, giving two entries. The empty buff_info of the
      // first occurrence must still be present after the second, which does not mention it.
      u.message_field(23, [](Writer& g) {
        g.varint_field(6, 5).message_field(14, [](Writer& icon) { icon.string_field(4, "Lv1"); });
        g.message_field(26, [](Writer&) {});
      });
      u.message_field(23, [](Writer& g) {
        g.varint_field(6, 0xFFFFFFFFFFFFFFFFull).message_field(14, [](Writer& icon) { icon.varint_field(3, 2); });
        g.string_field(1001, "banner");
      });
      u.message_field(24, [&](Writer& fc) {
        fc.message_field(1, [&](Writer& d) {
          d.string_field(1, "团").varint_field(2, 3).packed_field(5, gifts).varint_field(5, 300);
          d.message_field(4, [](Writer& b) {
            // The second icon entry leaves out its key. A missing key counts as 0, so the entry is
            // found under icons.at(0).
            b.message_field(1, [](Writer& e) { e.varint_field(1, 1).message_field(2, [](Writer& i) { i.string_field(2, "one"); }); });
            b.message_field(1, [](Writer& e) { e.message_field(2, [](Writer& i) { i.string_field(2, "zero"); }); });
            b.string_field(2, "title");
          });
        });
        // Two entries share key 7 and the third has no key. The later one wins for 7, and the
        // third lands under key 0, so the map ends with two entries.
        fc.message_field(2, [](Writer& e) { e.varint_field(1, 7).message_field(2, [](Writer& d) { d.string_field(1, "first"); }); });
        fc.message_field(2, [](Writer& e) { e.varint_field(1, 7).message_field(2, [](Writer& d) { d.string_field(1, "second"); }); });
        fc.message_field(2, [](Writer& e) { e.message_field(2, [](Writer& d) { d.varint_field(6, 9); }); });
      });
      // Fields 1000 and 1044 are not listed and lie next to listed high numbers, which checks that
      // lookup by number is exact. Field 1045 is cut to 32 bits, from 2^32 + 4 to 4.
      u.varint_field(25, 1).string_field(1000, "skipped").varint_field(1044, 1);
      u.varint_field(1022, 50).string_field(1028, "1234567890123").varint_field(1045, 0x1'0000'0004ull);
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& u = *r->user;
  EXPECT_EQ(u.id, 1234567890123u);
  EXPECT_EQ(u.nick_name, "观众");
  EXPECT_EQ(u.display_id, "dy_123");
  EXPECT_EQ(u.sec_uid, "sec");
  EXPECT_EQ(zelto::collector::douyin::image_url(u.avatar_thumb), "https://avatar");
  ASSERT_EQ(u.badge_image_list.size(), 3u);
  EXPECT_EQ(u.badge_image_list[2].url_list_list.front(), "c");
  EXPECT_EQ(u.follow_info->follower_count, 10);
  const auto& g = *u.pay_grade;
  EXPECT_EQ(g.level, -1);
  ASSERT_EQ(g.grade_icon_list.size(), 2u);
  EXPECT_EQ(g.grade_icon_list[0].level_str, "Lv1");
  EXPECT_EQ(g.grade_icon_list[1].level, 2);
  EXPECT_TRUE(g.buff_info.has_value());
  EXPECT_EQ(g.grade_banner, "banner");
  const auto& fc = *u.fans_club;
  EXPECT_EQ(fc.data->club_name, "团");
  EXPECT_EQ(fc.data->available_gift_ids, (std::vector<std::int64_t>{100, 200, 300}));
  EXPECT_EQ(fc.data->badge->icons.at(1).uri, "one");
  EXPECT_EQ(fc.data->badge->icons.at(0).uri, "zero");
  EXPECT_EQ(fc.data->badge->title, "title");
  ASSERT_EQ(fc.prefer_data.size(), 2u);
  EXPECT_EQ(fc.prefer_data.at(7).club_name, "second");
  EXPECT_EQ(fc.prefer_data.at(0).anchor_id, 9);
  EXPECT_EQ(u.fan_ticket_count, 50);
  EXPECT_EQ(u.id_str, "1234567890123");
  EXPECT_EQ(u.age_range, 4);
}

TEST(DouyinUser, ASingleUnlistedOrListedHighFieldLeavesTheRestAtDefaults) {
  // Read as 12 for field 2, length 3, then a8 41 for 1045 * 8 + 0 = 8360, then the value 2. The
  // other input differs in one byte: a0 41 is 8352, which is field 1044, so the same value is
  // skipped and age_range stays 0.
  auto only_1045 = decode_chat(hex("12 03 a8 41 02"));
  ASSERT_TRUE(only_1045.ok()) << only_1045.error();
  EXPECT_EQ(only_1045->user->age_range, 2);
  auto only_1044 = decode_chat(hex("12 03 a0 41 02"));
  ASSERT_TRUE(only_1044.ok()) << only_1044.error();
  EXPECT_EQ(only_1044->user->age_range, 0);
  EXPECT_FALSE(only_1044->user->avatar_thumb.has_value());
  EXPECT_TRUE(only_1044->user->badge_image_list.empty());
}

TEST(DouyinUser, BuffInfoKeepsOnlyItsPresenceWhateverItHolds) {
  auto r = decode_chat(build([](Writer& w) {
    w.message_field(2, [](Writer& u) {
      u.message_field(23, [](Writer& g) {
        g.message_field(26, [](Writer& b) {
          // One field of each wire type plus two nested groups: the contents are thrown away, but
          // they still have to be walked correctly for the enclosing messages to end where they
          // should.
          b.varint_field(1, 1).fixed32_field(2, 1).fixed64_field(3, 1).string_field(4, "x").raw(groups(2));
        });
      });
    });
  }));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->user->pay_grade->buff_info.has_value());
}

// The error is given without the common prefix, which expect_chat_errors puts in front before
// comparing.
struct BadRecord {
  const char* name;
  Bytes bytes;
  std::string error;
};

// The helper returns void because a fatal ASSERT requires it. If a row decodes when it should
// fail, the helper stops there and the later rows are not checked, while a wrong error text is
// reported and the loop goes on.
void expect_chat_errors(const std::vector<BadRecord>& rows) {
  for (const auto& row : rows) {
    auto r = decode_chat(row.bytes);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), kPrefix + row.error) << row.name;
  }
}

TEST(DouyinRecords, FailuresCarryEveryLevelOfThePath) {
  const std::string utf8 = "invalid string value: data is not UTF-8 encoded";
  // The byte ff cannot occur anywhere in UTF-8, so one byte is enough to make any string field
  // fail.
  const Bytes bad = hex("ff");
  // Paths run from the innermost field outward, with the cause last. A bad map key names just the
  // map field, while a bad field inside a map value names that field first. Hand-written rows
  // break lengths: in "d2 01 05", buff_info announces five bytes where none are left, giving an
  // underflow. In "2a 01 80 01", the packed run is one byte long but its varint needs two, so it
  // crosses the end of the run, which is a different error.
  expect_chat_errors({
      {"uri of the header user's avatar",
       build([&](Writer& w) { w.message_field(1, [&](Writer& c) { c.message_field(15, [&](Writer& u) { u.message_field(9, [&](Writer& i) { i.bytes_field(2, bad); }); }); }); }),
       "Image.uri: User.avatar_thumb: Common.user: ChatMessage.common: " + utf8},
      {"nine patch setting",
       build([&](Writer& w) { w.message_field(5, [&](Writer& i) { i.message_field(10, [&](Writer& n) { n.string_field(1, "ok").bytes_field(1, bad); }); }); }),
       "NinePatchSetting.setting_list_list: Image.flex_setting_list: ChatMessage.background_image: " + utf8},
      {"text format bold length-delimited",
       build([](Writer& w) { w.message_field(22, [](Writer& t) { t.message_field(3, [](Writer& f) { f.string_field(2, ""); }); }); }),
       "TextFormat.bold: Text.default_format: ChatMessage.rtf_content: invalid wire type: LengthDelimited (expected Varint)"},
      {"pattern ref of a gift piece",
       build([&](Writer& w) { w.message_field(22, [&](Writer& t) { t.message_field(4, [&](Writer& p) { p.message_field(5, [&](Writer& g) { g.message_field(2, [&](Writer& n) { n.bytes_field(2, bad); }); }); }); }); }),
       "PatternRef.default_pattern: TextPieceGift.name_ref: TextPiece.gift_value: Text.pieces_list: ChatMessage.rtf_content: " + utf8},
      {"scaling rate as a varint",
       build([](Writer& w) { w.message_field(22, [](Writer& t) { t.message_field(4, [](Writer& p) { p.message_field(8, [](Writer& i) { i.varint_field(2, 1); }); }); }); }),
       "TextPieceImage.scaling_rate: TextPiece.image_value: Text.pieces_list: ChatMessage.rtf_content: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"scaling rate with three bytes left", hex("b2 01 08 22 06 42 04 15 00 00 00"),
       "TextPieceImage.scaling_rate: TextPiece.image_value: Text.pieces_list: ChatMessage.rtf_content: buffer underflow"},
      {"piece type length-delimited",
       build([](Writer& w) { w.message_field(22, [](Writer& t) { t.message_field(4, [](Writer& p) { p.string_field(1, ""); }); }); }),
       "TextPiece.r#type: Text.pieces_list: ChatMessage.rtf_content: invalid wire type: LengthDelimited (expected Varint)"},
      {"level_str of a grade icon",
       build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.message_field(23, [&](Writer& g) { g.message_field(14, [&](Writer& i) { i.bytes_field(4, bad); }); }); }); }),
       "GradeIcon.level_str: PayGrade.grade_icon_list: User.pay_grade: ChatMessage.user: " + utf8},
      {"nick_name", build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.bytes_field(3, bad); }); }),
       "User.nick_name: ChatMessage.user: " + utf8},
      {"id_str", build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.bytes_field(1028, bad); }); }),
       "User.id_str: ChatMessage.user: " + utf8},
      {"inside buff_info", hex("12 06 ba 01 03 d2 01 05"), "PayGrade.buff_info: User.pay_grade: ChatMessage.user: buffer underflow"},
      {"inside a prefer_data entry",
       build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.message_field(24, [&](Writer& f) { f.message_field(2, [&](Writer& e) { e.string_field(1, "not a varint key"); }); }); }); }),
       "FansClub.prefer_data: User.fans_club: ChatMessage.user: invalid wire type: LengthDelimited (expected Varint)"},
      {"inside a prefer_data value",
       build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.message_field(24, [&](Writer& f) { f.message_field(2, [&](Writer& e) { e.message_field(2, [&](Writer& d) { d.bytes_field(1, bad); }); }); }); }); }),
       "FansClubData.club_name: FansClub.prefer_data: User.fans_club: ChatMessage.user: " + utf8},
      {"inside a badge icon entry",
       build([&](Writer& w) { w.message_field(2, [&](Writer& u) { u.message_field(24, [&](Writer& f) { f.message_field(1, [&](Writer& d) { d.message_field(4, [&](Writer& b) { b.message_field(1, [&](Writer& e) { e.message_field(2, [&](Writer& i) { i.bytes_field(7, bad); }); }); }); }); }); }); }),
       "Image.open_web_url: UserBadge.icons: FansClubData.badge: FansClub.data: User.fans_club: ChatMessage.user: " + utf8},
      {"gift ids packed run crossing its end",
       build([](Writer& w) { w.message_field(2, [](Writer& u) { u.message_field(24, [](Writer& f) { f.message_field(1, [](Writer& d) { d.raw(hex("2a 01 80 01")); }); }); }); }),
       "FansClubData.available_gift_ids: FansClub.data: User.fans_club: ChatMessage.user: delimited length exceeded"},
  });
}

TEST(DouyinRecords, AnExtraMapEntryFailurePushesOnlyTheMapField) {
  // The byte c3 opens a two-byte UTF-8 sequence and 28 cannot continue it. For a string value
  // there is no inner record to name, so the path starts at the map field, without a part for the
  // entry or its value.
  auto r = decode_member(build([](Writer& w) {
    w.message_field(13, [](Writer& e) { e.message_field(16, [](Writer& m) { m.bytes_field(2, hex("c3 28")); }); });
  }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPrefix + "EffectConfig.extra_map: MemberMessage.effect_config: invalid string value: data is not UTF-8 encoded");
}

TEST(DouyinRecords, NestingBudgetsFollowTheDepthOfEachRecord) {
  // A PatternRef in a gift piece of a chat's rtf_content skips with 96.
  auto pattern_ref = [](int levels) {
    return build([&](Writer& w) {
      w.message_field(22, [&](Writer& t) {
        t.message_field(4, [&](Writer& p) {
          p.message_field(5, [&](Writer& g) { g.message_field(2, [&](Writer& n) { n.raw(groups(levels)); }); });
        });
      });
    });
  };
  // The pair 96 and 97 pins the exact edge. The numbers fit a budget of 100 that loses one per
  // nested message: rtf_content, piece, gift and name_ref take four, leaving 96 groups. Adding a
  // message level to this path would lower the edge by one.
  EXPECT_TRUE(decode_chat(pattern_ref(96)).ok());
  auto r = decode_chat(pattern_ref(97));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPrefix +
                           "TextPieceGift.name_ref: TextPiece.gift_value: Text.pieces_list: ChatMessage.rtf_content: "
                           "recursion limit reached");

  // The image of a grade icon of the header's user skips with 95.
  auto grade_icon_image = [](int levels) {
    return build([&](Writer& w) {
      w.message_field(1, [&](Writer& c) {
        c.message_field(15, [&](Writer& u) {
          u.message_field(23, [&](Writer& g) {
            g.message_field(14, [&](Writer& i) { i.message_field(1, [&](Writer& img) { img.raw(groups(levels)); }); });
          });
        });
      });
    });
  };
  // This image lies five messages deep, through common, user, pay grade, icon and image, so one
  // group fewer fits than in the case above: 100 - 5 = 95.
  EXPECT_TRUE(decode_chat(grade_icon_image(95)).ok());
  EXPECT_FALSE(decode_chat(grade_icon_image(96)).ok());
}

// Calls the merge functions as a parent record would, after the tag has been read. The wire type
// is therefore an argument, and the cursor has to stand on the length byte.
TEST(DouyinRecords, NamedMergeOperationsDecodeOneOccurrence) {
  const Bytes in = build([](Writer& w) {
    w.message_field(9, [](Writer& d) { d.string_field(1, "club").varint_field(6, 5); });
  });
  // Dropping one byte removes the whole tag, since field 9 encodes as the single byte 4a. A field
  // number above 15 would need a longer tag and a different offset. The cursor views the bytes of
  // the named vector, which has to outlive it.
  zelto::wire::Cursor cursor(std::span<const std::uint8_t>(in).subspan(1));
  zelto::wire::DecodeError error;
  zelto::collector::douyin::FansClubData data;
  ASSERT_TRUE(zelto::collector::douyin::decode_fans_club_data(zelto::wire::WireType::LengthDelimited, data, cursor,
                                                              97, error))
      << error.to_string();
  EXPECT_EQ(data.club_name, "club");
  EXPECT_EQ(data.anchor_id, 5);
  // The function must consume exactly its own occurrence, length and body, so that a parent can go
  // on with the next tag.
  EXPECT_TRUE(cursor.empty());

  // A new cursor is needed because the first one has been used up. The bytes were written for
  // another record, which does not matter here: with a budget of 0 the call must fail on depth.
  // The description is compared by itself, without path or prefix.
  zelto::wire::Cursor again(std::span<const std::uint8_t>(in).subspan(1));
  zelto::collector::douyin::NinePatchSetting setting;
  EXPECT_FALSE(zelto::collector::douyin::decode_nine_patch_setting(zelto::wire::WireType::LengthDelimited, setting,
                                                                   again, 0, error));
  EXPECT_EQ(error.description, "recursion limit reached");
}

}  // namespace
