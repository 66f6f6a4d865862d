#include "runtime_engine/modes/pk.hpp"

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

PkModeConfig settings(const char* text) { return parse_pk_mode_settings(Json::parse(text)); }

TEST(PkSettings, ReadsEveryValueTolerantly) {
  struct Row {
    const char* config;
    std::int64_t countdown;
  };
  // Texts are trimmed and parsed, halves round up, booleans count, nothing
  // below 1 is taken and huge values saturate.
  for (const Row& row : {Row{R"({"countdownDuration": "0"})", 180}, Row{R"({"countdownDuration": " 90.5 "})", 91},
                         Row{R"({"countdownDuration": "abc"})", 180}, Row{R"({"countdownDuration": true})", 1},
                         Row{R"({"countdownDuration": 1e300})", INT64_MAX}}) {
    EXPECT_EQ(settings(row.config).countdownDurationSeconds, row.countdown) << row.config;
  }
  EXPECT_EQ(settings(R"({"advantage": "Attacker"})").advantage, "defender");
  EXPECT_EQ(settings(R"({"advantage": "draw"})").advantage, "draw");
  const auto display = settings(R"({"display": {"showLeftWinStreak": "true", "showCurrentRound": "false"}})").display;
  EXPECT_FALSE(display.showLeftWinStreak);
  EXPECT_TRUE(display.showCurrentRound);
  for (auto [value, streak] : {std::pair{"0", 1}, {"250", 99}, {"7.9", 7}, {"true", 10}}) {
    auto config = settings((std::string(R"({"revive": {"requiredWinStreak": )") + value + "}}").c_str());
    EXPECT_EQ(config.revive.requiredWinStreak, streak) << value;
  }
  // A flat configuration is read as the PK object; an array gives defaults.
  EXPECT_FALSE(settings(R"({"countdownEnabled": false})").countdownEnabled);
  EXPECT_TRUE(settings("[1, 2]").countdownEnabled);
}

TEST(PkSettings, DelayRulesAreOnePerElementSortedByPercent) {
  const Json rules = Json::parse(R"([{"triggerPercent": 80, "delaySeconds": 10}, {"triggerPercent": 20}, 5])");
  const auto parsed = parse_pk_revive_delay_rules(&rules);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0], (RuntimePkReviveDelayRule{1, 1}));
  EXPECT_EQ(parsed[1], (RuntimePkReviveDelayRule{20, 1}));
  EXPECT_EQ(parsed[2], (RuntimePkReviveDelayRule{80, 10}));
}

TEST(PkSettings, SideGiftsKeepTheFirstOfEachId) {
  const Json gifts = Json::parse(
      R"([" rose ", {"giftId": "rose"}, {"giftId": 5}, {"giftId": "star", "giftName": "  ", "giftIcon": " i.png "}])");
  const auto parsed = parse_pk_side_gifts(&gifts);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].giftId, "rose");
  EXPECT_EQ(parsed[0].giftName, "rose");
  EXPECT_FALSE(parsed[0].giftIcon);
  EXPECT_EQ(parsed[1].giftName, "star");
  EXPECT_EQ(parsed[1].giftIcon, "i.png");
}

TEST(PkSettlement, TiesGoToTheAdvantage) {
  struct Row {
    std::int64_t defender, attacker;
    const char* advantage;
    const char* winner;
  };
  for (const Row& row : {Row{14, 12, "attacker", "defender"}, Row{14, 17, "defender", "attacker"},
                         Row{5, 5, "defender", "defender"}, Row{5, 5, "attacker", "attacker"},
                         Row{5, 5, "draw", "draw"}, Row{-3, -3, "draw", "draw"}}) {
    EXPECT_EQ(decide_pk_winner_of(row.defender, row.attacker, row.advantage), row.winner)
        << row.defender << ":" << row.attacker << " " << row.advantage;
  }
}

}  // namespace
}  // namespace zelto::engine
