/*
 * Replays recorded JSON scenarios against the engine and checks the harness that does the
 * replaying. A scenario file is loaded into a step list and then run against a set of mode
 * builders: the small test mode for the combo and round cases, the default builders for the PK
 * ones. The last two tests feed the harness inline JSON to pin its comparison rules and its error
 * texts.
 */
#include "engine/scenario_harness.hpp"

#include <gtest/gtest.h>

#include "engine/test_mode.hpp"

namespace zelto::engine::testing {
namespace {

// The ASSERT leaves only this helper, so a test must not rely on a loaded scenario after calling
// it.
void replay(const char* file) {
  auto scenario = load_scenario(file);
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  run_scenario(*scenario, test_mode_builders());
}

TEST(Scenarios, ComboWalkThroughInARunningRound) { replay("combo_running_round.json"); }
TEST(Scenarios, ComboOutsideARoundClosesAfterTheTimeout) { replay("combo_outside_round.json"); }
TEST(Scenarios, RoundLifecycleWithItsClock) { replay("round_lifecycle.json"); }

void replay_with_modes(const char* file) {
  auto scenario = load_scenario(file);
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  run_scenario(*scenario, default_mode_builders());
}

TEST(PkScenarios, SessionOfSideGiftsTiesRebookingRotationAndRevive) { replay_with_modes("pk_session.json"); }
TEST(PkScenarios, ManualAssignmentScopesRecordsAndTheTwoAnchorSwap) { replay_with_modes("pk_assignment.json"); }

TEST(Scenarios, MultiPkSessionFromSeatingToCorrections) { replay_with_modes("multi_pk_session.json"); }

// An empty string means a match; otherwise the text gives the path from the root `$`. Objects may
// hold extra keys, even inside an array, but array lengths must agree, and an expected null is not
// met by a missing key.
TEST(ScenarioHarness, FragmentsMatchNamedKeysOnlyAndArraysWhole) {
  const auto actual = nlohmann::json::parse(R"({"a": 1, "b": {"c": [1, {"d": 2, "e": 3}]}})");
  EXPECT_EQ(fragment_mismatch(nlohmann::json::parse(R"({"b": {"c": [1, {"d": 2}]}})"), actual), "");
  EXPECT_EQ(fragment_mismatch(nlohmann::json::parse(R"({"b": {"c": [1]}})"), actual),
            R"($.b.c: expected [1], got [1,{"d":2,"e":3}])");
  EXPECT_EQ(fragment_mismatch(nlohmann::json::parse(R"({"x": null})"), actual), "$.x: missing, expected null");
  EXPECT_EQ(fragment_mismatch(nlohmann::json::parse(R"({"a": 2})"), actual), "$.a: expected 2, got 1");
}

// Steps are counted from zero, and the check for the job's own object names the job.
TEST(ScenarioHarness, MalformedScenariosNameTheirStep) {
  EXPECT_EQ(read_scenario(nlohmann::json::parse(R"({"steps": [{"job": "tick"}]})")).error(),
            "step 0: needs an integer \"at\" and a \"job\" text");
  EXPECT_EQ(read_scenario(nlohmann::json::parse(R"({"steps": [{"at": 1, "job": "gift"}]})")).error(),
            "step 0: a gift step needs a \"gift\" object");
  EXPECT_EQ(read_scenario(nlohmann::json::array()).error(), "a scenario is an object with a \"steps\" list");
}

}  // namespace
}  // namespace zelto::engine::testing
