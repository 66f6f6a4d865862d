#pragma once
// The PK revive records: delay rules and fired triggers, the captured revive
// settings and the records of finished revives, with their JSON writers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/gift_detail.hpp"

namespace zelto::engine {

/// One countdown extension of a revive; both fields required when read.
struct RuntimePkReviveDelayRule {
  std::int64_t triggerPercent = 0;
  std::int64_t delaySeconds = 0;
  bool operator==(const RuntimePkReviveDelayRule&) const = default;
};

/// A delay rule that has fired.
struct RuntimePkReviveDelayTrigger {
  std::int64_t triggerPercent = 0;
  std::int64_t delaySeconds = 0;
  std::int64_t triggeredAt = 0;
  std::int64_t score = 0;
  bool operator==(const RuntimePkReviveDelayTrigger&) const = default;
};

/// The revive settings captured when a revive was set up.
struct RuntimePkReviveConfig {
  bool enabled = false;
  std::int64_t requiredWinStreak = 0;
  std::int64_t countdownSeconds = 0;
  std::vector<RuntimePkReviveDelayRule> delayRules;
  bool operator==(const RuntimePkReviveConfig&) const = default;
};

/// A revive's round id in three states: unset (outer absent: key left out),
/// set to no id (inner absent: null) and set to an id (text).
using PkReviveRoundId = std::optional<std::optional<std::string>>;

/// One finished revive.
struct RuntimePkReviveRecord {
  std::string id;
  PkReviveRoundId roundId;
  std::int64_t roundNumber = 0;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::optional<std::string> anchorId;
  std::string anchorName;
  std::int64_t targetScore = 0;
  std::int64_t score = 0;
  RuntimePkReviveConfig configSnapshot;
  std::vector<RuntimePkReviveDelayTrigger> delayTriggers;
  std::string result;
  bool operator==(const RuntimePkReviveRecord&) const = default;
};

/// Reads one delay rule (object or 2-element array).
Result<RuntimePkReviveDelayRule> read_pk_revive_delay_rule(const nlohmann::json& value);

/// {"triggerPercent", "delaySeconds"}.
nlohmann::json write_pk_revive_delay_rule(const RuntimePkReviveDelayRule& rule);
/// The rules as a list of rule objects, same order and length.
nlohmann::json write_pk_revive_delay_rules(const std::vector<RuntimePkReviveDelayRule>& rules);
/// The fired triggers as a list of trigger objects.
nlohmann::json write_pk_revive_delay_triggers(
    const std::vector<RuntimePkReviveDelayTrigger>& triggers);
/// {"enabled", "requiredWinStreak", "countdownSeconds", "delayRules"}.
nlohmann::json write_pk_revive_config(const RuntimePkReviveConfig& config);

// Member writers of the revive state object: each adds one key to `object`.
// The caller decides beforehand whether an absent value is left out.

/// "userContributions": the contribution list.
void write_pk_revive_contributions_value(nlohmann::json& object,
                                         const std::vector<RuntimeUserContribution>& list);
/// "records": the finished revives.
void write_pk_revive_records_value(nlohmann::json& object,
                                   const std::vector<RuntimePkReviveRecord>& records);
/// "configSnapshot": the captured settings.
void write_pk_revive_config_value(nlohmann::json& object, const RuntimePkReviveConfig& config);
/// "delayTriggers": the fired triggers.
void write_pk_revive_delay_triggers_value(nlohmann::json& object,
                                          const std::vector<RuntimePkReviveDelayTrigger>& triggers);
/// "roundId" for a set round id: null for no id, else the text.
void write_round_id_value(nlohmann::json& object, const std::optional<std::string>& roundId);
/// "giftDetails": the gift list.
void write_gift_details_value(nlohmann::json& object, const std::vector<RuntimeGiftDetail>& list);

}  // namespace zelto::engine
