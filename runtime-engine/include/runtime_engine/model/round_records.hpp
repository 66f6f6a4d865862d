#pragma once
// Settled-round records of the PK and multi-PK modes, the multi-PK gift with
// its position binding, their readers (used when the user interface sends a
// round record back) and their writers into the snapshot.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/gift_detail.hpp"

namespace zelto::engine {

/// A gift detail with its multi-PK position binding. On the JSON side one flat
/// object: the 30 gift keys beside "bindType", "position", "anchorId" and
/// "anchorName"; object form only.
struct RuntimeMultiPkGiftDetail {
  RuntimeGiftDetail detail;
  std::string bindType;
  std::optional<std::int64_t> position;    // written as null when absent
  std::optional<std::string> anchorId;     // written as null when absent
  std::optional<std::string> anchorName;   // left out when absent
  bool operator==(const RuntimeMultiPkGiftDetail&) const = default;
};

/// One position of a settled multi-PK round.
struct RuntimeMultiPkRoundPositionRecord {
  std::int64_t position = 0;
  std::optional<std::string> anchorId;  // written as null when absent
  std::string label;
  std::string color;
  std::int64_t score = 0;
  std::vector<RuntimeMultiPkGiftDetail> giftDetails;
  bool operator==(const RuntimeMultiPkRoundPositionRecord&) const = default;
};

/// One settled multi-PK round (11 fields).
struct RuntimeMultiPkRoundRecord {
  std::string id;
  std::int64_t roundNumber = 0;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::int64_t participantCount = 0;
  std::optional<std::string> winnerAnchorId;  // written as null when absent
  std::vector<std::string> winnerAnchorIds;   // missing: empty
  std::int64_t winnerCount = 1;               // missing: 1
  std::vector<RuntimeMultiPkRoundPositionRecord> positions;
  std::vector<RuntimeMultiPkGiftDetail> unassignedGiftDetails;
  std::vector<RuntimeUserContribution> contributions;
  bool operator==(const RuntimeMultiPkRoundRecord&) const = default;
};

/// One settled PK round (18 fields; the array form needs all of them).
struct RuntimePkRoundRecord {
  std::string id;
  std::int64_t roundNumber = 0;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::int64_t participantCount = 0;
  std::optional<std::string> defenderAnchorId;  // written as null when absent
  std::string defenderAnchorName;
  std::optional<std::string> attackerAnchorId;  // written as null when absent
  std::string attackerAnchorName;
  std::int64_t defenderScore = 0;
  std::int64_t attackerScore = 0;
  std::string winner;
  std::vector<RuntimeGiftDetail> defenderGiftDetails;
  std::vector<RuntimeGiftDetail> attackerGiftDetails;
  std::vector<RuntimeGiftDetail> unassignedGiftDetails;
  std::vector<RuntimeUserContribution> contributions;
  std::optional<std::string> scoringMethod;             // left out when absent
  std::optional<std::int64_t> defenderWinStreakAtStart;  // left out when absent
  bool operator==(const RuntimePkRoundRecord&) const = default;
};

/// The `RuntimeMultiPkRoundRecord` fields by declaration index.
enum class MultiPkRoundRecordField : std::uint8_t {
  id, roundNumber, startedAt, endedAt, participantCount, winnerAnchorId, winnerAnchorIds,
  winnerCount, positions, unassignedGiftDetails, contributions, ignore
};

/// The `RuntimePkRoundRecord` fields by declaration index.
enum class PkRoundRecordField : std::uint8_t {
  id, roundNumber, startedAt, endedAt, participantCount, defenderAnchorId, defenderAnchorName,
  attackerAnchorId, attackerAnchorName, defenderScore, attackerScore, winner,
  defenderGiftDetails, attackerGiftDetails, unassignedGiftDetails, contributions, scoringMethod,
  defenderWinStreakAtStart, ignore
};

/// Maps a key (exact, whole) to its multi-PK round record field.
MultiPkRoundRecordField match_multi_pk_round_record_field(std::string_view key);
/// Maps a key (exact, whole) to its PK round record field.
PkRoundRecordField match_runtime_record_field(std::string_view key);

/// Reads one multi-PK gift from a JSON object: the binding keys first (their
/// value errors, then a missing "bindType"), then the gift keys with the
/// `RuntimeGiftDetail` rules.
Result<RuntimeMultiPkGiftDetail> read_runtime_multi_pk_gift_detail(
    const nlohmann::json::object_t& object);
/// Reads a list of multi-PK gifts: object elements only.
Result<std::vector<RuntimeMultiPkGiftDetail>> read_bound_gift_list(const nlohmann::json& value);
/// Reads a list of position records (object or 6-element array each).
Result<std::vector<RuntimeMultiPkRoundPositionRecord>> read_position_record_list(
    const nlohmann::json& value);
/// Reads a list of texts.
Result<std::vector<std::string>> read_text_list(const nlohmann::json& value);
/// A raw value kept unread: missing (nullptr) and null give absent, anything
/// else the value unchanged.
std::optional<nlohmann::json> read_optional_runtime_record_value(const nlohmann::json* value);

/// Reads a multi-PK round record (object, or array of up to 11 elements).
Result<RuntimeMultiPkRoundRecord> read_runtime_multi_pk_round_record(const nlohmann::json& value);
/// Reads a PK round record (object, or array of exactly 18 elements).
Result<RuntimePkRoundRecord> read_runtime_pk_round_record(const nlohmann::json& value);

/// Adds the multi-PK gift list under `key`: one flat object per gift.
void write_multi_pk_gift_details_field(nlohmann::json& object, std::string_view key,
                                       const std::vector<RuntimeMultiPkGiftDetail>& list);
/// The same for a running list.
void write_multi_pk_gift_deque_field(nlohmann::json& object, std::string_view key,
                                       const std::deque<RuntimeMultiPkGiftDetail>& list);
/// Adds "roundRecords" with the PK round records.
void write_pk_round_records_field(nlohmann::json& object,
                                  const IndirectDeque<RuntimePkRoundRecord>& records);
/// Adds "roundRecords" with the multi-PK round records.
void write_multi_pk_round_records_field(nlohmann::json& object,
                                        const IndirectDeque<RuntimeMultiPkRoundRecord>& records);

}  // namespace zelto::engine

