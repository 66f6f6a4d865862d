/*
 * Reads and writes the revive rules, triggers, configuration and records of a PK round. One group
 * of functions returns a JSON value on its own; the `_value` group stores a list or record under a
 * fixed key of an object the caller is building. The two contribution and gift lists go through
 * `detail::cached_record_list`, the others straight through `json::write`.
 */
#include "runtime_engine/model/pk_records.hpp"

#include "snapshot_writing.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

Result<RuntimePkReviveDelayRule> read_pk_revive_delay_rule(const nlohmann::json& value) {
  return json::read<RuntimePkReviveDelayRule>(value);
}

nlohmann::json write_pk_revive_delay_rule(const RuntimePkReviveDelayRule& rule) {
  return json::write(rule);
}

nlohmann::json write_pk_revive_delay_rules(const std::vector<RuntimePkReviveDelayRule>& rules) {
  return json::write(rules);
}

nlohmann::json write_pk_revive_delay_triggers(
    const std::vector<RuntimePkReviveDelayTrigger>& triggers) {
  return json::write(triggers);
}

nlohmann::json write_pk_revive_config(const RuntimePkReviveConfig& config) {
  return json::write(config);
}

// The target must be an object or null: `operator[]` turns null into an object and throws on other
// types. A value already under the key is replaced. The same holds for the other `_value` writers
// below.
void write_pk_revive_contributions_value(nlohmann::json& object,
                                         const std::vector<RuntimeUserContribution>& list) {
  object["userContributions"] = detail::cached_record_list(list);
}

void write_pk_revive_records_value(nlohmann::json& object,
                                   const std::vector<RuntimePkReviveRecord>& records) {
  object["records"] = json::write(records);
}

// The key matches `configSnapshot` in the table of `RuntimePkReviveRecord`, so a rename has to be
// made in both places.
void write_pk_revive_config_value(nlohmann::json& object, const RuntimePkReviveConfig& config) {
  object["configSnapshot"] = json::write(config);
}

void write_pk_revive_delay_triggers_value(nlohmann::json& object,
                                          const std::vector<RuntimePkReviveDelayTrigger>& triggers) {
  object["delayTriggers"] = json::write(triggers);
}

void write_round_id_value(nlohmann::json& object, const std::optional<std::string>& roundId) {
  object["roundId"] = json::write(roundId);
}

void write_gift_details_value(nlohmann::json& object, const std::vector<RuntimeGiftDetail>& list) {
  object["giftDetails"] = detail::cached_record_list(list);
}

}  // namespace zelto::engine
