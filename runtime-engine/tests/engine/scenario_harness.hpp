#pragma once
// Replays a script of runtime jobs at fixed times against a fresh manager and
// checks each job's answer against expectations written as JSON.
//
/// A scenario is data (usually a file under tests/engine/scenarios/):
///
///   {
///     "name": "combo in a running round",
///     "giftDefaults": {"userId": "u1", "giftId": "5655", "unitPrice": 10},
///     "steps": [
///       {"at": 1000, "job": "configure", "payload": {...}},
///       {"at": 2000, "job": "start", "expect": {"eventTypes": ["ROUND_START"]}},
///       {"at": 3000, "job": "gift", "gift": {"msgId": "m1", "repeatCount": 1},
///        "expect": {"events": [{...}], "snapshot": {"roundStatus": "running"}}}
///     ]
///   }
///
/// Jobs: "configure" (with "payload"), "dispose", "get_snapshot", "start",
/// "pause", "end", "prepare", "next_round", "tick", "gift" (with "gift", the
/// fields of a LiveGiftEvent merged over "giftDefaults"), "noop", and the
/// mode commands with their "payload": "update_mode_settings" (the settings
/// record), "assign_gift", "prepare_revive", "finish_revive" ({"result"}),
/// "set_pk_win_streak" (the value), "set_pk_round_adjustments"
/// ({"roundNumber", "adjustments": {anchor id: value}}), "refresh_preset_context",
/// "set_multi_pk_round_adjustments" ({"roundNumber": n, "adjustments": [[anchor id,
/// value], …]}); "ready_revive", "start_revive",
/// "pause_revive", "resume_revive", "cancel_revive" take none.
/// Expectations, each optional:
///   "events"      the exact list of events;
///   "eventTypes"  the list of their "eventType" texts;
///   "eventsMatch" one fragment per event (see "snapshot");
///   "snapshot"    a fragment of the written snapshot: every key it names must
///                 match (objects recursively, arrays element by element), or
///                 null when the job must answer no snapshot;
///   "error"       the error text (success false); without it success is
///                 expected.
/// Any other member of a step (such as "comment") is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "runtime_engine/manager.hpp"

namespace zelto::engine::testing {

/// One job of a scenario and what its answer must show.
struct ScenarioStep {
  std::int64_t at = 0;
  std::string job;
  nlohmann::json input;   ///< the configure payload or the gift fields
  nlohmann::json expect;  ///< the expectations object (may be null)
};

struct Scenario {
  std::string name;
  std::vector<ScenarioStep> steps;
};

/// Reads a scenario from its JSON form; the error names the step.
Result<Scenario> read_scenario(const nlohmann::json& value);
/// Reads tests/engine/scenarios/<file>.
Result<Scenario> load_scenario(const std::string& file);

/// A live gift from the JSON form of its fields.
Result<LiveGiftEvent> read_live_gift_event(const nlohmann::json& value);

/// Runs one step's job on the manager.
Result<RuntimeJobOutput> run_scenario_job(RuntimeManager& manager, const ScenarioStep& step);

/// The written form of an output: {"snapshot": …|null, "events": […],
/// "error": …, "success": …}.
nlohmann::json write_job_output(const RuntimeJobOutput& output);

/// Empty when `actual` holds the fragment `expected`; else where it differs.
std::string fragment_mismatch(const nlohmann::json& expected, const nlohmann::json& actual,
                              const std::string& path = "$");

/// Replays the scenario on a new manager built with `builders`, reporting
/// every unmet expectation as a test failure; answers the manager's outputs.
std::vector<RuntimeJobOutput> run_scenario(const Scenario& scenario, const ModeBuilders& builders);

}  // namespace zelto::engine::testing
