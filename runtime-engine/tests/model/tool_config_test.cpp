/*
 * Pins down how loosely typed JSON settings of three tools become strict configs. Data takes two
 * steps: a read function turns a whole record into a result holding either the record or one error
 * text, and a normalize function then turns the raw settings inside it into a config with
 * defaults, ranges and numbered options. The first step is strict about structure, while the
 * second replaces unusable values instead of failing. The normalising tests fill an input struct
 * by hand and skip the read; the reader tests chain both steps where the final values matter.
 */
#include "runtime_engine/model/tool_config.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using nlohmann::json;


// The three helpers judge the same raw value separately. In these rows JSON false alone clears the
// flag, so 0, null and the text "false" all count as true. Null, arrays and objects have an empty
// text form. Numbers may also come from text with whitespace around it, as " 42 " gives 42, but
// trailing letters as in "12abc" and the hex form "0x10" give no number.
TEST(ToolSettingConversions, TextFormFlagAndNumber) {
  // One literal below is split after \x80 because a hex escape in C++ swallows every hex digit
  // that follows, so the 7 would otherwise become part of the escape.
  struct Row {
    json value;
    std::string text;
    bool flag;
    // Empty means that the value is not a number at all. Overflow is a different case: "1e400"
    // does give a number, namely infinity, so callers have to deal with non-finite results
    // themselves.
    std::optional<double> number;
  } rows[] = {
      {"  a b ", "  a b ", true, std::nullopt},
      {5, "5", true, 5.0},
      {1.5, "1.5", true, 1.5},
      {true, "true", true, std::nullopt},
      {false, "false", false, std::nullopt},
      {nullptr, "", true, std::nullopt},
      {json::array({1}), "", true, std::nullopt},
      {json::object(), "", true, std::nullopt},
      {"false", "false", true, std::nullopt},
      {0, "0", true, 0.0},
      {" 42 ", " 42 ", true, 42.0},
      {"\xE3\x80\x80"
       "7\t",
       "\xE3\x80\x80"
       "7\t",
       true, 7.0},
      {"+2.5e1", "+2.5e1", true, 25.0},
      {"1e400", "1e400", true, std::numeric_limits<double>::infinity()},
      {"12abc", "12abc", true, std::nullopt},
      {"0x10", "0x10", true, std::nullopt},
      {"", "", true, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tool_text_form(row.value), row.text) << row.value.dump();
    EXPECT_EQ(tool_flag(row.value), row.flag) << row.value.dump();
    EXPECT_EQ(tool_number(row.value), row.number) << row.value.dump();
  }
  // NaN is checked apart from the table because it never equals itself, so a row expecting it
  // could not pass EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*tool_number("NaN")));
}

// Zero, non-numbers and non-finite values take the default of 120; anything else is rounded half
// up and then clamped to 1..86400. The order matters at the low end: 0.3 rounds to 0 and is lifted
// to 1 rather than replaced by 120, and -0.5 ends at 1 the same way, while "-0" is zero from the
// start and gives 120.
TEST(VotingToolNormalisation, DurationRoundsHalfUpWithinOneDay) {
  struct Row {
    json value;
    std::int64_t seconds;
  } rows[] = {
      {" 90 ", 90}, {0, 120},     {-5, 1},        {100000, 86400}, {2.5, 3}, {"abc", 120}, {nullptr, 120}, {true, 120},
      {"inf", 120}, {"nan", 120}, {1e300, 86400}, {"-0", 120},     {0.3, 1}, {1.49, 1},    {-0.5, 1},
  };
  for (const auto& row : rows) {
    VotingToolConfigInput input;
    input.durationSeconds = row.value;
    EXPECT_EQ(normalize_voting_tool_config(input).durationSeconds, row.seconds) << row.value.dump();
  }
}

// Choices must match a known word exactly, including case: "Percent" falls back to
// "percent_and_count" and "OPTION_TEXT" to "option_id". Flags follow the tool_flag rule, so the
// text "false" and the number 0 leave them on.
TEST(VotingToolNormalisation, ChoicesAndFlagsFallBackToTheirDefaults) {
  struct Row {
    json resultDisplay, voteMatchMode, flag;
    std::string display, match;
    bool flagValue;
  } rows[] = {
      {"percent", "option_text", false, "percent", "option_text", false},
      {"count", "option_id_or_text", true, "count", "option_id_or_text", true},
      {"Percent", "option_id", "false", "percent_and_count", "option_id", true},
      {"percent_and_count", "OPTION_TEXT", 0, "percent_and_count", "option_id", true},
      {1, nullptr, nullptr, "percent_and_count", "option_id", true},
  };
  for (const auto& row : rows) {
    VotingToolConfigInput input;
    input.resultDisplay = row.resultDisplay;
    input.voteMatchMode = row.voteMatchMode;
    // One raw value feeds both flags, so each row proves the same fallback for allowMultipleVotes
    // and sortByResult.
    input.allowMultipleVotes = row.flag;
    input.sortByResult = row.flag;
    const auto config = normalize_voting_tool_config(input);
    EXPECT_EQ(config.resultDisplay, row.display) << row.resultDisplay.dump();
    EXPECT_EQ(config.voteMatchMode, row.match) << row.voteMatchMode.dump();
    EXPECT_EQ(config.allowMultipleVotes, row.flagValue) << row.flag.dump();
    EXPECT_EQ(config.sortByResult, row.flagValue) << row.flag.dump();
  }
}

TEST(VotingToolNormalisation, EmptySettingsGiveTheDefaults) {
  const auto config = normalize_voting_tool_config({});
  VotingToolConfig expected;
  // Padding always yields two numbered blank options, so they are spelled out here; the other
  // fields are compared with the member defaults of VotingToolConfig, which ties those defaults to
  // what normalising returns for empty settings.
  expected.options = {{"1", ""}, {"2", ""}};
  EXPECT_EQ(config, expected);
}

// Ids come from the position after the cut, counted from 1, and not from the input. Lists longer
// than ten lose their tail, and lists shorter than two are filled up with blank texts.
TEST(VotingToolNormalisation, OptionsAreNumberedCutToTenAndPaddedToTwo) {
  VotingToolConfigInput input;
  // The first option is the number 5 instead of a text, which shows that option texts go through
  // the text form and arrive as "5".
  for (int i = 0; i < 12; ++i) input.options.push_back({json(i == 0 ? json(5) : json("o" + std::to_string(i)))});
  const auto twelve = normalize_voting_tool_config(input).options;
  ASSERT_EQ(twelve.size(), 10u);
  EXPECT_EQ(twelve.front(), (ToolOption{"1", "5"}));
  // The tenth kept option was built with i = 9, hence the id "10" beside the text "o9"; "o10" and
  // "o11" are dropped.
  EXPECT_EQ(twelve.back(), (ToolOption{"10", "o9"}));

  input.options = {{json("only")}};
  EXPECT_EQ(normalize_voting_tool_config(input).options, (std::vector<ToolOption>{{"1", "only"}, {"2", ""}}));
}

// An unusable skin becomes "1" and an unusable pointer "top"; matching is case-sensitive, so
// "LEFT" gives "top". The duration defaults to 10 for zero and non-numbers, and is otherwise
// rounded and clamped to 2..604800: " 7.5 " gives 8, while 0.3 rounds to 0 and is lifted to 2.
TEST(LuckyDrawNormalisation, SkinPointerAndDuration) {
  struct Row {
    json skin, pointer, duration;
    std::string skinText, pointerText;
    std::int64_t seconds;
  } rows[] = {
      {"5", "LEFT", 1, "1", "top", 2},          {"8", "left", 3600, "8", "left", 3600},
      {3, "right", 0, "1", "right", 10},        {"22", "bottom", "abc", "1", "bottom", 10},
      {"9", " top", 2.4, "9", "top", 2},        {nullptr, nullptr, 1e30, "1", "top", 604800},
      {"2", "right", " 7.5 ", "2", "right", 8}, {"4", 1, 0.3, "4", "top", 2},
  };
  for (const auto& row : rows) {
    LuckyDrawConfigInput input;
    input.skin = row.skin;
    input.pointerPosition = row.pointer;
    input.durationSeconds = row.duration;
    const auto config = normalize_lucky_draw_config(input);
    EXPECT_EQ(config.skin, row.skinText) << row.skin.dump();
    EXPECT_EQ(config.pointerPosition, row.pointerText) << row.pointer.dump();
    EXPECT_EQ(config.durationSeconds, row.seconds) << row.duration.dump();
  }
}

TEST(LuckyDrawNormalisation, KeepsEighteenOptions) {
  LuckyDrawConfigInput input;
  // Twenty untouched options are enough here, since their missing texts normalise to blank and the
  // numbering alone shows which ones survive: the last kept id is "18".
  input.options.resize(20);
  const auto options = normalize_lucky_draw_config(input).options;
  ASSERT_EQ(options.size(), 18u);
  EXPECT_EQ(options.back(), (ToolOption{"18", ""}));
  EXPECT_EQ(normalize_lucky_draw_config({}).options.size(), 2u);
}

// A range needs an array of at least two elements; {3} therefore gives the default 1..10 and does
// not keep its 3, and a third element is ignored. Each bound is rounded half up and clamped to
// 1..100, then the upper one is raised to the lower one if it is smaller. So {2.5, -7.5, 99}
// becomes 3 and 3, and {1e300, 5} becomes 100 and 100.
TEST(LikeBoardNormalisation, DisplayRangeRoundsAndClamps) {
  struct Row {
    json range;
    std::int64_t from, to;
  } rows[] = {
      {json::array({0, 500}), 1, 100},
      {json::array({50, 20}), 50, 50},
      {json::array({"5", "15"}), 5, 15},
      {"1..10", 1, 10},
      {json::array({3}), 1, 10},
      {json::array({"x", nullptr}), 1, 10},
      {json::array({2.5, -7.5, 99}), 3, 3},
      {json::array({-2.5, 12.5}), 1, 13},
      {json::array({1e300, 5}), 100, 100},
      {json::object({{"from", 2}, {"to", 3}}), 1, 10},
  };
  for (const auto& row : rows) {
    LikeBoardConfigInput input;
    input.displayRange = row.range;
    EXPECT_EQ(normalize_like_board_config(input).displayRange, (LikeBoardDisplayRange{row.from, row.to}))
        << row.range.dump();
  }
}

// The count is forced on when nickname and avatar are both off, so that a row of the board still
// shows something: three times false gives showCount true, but with the avatar on the count may
// stay off. The text "false" counts as on, which is why the third row keeps its count hidden. As a
// skin the integer 2 is accepted as "2", while 2.0 and "01" fall back to "classic".
TEST(LikeBoardNormalisation, ShowFlagsAndSkin) {
  struct Row {
    json nickname, avatar, count, skin;
    bool showNickname, showAvatar, showCount;
    std::string skinText;
  } rows[] = {
      {false, false, false, 2, false, false, true, "2"},
      {false, true, false, "5", false, true, false, "classic"},
      {"false", false, false, "4", true, false, false, "4"},
      {nullptr, nullptr, nullptr, nullptr, true, true, true, "classic"},
      {true, true, true, 2.0, true, true, true, "classic"},
      {true, true, true, "01", true, true, true, "classic"},
  };
  for (const auto& row : rows) {
    LikeBoardConfigInput input;
    input.showNickname = row.nickname;
    input.showAvatar = row.avatar;
    input.showCount = row.count;
    input.skin = row.skin;
    const auto config = normalize_like_board_config(input);
    EXPECT_EQ(config.showNickname, row.showNickname);
    EXPECT_EQ(config.showAvatar, row.showAvatar);
    EXPECT_EQ(config.showCount, row.showCount);
    EXPECT_EQ(config.skin, row.skinText) << row.skin.dump();
  }
}

struct ReadRow {
  const char* input;
  const char* error;
};

// Each input goes through json::parse first, so a row has to be well-formed JSON even when it
// describes a faulty record. The error text is compared in full, which makes the wording part of
// what callers may rely on.
template <class Read>
void expect_errors(Read read, std::initializer_list<ReadRow> rows) {
  for (const auto& row : rows) {
    const auto result = read(json::parse(row.input));
    // ASSERT is needed because error() is read next. It returns from this helper alone: a row that
    // reads successfully skips the rest of its table, but the calling test goes on.
    ASSERT_FALSE(result.ok()) << row.input;
    EXPECT_EQ(result.error(), row.error) << row.input;
  }
}

TEST(RegisteredConfigReader, MinimalVotingConfigReadsAndNormalises) {
  auto read = read_voting_tool_registered_config(json::parse(R"({"id":"a","roomTiktokId":"r","config":{}})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->id, "a");
  EXPECT_EQ(read->roomTiktokId, "r");
  EXPECT_FALSE(read->widgetToken);
  EXPECT_FALSE(read->snapshot);
  VotingToolConfig expected;
  expected.options = {{"1", ""}, {"2", ""}};
  EXPECT_EQ(normalize_voting_tool_config(read->config), expected);

  // Null in an optional field reads like a missing one. Options may be objects or one-element
  // arrays, and the id "9" has no effect because normalising renumbers by position.
  auto nulls = read_voting_tool_registered_config(
      json::parse(R"({"id":"a","roomTiktokId":"r","config":{"options":[{"id":"9","text":"t"},["u"]]},)"
                  R"("widgetToken":null,"snapshot":null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_FALSE(nulls->widgetToken);
  EXPECT_FALSE(nulls->snapshot);
  EXPECT_EQ(normalize_voting_tool_config(nulls->config).options, (std::vector<ToolOption>{{"1", "t"}, {"2", "u"}}));

  // As an array the record is positional: id, roomTiktokId, widgetToken, config, snapshot. The
  // title stays the raw number 7 until it is normalised, and an empty object counts as a present
  // snapshot, unlike null.
  auto array_form = read_voting_tool_registered_config(json::parse(R"(["a","r","tok",{"title":7},{}])"));
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->widgetToken, "tok");
  EXPECT_EQ(array_form->config.title, 7);
  ASSERT_TRUE(array_form->snapshot);
}

// A fault at any depth, even in one option or in the snapshot, fails the record as a whole.
// Leaving out the options is allowed, but giving them as null is not. When several required fields
// are missing, one of them is named: {"config":{}} reports `id`.
TEST(RegisteredConfigReader, VotingFaultsFailTheWholeRecord) {
  expect_errors(
      read_voting_tool_registered_config,
      {
          {R"({"id":"a","roomTiktokId":"r"})", "missing field `config`"},
          {R"({"config":{}})", "missing field `id`"},
          {R"({"id":1,"roomTiktokId":"r","config":{}})", "invalid type: integer `1`, expected a string"},
          {R"({"id":"a","roomTiktokId":"r","widgetToken":5,"config":{}})",
           "invalid type: integer `5`, expected a string"},
          {R"({"id":"a","roomTiktokId":"r","config":"x"})",
           R"(invalid type: string "x", expected struct VotingToolConfigInput)"},
          {R"({"id":"a","roomTiktokId":"r","config":{"options":["x"]}})",
           R"(invalid type: string "x", expected struct VotingOptionInput)"},
          {R"({"id":"a","roomTiktokId":"r","config":{"options":null}})", "invalid type: null, expected a sequence"},
          {R"({"id":"a","roomTiktokId":"r","config":{"options":[["t","u"]]}})",
           "invalid length 2, expected fewer elements in array"},
          {R"({"id":"a","roomTiktokId":"r","config":{},"snapshot":{"seq":"1"}})",
           R"(invalid type: string "1", expected i64)"},
          {R"(["a"])", "invalid length 1, expected struct VotingToolRegisteredConfig with 5 elements"},
          // The widget token has a default: the array fails on the config's position.
          {R"(["a","r"])", "invalid length 3, expected struct VotingToolRegisteredConfig with 5 elements"},
          {R"(["a","r",null])", "invalid length 3, expected struct VotingToolRegisteredConfig with 5 elements"},
          {R"(["a","r",null,{},null,1])", "invalid length 6, expected fewer elements in array"},
          {R"(null)", "invalid type: null, expected struct VotingToolRegisteredConfig"},
      });
}

// The messages carry the name of the struct that was expected, so each tool needs its own. A
// negative count is an "invalid value" and not an "invalid type", because the kind is right and
// just the range is wrong.
TEST(RegisteredConfigReader, LuckyDrawAndLikeBoardNameTheirOwnRecords) {
  expect_errors(read_lucky_draw_registered_config,
                {
                    {R"(["a"])", "invalid length 1, expected struct LuckyDrawRegisteredConfig with 5 elements"},
                    {R"({"id":"a","roomTiktokId":"r","config":{"options":[1]}})",
                     "invalid type: integer `1`, expected struct LuckyOptionInput"},
                    {R"({"id":"a","roomTiktokId":"r","config":[1,2,3,4,[],6]})",
                     "invalid length 6, expected fewer elements in array"},
                });
  expect_errors(read_like_board_registered_config,
                {
                    {R"(["a","r"])", "invalid length 3, expected struct LikeBoardRegisteredConfig with 5 elements"},
                    {R"({"id":"a","roomTiktokId":"r","config":false})",
                     "invalid type: boolean `false`, expected struct LikeBoardConfigInput"},
                    {R"({"id":"a","roomTiktokId":"r","config":{},"snapshot":{"participantCount":-1}})",
                     "invalid value: integer `-1`, expected u64"},
                });
  // Settings of the wrong kind never fail the read; an array config is positional.
  auto lucky =
      read_lucky_draw_registered_config(json::parse(R"({"id":"a","roomTiktokId":"r","config":[{"x":1},3,"left",[]]})"));
  ASSERT_TRUE(lucky.ok()) << lucky.error();
  EXPECT_EQ(normalize_lucky_draw_config(lucky->config).title, "");
  // The pointer is taken from the third position. The array has four elements and the read still
  // succeeds, so settings at the end of an array config may be left out, whereas six elements are
  // too many.
  EXPECT_EQ(normalize_lucky_draw_config(lucky->config).pointerPosition, "left");
}

// One bad record rejects the whole list, even after a good one, and the message is that of the
// record without its index. Null is no substitute for an empty list.
TEST(RegisteredConfigReader, ListsStopAtTheFirstFaultyElement) {
  expect_errors(
      read_voting_tool_registered_configs,
      {
          {R"(null)", "invalid type: null, expected a sequence"},
          {R"({"configs":[]})", "invalid type: map, expected a sequence"},
          {R"([{"id":"a","roomTiktokId":"r","config":{}},{"id":"b","config":{}}])", "missing field `roomTiktokId`"},
      });
  auto two = read_lucky_draw_registered_configs(
      json::parse(R"([{"id":"b","roomTiktokId":"r","config":{}},{"id":"a","roomTiktokId":"r","config":{}}])"));
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  // The ids are given in reverse alphabetical order to show that the list keeps the input order
  // and is not sorted.
  EXPECT_EQ((*two)[0].id, "b");
  EXPECT_EQ((*two)[1].id, "a");
}

}  // namespace
}  // namespace zelto::engine
