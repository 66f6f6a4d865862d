#include "engine/scenario_harness.hpp"

#include "runtime_engine/mode_commands.hpp"
#include "runtime_engine/model/mode_settings.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zelto::engine::testing {
namespace {

using Json = nlohmann::json;

Status read_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(std::string("gift field `") + key + "` must be a text or null");
  out = it->get<std::string>();
  return {};
}

Json value_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

}  // namespace

Result<LiveGiftEvent> read_live_gift_event(const Json& value) {
  if (!value.is_object()) return fail("a gift must be an object");
  LiveGiftEvent gift;
  if (auto it = value.find("level"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("gift field `level` must be an integer");
    gift.level = it->get<std::int64_t>();
  }
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"userId", &gift.userId},       {"uniqueId", &gift.uniqueId},     {"nickname", &gift.nickname},
      {"displayName", &gift.displayName}, {"avatar", &gift.avatar},     {"messageId", &gift.messageId},
      {"giftName", &gift.giftName},   {"giftId", &gift.giftId},         {"giftIcon", &gift.giftIcon},
      {"groupId", &gift.groupId},     {"roomId", &gift.roomId},         {"logId", &gift.logId},
      {"msgId", &gift.msgId},         {"toMemberId", &gift.toMemberId}, {"toMemberNickname", &gift.toMemberNickname}};
  for (const auto& [key, field] : texts) {
    if (auto status = read_text(value, key, *field); !status.ok()) return status.failure();
  }
  gift.quantity = value_of(value, "quantity");
  gift.repeatEnd = value_of(value, "repeatEnd");
  gift.repeatCount = value_of(value, "repeatCount");
  gift.isCombo = value_of(value, "isCombo");
  gift.sendType = value_of(value, "sendType");
  gift.unitPrice = value_of(value, "unitPrice");
  gift.timestamp = value_of(value, "timestamp");
  gift.timestamp2 = value_of(value, "timestamp2");
  gift.timestamp3 = value_of(value, "timestamp3");
  return gift;
}

Result<Scenario> read_scenario(const Json& value) {
  if (!value.is_object() || !value.contains("steps") || !value["steps"].is_array()) {
    return fail("a scenario is an object with a \"steps\" list");
  }
  Scenario scenario;
  scenario.name = value.value("name", std::string("scenario"));
  const Json defaults = value.value("giftDefaults", Json::object());
  std::size_t index = 0;
  for (const auto& entry : value["steps"]) {
    const std::string where = "step " + std::to_string(index++) + ": ";
    if (!entry.is_object() || !entry.contains("at") || !entry["at"].is_number_integer() || !entry.contains("job") ||
        !entry["job"].is_string()) {
      return fail(where + "needs an integer \"at\" and a \"job\" text");
    }
    ScenarioStep step;
    step.at = entry["at"].get<std::int64_t>();
    step.job = entry["job"].get<std::string>();
    step.expect = value_of(entry, "expect");
    if (step.job != "gift") {
      step.input = value_of(entry, "payload");
    } else if (step.job == "gift") {
      step.input = defaults;
      const Json fields = value_of(entry, "gift");
      if (!fields.is_object()) return fail(where + "a gift step needs a \"gift\" object");
      for (const auto& [key, field] : fields.items()) step.input[key] = field;
    }
    scenario.steps.push_back(std::move(step));
  }
  return scenario;
}

Result<Scenario> load_scenario(const std::string& file) {
  std::ifstream in(std::filesystem::path(ZELTO_ENGINE_TEST_DIR) / "engine" / "scenarios" / file);
  if (!in) return fail("no scenario file " + file);
  std::ostringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return fail("scenario file " + file + " is not JSON");
  return read_scenario(value);
}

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
    std::optional<std::string> result;
    if (step.input.is_object() && step.input.contains("result")) result = step.input["result"].get<std::string>();
    return run_runtime_finish_revive_job(manager, now, result);
  }
  if (job == "set_pk_win_streak") return run_runtime_set_pk_win_streak_job(manager, now, step.input.get<std::int64_t>());
  if (job == "set_pk_round_adjustments") {
    std::vector<std::pair<std::string, std::int64_t>> pairs;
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
  return fail("unknown job " + job);
}

Json write_job_output(const RuntimeJobOutput& output) {
  Json written = Json::object();
  if (output.snapshot) {
    auto snapshot = write_runtime_snapshot(*output.snapshot);
    written["snapshot"] = snapshot.ok() ? *snapshot : Json(snapshot.error());
  } else {
    written["snapshot"] = nullptr;
  }
  written["events"] = Json(output.events);
  written["error"] = output.error ? Json(*output.error) : Json();
  written["success"] = output.success();
  return written;
}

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
    SCOPED_TRACE(scenario.name + ", step " + std::to_string(i) + " (" + step.job + " at " + std::to_string(step.at) +
                 ")");
    auto output = run_scenario_job(manager, step);
    if (!output.ok()) {
      ADD_FAILURE() << output.error();
      return outputs;
    }
    const Json written = write_job_output(*output);
    const Json& expect = step.expect;
    if (expect.is_object()) {
      if (auto it = expect.find("error"); it != expect.end()) {
        EXPECT_EQ(written["error"], *it);
        EXPECT_FALSE(output->success());
      } else {
        EXPECT_TRUE(output->success()) << written["error"];
      }
      if (auto it = expect.find("events"); it != expect.end()) {
        EXPECT_EQ(written["events"].dump(1), it->dump(1));
      }
      if (auto it = expect.find("eventTypes"); it != expect.end()) {
        Json types = Json::array();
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
