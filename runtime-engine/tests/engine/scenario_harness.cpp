/*
 * Replays a scenario on one manager and compares each answer with what the step expects.
 * run_scenario passes each step to run_scenario_job, turns the output into JSON with
 * write_job_output and checks parts of it with fragment_mismatch. The steps share the manager, so
 * each builds on the state left by those before it. Two kinds of failure are kept apart: a failed
 * Result means that the step could not be carried out and stops the replay, while an error inside
 * an output is an answer that a scenario may expect.
 */
#include "engine/scenario_harness.hpp"

#include "runtime_engine/mode_commands.hpp"
#include "runtime_engine/model/mode_settings.hpp"

#include <gtest/gtest.h>

namespace zelto::engine::testing {

using Json = nlohmann::json;

// Settings, preset context and gifts pass through readers whose failure is returned before the job
// runs. Other payload values are taken with get, which throws when the JSON type is wrong.
Result<RuntimeJobOutput> run_scenario_job(RuntimeManager& manager, const ScenarioStep& step) {
  const auto now = step.at;
  const auto& job = step.job;
  if (job == "configure") return run_runtime_configure_job(manager, now, step.input);
  if (job == "dispose") return run_runtime_dispose_job(manager, now);
  if (job == "get_snapshot") return run_runtime_get_snapshot_job(manager, now);
  if (job == "start") return run_runtime_start_job(manager, now);
  if (job == "pause") return run_runtime_pause_job(manager, now);
  if (job == "end") return run_runtime_end_job(manager, now);
  if (job == "prepare") return run_runtime_prepare_job(manager, now);
  if (job == "next_round") return run_runtime_next_round_job(manager, now);
  if (job == "tick") return run_runtime_tick_job(manager, now);
  if (job == "noop") return noop_runtime_job(manager, now);
  if (job == "update_mode_settings") {
    auto settings = read_runtime_mode_settings(step.input);
    if (!settings.ok()) return settings.failure();
    return run_runtime_update_mode_settings_job(manager, now, *settings);
  }
  if (job == "assign_gift") return run_runtime_assign_gift_job(manager, now, step.input);
  if (job == "prepare_revive") return run_runtime_prepare_revive_job(manager, now, step.input);
  if (job == "ready_revive") return run_runtime_ready_revive_job(manager, now);
  if (job == "start_revive") return run_runtime_start_revive_job(manager, now);
  if (job == "pause_revive") return run_runtime_pause_revive_job(manager, now);
  if (job == "resume_revive") return run_runtime_resume_revive_job(manager, now);
  if (job == "cancel_revive") return run_runtime_cancel_revive_job(manager, now);
  if (job == "finish_revive") {
    // Stays empty when the payload is missing or has no "result", so the job can tell no result
    // from a given one.
    std::optional<std::string> result;
    if (step.input.is_object() && step.input.contains("result")) result = step.input["result"].get<std::string>();
    return run_runtime_finish_revive_job(manager, now, result);
  }
  if (job == "set_pk_win_streak") return run_runtime_set_pk_win_streak_job(manager, now, step.input.get<std::int64_t>());
  if (job == "set_pk_round_adjustments") {
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    // The adjustments are a JSON object here, whose keys are unique and sorted, so the pairs
    // arrive in order of id and not in the order of the file.
    for (const auto& [id, value] : step.input["adjustments"].items()) pairs.emplace_back(id, value.get<std::int64_t>());
    return run_runtime_set_pk_round_adjustments_job(manager, now, step.input["roundNumber"].get<std::int64_t>(), pairs);
  }
  if (job == "refresh_preset_context") {
    auto payload = read_refresh_preset_context_payload(step.input);
    if (!payload.ok()) return payload.failure();
    return run_runtime_refresh_preset_context_job(manager, now, std::move(*payload));
  }
  if (job == "set_multi_pk_round_adjustments") {
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    // Here the adjustments are a list of [id, value] pairs, which keeps the order of the file and
    // can repeat an id. Without the member the list is empty, and a missing roundNumber becomes 0.
    for (const auto& pair : step.input.value("adjustments", Json::array())) {
      pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::int64_t>());
    }
    return run_runtime_set_multi_pk_round_adjustments_job(manager, now, step.input.value("roundNumber", 0), pairs);
  }
  if (job == "gift") {
    auto gift = read_live_gift_event(step.input);
    if (!gift.ok()) return gift.failure();
    return run_gift_event_job(manager, now, *gift);
  }
  // A misspelled job name fails the scenario instead of being skipped.
  return fail("unknown job " + job);
}

Json write_job_output(const RuntimeJobOutput& output) {
  Json written = Json::object();
  if (output.snapshot) {
    auto snapshot = write_runtime_snapshot(*output.snapshot);
    // A snapshot that cannot be written is replaced by its error text, so the reason shows up in
    // the mismatch.
    written["snapshot"] = snapshot.ok() ? *snapshot : Json(snapshot.error());
  } else {
    written["snapshot"] = nullptr;
  }
  written["events"] = Json(output.events);
  written["error"] = output.error ? Json(*output.error) : Json();
  written["success"] = output.success();
  return written;
}

// Walks both values together and stops at the first difference. With path "snapshot", expected
// {"a": [1, 2]} against {"a": [1, 3], "b": 0} answers "snapshot.a[1]: expected 2, got 3"; the
// extra "b" is ignored.
std::string fragment_mismatch(const Json& expected, const Json& actual, const std::string& path) {
  if (expected.is_object()) {
    if (!actual.is_object()) return path + ": expected an object, got " + actual.dump();
    for (const auto& [key, value] : expected.items()) {
      auto it = actual.find(key);
      if (it == actual.end()) return path + "." + key + ": missing, expected " + value.dump();
      if (auto where = fragment_mismatch(value, *it, path + "." + key); !where.empty()) return where;
    }
    return {};
  }
  if (expected.is_array()) {
    // Unlike objects, arrays must agree in length, so an expected [] matches only an empty array.
    if (!actual.is_array() || actual.size() != expected.size()) {
      return path + ": expected " + expected.dump() + ", got " + actual.dump();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (auto where = fragment_mismatch(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
          !where.empty()) {
        return where;
      }
    }
    return {};
  }
  if (expected != actual) return path + ": expected " + expected.dump() + ", got " + actual.dump();
  return {};
}

std::vector<RuntimeJobOutput> run_scenario(const Scenario& scenario, const ModeBuilders& builders) {
  RuntimeManager manager(builders);
  std::vector<RuntimeJobOutput> outputs;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const auto& step = scenario.steps[i];
    // Attaches the step to each failure reported in this pass of the loop.
    SCOPED_TRACE(scenario.name + ", step " + std::to_string(i) + " (" + step.job + " at " + std::to_string(step.at) +
                 ")");
    auto output = run_scenario_job(manager, step);
    if (!output.ok()) {
      ADD_FAILURE() << output.error();
      // Later steps would run on a state the scenario did not intend, so the list returned is
      // shorter than the steps.
      return outputs;
    }
    const Json written = write_job_output(*output);
    const Json& expect = step.expect;
    // A step without expectations is not checked at all, not even for success.
    if (expect.is_object()) {
      // Naming "error" at all, even as null, demands an unsuccessful answer.
      if (auto it = expect.find("error"); it != expect.end()) {
        EXPECT_EQ(written["error"], *it);
        EXPECT_FALSE(output->success());
      } else {
        EXPECT_TRUE(output->success()) << written["error"];
      }
      if (auto it = expect.find("events"); it != expect.end()) {
        // Comparing indented text lets the test report show differing lines. It is also stricter
        // than comparing values, since 1 and 1.0 are written differently.
        EXPECT_EQ(written["events"].dump(1), it->dump(1));
      }
      if (auto it = expect.find("eventTypes"); it != expect.end()) {
        Json types = Json::array();
        // An event without a type adds "", which keeps the two lists aligned.
        for (const auto& event : output->events) types.push_back(event.value("eventType", ""));
        EXPECT_EQ(types, *it);
      }
      if (auto it = expect.find("eventsMatch"); it != expect.end()) {
        EXPECT_EQ(fragment_mismatch(*it, written["events"], "events"), "");
      }
      if (auto it = expect.find("snapshot"); it != expect.end()) {
        if (it->is_null()) {
          EXPECT_TRUE(written["snapshot"].is_null()) << "expected no snapshot";
        } else {
          EXPECT_EQ(fragment_mismatch(*it, written["snapshot"], "snapshot"), "");
        }
      }
    }
    outputs.push_back(std::move(*output));
  }
  return outputs;
}

}  // namespace zelto::engine::testing
