/*
 * Turns scenario JSON into the structures that the replay works on. load_scenario reads and parses
 * a file, and read_scenario checks the frame of each step and merges the gift defaults into gift
 * steps. read_live_gift_event is applied only when the replay reaches a gift, so a wrongly typed
 * gift field is reported then and not on loading.
 */
#include "engine/scenario_harness.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

// The reading of scenario files, apart from their replay so that the two
// halves of the harness compile side by side.

namespace zelto::engine::testing {
namespace {

using Json = nlohmann::json;

// An absent or null member leaves out as it was and counts as success; only another JSON type is a
// failure.
Status read_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(std::string("gift field `") + key + "` must be a text or null");
  out = it->get<std::string>();
  return {};
}

// Makes a missing member and an explicit null look the same to the caller.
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
  // Pairs each JSON key with the field it fills, so all texts share one type check and its
  // message.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"userId", &gift.userId},       {"uniqueId", &gift.uniqueId},     {"nickname", &gift.nickname},
      {"displayName", &gift.displayName}, {"avatar", &gift.avatar},     {"messageId", &gift.messageId},
      {"giftName", &gift.giftName},   {"giftId", &gift.giftId},         {"giftIcon", &gift.giftIcon},
      {"groupId", &gift.groupId},     {"roomId", &gift.roomId},         {"logId", &gift.logId},
      {"msgId", &gift.msgId},         {"toMemberId", &gift.toMemberId}, {"toMemberNickname", &gift.toMemberNickname}};
  for (const auto& [key, field] : texts) {
    if (auto status = read_text(value, key, *field); !status.ok()) return status.failure();
  }
  // These fields stay raw JSON and are not checked, so a scenario can feed the engine values of
  // any type.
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
    // Counts from 0, like the step number in the replay's failure trace.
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
      // Each gift step starts from its own copy of the defaults, and its own fields win: a default
      // unitPrice of 10 with 5 in the step gives 5. A null in the step also replaces the default,
      // which unsets a text field.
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
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value and can
  // be reported with the file name.
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return fail("scenario file " + file + " is not JSON");
  return read_scenario(value);
}

}  // namespace zelto::engine::testing
