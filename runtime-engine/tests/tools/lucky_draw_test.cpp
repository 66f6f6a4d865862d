/*
 * Takes a wheel from registration to result: a config puts the tool into the registry, a start
 * picks the winner and the final angle, and an end or reset closes the run. The random fraction is
 * passed in by the caller, so winner and angle can be checked exactly. Registering the same id
 * again without a snapshot keeps the angle, and the next spin builds on it.
 */
#include "runtime_engine/tools/lucky_draw.hpp"
#include "test_clock.hpp"

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

LuckyDrawRegisteredConfig wheel(std::vector<Json> options, Json pointer = nullptr, Json duration = nullptr) {
  LuckyDrawRegisteredConfig c;
  c.id = "w";
  c.roomTiktokId = "room";
  for (auto& o : options) c.config.options.push_back({o});
  c.config.pointerPosition = std::move(pointer);
  c.config.durationSeconds = std::move(duration);
  return c;
}

// Dereferences the lookup without a check, so w must be registered first.
const LuckyDrawTool& tool(const LuckyDrawRegistry& r) { return *r.tools.find("w"); }

TEST(LuckyDrawEngine, FractionMixerKeepsItsVectors) {
  // The two exact values pin the mixing formula; the loop checks only the range. 1 must stay
  // excluded, since 1 times the option count is one past the last index.
  EXPECT_DOUBLE_EQ(lucky_draw_fraction(0), 0.5079605879681605);
  EXPECT_DOUBLE_EQ(lucky_draw_fraction(100), 0.10344057126522466);
  for (std::uint64_t n : {1ull, 999'999'999ull, ~0ull}) {
    const double r = lucky_draw_fraction(n);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

TEST(LuckyDrawEngine, DrawLandsThePointerInTheWinnersSegmentMiddle) {
  LuckyDrawRegistry r;
  parse_lucky_draw_tool_config(r, wheel({"a", "b", "c", "d"}, "top", 10), kT0);
  // 0.6 of 4 options is 2.4, so index 2 wins. Its 90-degree segment has its middle at 225, and 360
  // - 225 = 135 brings that to the top pointer. Ten seconds add 25 full turns: 9000 + 135 = 9135.
  ASSERT_FALSE(start_lucky_draw_spin(r, "w", kT0, 0.6));
  EXPECT_EQ(tool(r).winnerIndex, 2);
  EXPECT_EQ(tool(r).winnerOptionId, "3");
  EXPECT_DOUBLE_EQ(tool(r).rotationDeg, 9135);
  EXPECT_EQ(tool(r).status, "drawing");
  EXPECT_TRUE(end_lucky_draw_spin(r, "w", kT0 + 10000));
  EXPECT_EQ(tool(r).endedAt, kT0 + 10000);

  parse_lucky_draw_tool_config(r, wheel({"a", "b", "c", "d"}, "right", 10), kT0);  // idle again
  // The wheel goes on from 9135. Index 0 has its middle at 45 and the right pointer sits at 90, so
  // the stop is at 45 within a turn: 9135 + 9000 ends at 135, and 270 more gives 18405.
  ASSERT_FALSE(start_lucky_draw_spin(r, "w", kT0, 0.1));
  EXPECT_EQ(tool(r).winnerIndex, 0);
  EXPECT_DOUBLE_EQ(tool(r).rotationDeg, 18405);

  LuckyDrawRegistry two;
  parse_lucky_draw_tool_config(two, wheel({"a", "b"}, "bottom", 2), kT0);
  // 9135 is 135 within a turn. Index 1 of 2 has its middle at 270, so the bottom pointer at 180
  // needs a stop at 270. Two seconds give 5 turns: 9135 + 1800 + 135 = 11070.
  two.tools.find("w")->rotationDeg = 9135;
  ASSERT_FALSE(start_lucky_draw_spin(two, "w", kT0, 0.75));
  EXPECT_DOUBLE_EQ(tool(two).rotationDeg, 11070);
}

TEST(LuckyDrawEngine, RefusesStartsInTheCheckOrder) {
  // The second row breaks two rules at once, already drawing and an empty option, and the running
  // draw must be the one reported.
  struct Row {
    std::vector<Json> options;
    bool drawing;
    const char* id;
    std::string_view error;
  } rows[] = {
      {{"a", "b"}, false, "x", kLuckyDrawNotRegistered},
      {{"a", ""}, true, "w", kLuckyDrawAlreadyDrawing},
      {{}, false, "w", kLuckyDrawOptionsUnfilled},
      {{"A", "  "}, false, "w", kLuckyDrawOptionsUnfilled},
      {{Json::object(), "b"}, false, "w", kLuckyDrawOptionsUnfilled},
  };
  for (const Row& row : rows) {
    LuckyDrawRegistry r;
    parse_lucky_draw_tool_config(r, wheel(row.options), kT0);
    if (row.drawing) r.tools.find("w")->status = "drawing";
    const double before = tool(r).rotationDeg;
    EXPECT_EQ(start_lucky_draw_spin(r, row.id, kT0, 0.5), std::optional<std::string_view>(row.error));
    EXPECT_EQ(tool(r).rotationDeg, before);
  }
}

TEST(LuckyDrawEngine, ResetAndEndOnlyTouchWhatTheyOwn) {
  LuckyDrawRegistry r;
  parse_lucky_draw_tool_config(r, wheel({"a", "b"}), kT0);
  EXPECT_FALSE(end_lucky_draw_spin(r, "w", kT0));  // idle
  start_lucky_draw_spin(r, "w", kT0, 0.2);
  EXPECT_TRUE(reset_lucky_draw_tool(r, "w", kT0 + 1));
  // The reset already made the tool idle, so a late end finds no draw to finish.
  EXPECT_FALSE(end_lucky_draw_spin(r, "w", kT0 + 2));
  EXPECT_EQ(tool(r).status, "idle");
  EXPECT_EQ(tool(r).rotationDeg, 0);
  EXPECT_FALSE(tool(r).winnerIndex);
  EXPECT_FALSE(reset_lucky_draw_tool(r, "nope", kT0));
}

TEST(LuckyDrawEngine, RestoresAndUpdatesFromSnapshots) {
  LuckyDrawRegistry r;
  auto c = wheel({"a", "b"}, nullptr, 6);
  c.snapshot.emplace();
  c.snapshot->status = "drawing";
  // The angle arrives as a string and is rounded to a whole degree, 124.
  c.snapshot->rotationDeg = "123.6";
  c.snapshot->winnerIndex = 1;
  parse_lucky_draw_tool_config(r, c, kT0);
  EXPECT_EQ(tool(r).status, "drawing");
  EXPECT_DOUBLE_EQ(tool(r).rotationDeg, 124);
  EXPECT_EQ(tool(r).durationSeconds, 6);
  EXPECT_EQ(tool(r).winnerIndex, 1);

  // A status the tool does not take over falls back to idle.
  c.snapshot->status = "paused";
  c.snapshot->winnerIndex = "0";  // a string leaves the winner
  parse_lucky_draw_tool_config(r, c, kT0);
  EXPECT_EQ(tool(r).status, "idle");
  EXPECT_EQ(tool(r).winnerIndex, 1);
  c.snapshot->winnerIndex = 1.0;  // a float clears it
  parse_lucky_draw_tool_config(r, c, kT0);
  EXPECT_FALSE(tool(r).winnerIndex);
}

TEST(LuckyDrawEngine, SyncSnapshotCarriesTheRunStateOnly) {
  LuckyDrawRegistry r;
  // No duration is configured, so the 10 in the text is the default. The updatedAt digits are kT0
  // written out, so changing that constant breaks this comparison.
  parse_lucky_draw_tool_config(r, wheel({"a", "b"}), kT0);
  EXPECT_EQ(lucky_draw_sync_snapshot(build_lucky_draw_snapshot(r).runtimes[0].second).dump(),
            R"({"activeConfigId":null,"durationSeconds":10,"endedAt":null,"rotationDeg":0.0,"startedAt":null,)"
            R"("status":"idle","updatedAt":1700000000000,"winnerIndex":null,"winnerOptionId":null})");
}

}  // namespace
}  // namespace zelto::engine
