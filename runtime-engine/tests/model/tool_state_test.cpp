/*
 * Fixes the JSON that is written for the runtime states of the three tools. Each state has a text
 * form, which keeps fields in declaration order and entries in registration order, and a value
 * form, where the json object sorts its keys. The tests also draw the line between unset fields
 * that are written as null and those that are left out, so a change to either shows up as a
 * different string.
 */
#include "runtime_engine/model/tool_state.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using nlohmann::json;

// Sets just the title and the options, so the remaining settings in the expected texts, such as
// 120 seconds and "percent_and_count", are the defaults of VotingToolConfig.
VotingToolConfig two_option_vote(std::string title) {
  VotingToolConfig config;
  config.title = std::move(title);
  config.options = {{"1", "Yes"}, {"2", "No"}};
  return config;
}

// B is registered before A so that registration order and alphabetical order differ. B has its
// room, start time and sequence number filled in, while A leaves them unset to show how each unset
// field is written.
VotingToolRuntimeState voting_state_registered_b_then_a() {
  VotingToolRuntimeState state;
  state.roomTiktokId = "room-1";
  VotingToolSnapshot b;
  b.configId = "B";
  b.roomTiktokId = "room-1";
  b.status = "running";
  b.remainingSeconds = 42;
  b.startedAt = 1700000000000;
  b.updatedAt = 1700000001000;
  b.results = {{"1", 3}, {"2", 0}};
  b.seq = 7;
  VotingToolSnapshot a;
  a.configId = "A";
  a.updatedAt = 5;
  state.runtimes = {{"B", b}, {"A", a}};
  // The container type is named because configs is optional: an empty map and no map at all are
  // written differently. A gets no widget token, so the key must be missing from its entry.
  state.configs = ToolEntries<AdditionalToolConfigEntry<VotingToolConfig>>{
      {"B", {"tok-b", "room-1", two_option_vote("Pick")}}, {"A", {std::nullopt, "room-1", two_option_vote("Other")}}};
  state.runningConfigId = "B";
  return state;
}

// For entry A the unset startedAt and endedAt appear as null, while its unset room, sequence
// number and widget token have no key. The adjacent raw literals join into one string, so the
// comparison covers the order of every key.
TEST(VotingToolState, EventTextKeepsDeclarationAndRegistrationOrder) {
  EXPECT_EQ(write_voting_tool_state_text(voting_state_registered_b_then_a()),
            R"({"roomTiktokId":"room-1","runtimes":{"B":{"configId":"B","roomTiktokId":"room-1","status":"running",)"
            R"("remainingSeconds":42,"startedAt":1700000000000,"endedAt":null,"updatedAt":1700000001000,)"
            R"("results":[{"optionId":"1","votes":3},{"optionId":"2","votes":0}],"seq":7},)"
            R"("A":{"configId":"A","status":"idle","remainingSeconds":0,"startedAt":null,"endedAt":null,)"
            R"("updatedAt":5,"results":[]}},)"
            R"("configs":{"B":{"widgetToken":"tok-b","roomTiktokId":"room-1","config":{"title":"Pick",)"
            R"("durationSeconds":120,"resultDisplay":"percent_and_count","allowMultipleVotes":true,)"
            R"("sortByResult":true,"voteMatchMode":"option_id","options":[{"id":"1","text":"Yes"},)"
            R"({"id":"2","text":"No"}]}},"A":{"roomTiktokId":"room-1","config":{"title":"Other",)"
            R"("durationSeconds":120,"resultDisplay":"percent_and_count","allowMultipleVotes":true,)"
            R"("sortByResult":true,"voteMatchMode":"option_id","options":[{"id":"1","text":"Yes"},)"
            R"({"id":"2","text":"No"}]}}},"runningConfigId":"B"})");
}

// The value form cannot keep the registration order: A comes first although B was registered
// first, and the fields of an entry are sorted as well. Code that depends on the order has to use
// the text form.
TEST(VotingToolState, ValueFormSortsKeysAndConfigIds) {
  const auto value = write_voting_tool_state_value(voting_state_registered_b_then_a());
  EXPECT_EQ(value["runtimes"].begin().key(), "A");
  EXPECT_EQ(value["configs"].begin().key(), "A");
  EXPECT_EQ(value["runtimes"]["A"].dump(),
            R"({"configId":"A","endedAt":null,"remainingSeconds":0,"results":[],"startedAt":null,)"
            R"("status":"idle","updatedAt":5})");
  EXPECT_FALSE(value["configs"]["A"].contains("widgetToken"));
}

TEST(VotingToolState, EmptyToolWritesOnlyEmptyMaps) {
  VotingToolRuntimeState state;
  // This creates an empty map, which is written as {}. Without it the configs key would be
  // missing, as in the text expected by the invalid UTF-8 test.
  state.configs.emplace();
  EXPECT_EQ(write_voting_tool_state_value(state).dump(), R"({"configs":{},"runtimes":{}})");
  EXPECT_EQ(write_voting_tool_state_text(state), R"({"runtimes":{},"configs":{}})");
}

// An undrawn entry still writes both winner fields, as null, but leaves out the sequence number
// and the active config id. The rotation is a float, so zero appears as 0.0.
TEST(LuckyDrawState, UndrawnEntryWritesNullsAndNoOptionalKeys) {
  LuckyDrawRuntimeState state;
  LuckyDrawSnapshot entry;
  entry.durationSeconds = 10;
  entry.updatedAt = 1;
  state.runtimes = {{"w", entry}};
  EXPECT_EQ(write_lucky_draw_state_text(state),
            R"({"runtimes":{"w":{"status":"idle","winnerIndex":null,"winnerOptionId":null,)"
            R"("rotationDeg":0.0,"durationSeconds":10,"startedAt":null,"endedAt":null,"updatedAt":1}}})");
}

// JSON has no notation for NaN or infinity, so both are written as null.
TEST(LuckyDrawState, RotationIsAFloatOrNullWhenNotFinite) {
  struct Row {
    double rotation;
    std::string expected;
  } rows[] = {{90.0, "90.0"},
              {-12.5, "-12.5"},
              {std::numeric_limits<double>::quiet_NaN(), "null"},
              {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& row : rows) {
    LuckyDrawRuntimeState state;
    LuckyDrawSnapshot entry;
    entry.rotationDeg = row.rotation;
    entry.winnerIndex = 2;
    entry.winnerOptionId = "3";
    entry.seq = 4;
    entry.activeConfigId = "w";
    state.runtimes = {{"w", entry}};
    const auto value = write_lucky_draw_state_value(state)["runtimes"]["w"];
    // Comparing the dump separates 90.0 from 90, which would be equal as json values.
    EXPECT_EQ(value["rotationDeg"].dump(), row.expected) << row.rotation;
    EXPECT_EQ(value["winnerIndex"], 2);
    EXPECT_EQ(value["winnerOptionId"], "3");
    EXPECT_EQ(value["seq"], 4);
    EXPECT_EQ(value["activeConfigId"], "w");
  }
}

TEST(LikeBoardState, UnregisteredBoardIsAnEmptyObject) {
  EXPECT_EQ(write_like_board_state_text({}), "{}");
  EXPECT_EQ(write_like_board_state_value({}).dump(), "{}");
  EXPECT_TRUE(write_like_board_config_value(std::nullopt).is_null());
}

// The display range is written as a two-element array and not as an object, the end time that is
// unset stays as null, and a negative total is passed through without clamping.
TEST(LikeBoardState, RegisteredBoardWritesConfigAndSnapshot) {
  LikeBoardRuntimeState state;
  state.configId = "lb";
  state.config = LikeBoardConfig{};
  LikeBoardSnapshot snapshot;
  snapshot.configId = "lb";
  snapshot.status = "running";
  snapshot.startedAt = 100;
  snapshot.updatedAt = 200;
  snapshot.participantCount = 1;
  snapshot.totalValue = -1;
  snapshot.likers = {{"u1", "Ann", "https://a/1.png", 15, 1}};
  state.snapshot = snapshot;
  EXPECT_EQ(write_like_board_state_text(state),
            R"({"configId":"lb","config":{"title":"","showNickname":true,"showAvatar":true,)"
            R"("showCount":true,"displayRange":[1,10],"skin":"classic"},"snapshot":{"configId":"lb",)"
            R"("status":"running","startedAt":100,"endedAt":null,"updatedAt":200,"participantCount":1,)"
            R"("totalValue":-1,"likers":[{"userId":"u1","name":"Ann","avatar":"https://a/1.png",)"
            R"("count":15,"rank":1}]}})");
}

// The stand-alone writers return the value form, so keys are sorted here too: avatar comes first
// although userId is the first field of the struct.
TEST(ToolStateLists, StandAloneListsMatchTheEmbeddedForm) {
  EXPECT_EQ(write_like_board_likers_value({{"u", "", "", 0, 0}}).dump(),
            R"([{"avatar":"","count":0,"name":"","rank":0,"userId":"u"}])");
  EXPECT_EQ(write_voting_results_value({{"2", -1}}).dump(), R"([{"optionId":"2","votes":-1}])");
  LikeBoardConfig config;
  config.displayRange = {5, 15};
  EXPECT_EQ(write_like_board_config_value(config)["displayRange"].dump(), "[5,15]");
}

TEST(ToolStateText, InvalidUtf8InATextIsReplacedNotThrown) {
  VotingToolRuntimeState state;
  // The byte 0xFF never occurs in valid UTF-8. It has to come out as the replacement character,
  // bytes EF BF BD, because the default error handling of json's dump throws on such input and one
  // bad name would then stop the whole state from being written.
  state.roomTiktokId = std::string("r\xff", 2);
  EXPECT_EQ(write_voting_tool_state_text(state), "{\"roomTiktokId\":\"r\xEF\xBF\xBD\",\"runtimes\":{}}");
}

}  // namespace
}  // namespace zelto::engine
