#pragma once
// The runtime commands' argument readers: what each command takes from its
// payload before it posts its job. None of them fails; what cannot be used
// becomes an absent value, an empty text or an empty list.

#include "runtime/runtime_service.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::app {

/// "accessToken", "serverBaseUrl", "deviceId", "deviceName" of a configure
/// payload: each present only when the payload is an object and the member
/// is a string (taken unchanged, empty included).
RuntimeServiceMessage::Configure read_configure_credentials(const nlohmann::json& payload);

/// The payload's "anchorId" when it is an object member of type string,
/// else the empty text.
std::string read_select_anchor_id(const nlohmann::json& payload);

/// The one-shot round target of the free mode.
struct FreeRoundTarget {
  bool enabled = true;
  std::int64_t score = 0;
  bool operator==(const FreeRoundTarget&) const = default;
};
/// None unless the payload is an object; "enabled" a boolean (else true),
/// "score" a signed 64-bit integer (else 0).
std::optional<FreeRoundTarget> read_free_round_target(const nlohmann::json& payload);

/// (name, count) for each member whose value is a signed 64-bit integer, in
/// key order; anything that is not an object gives an empty list.
std::vector<std::pair<std::string, std::int64_t>> collect_score_baseline_votes(const nlohmann::json& payload);

/// The round-adjustment commands' argument.
struct RoundAdjustmentsUpdate {
  std::int64_t roundNumber = -1;
  std::vector<std::pair<std::string, std::int64_t>> adjustments;
  bool operator==(const RoundAdjustmentsUpdate&) const = default;
};
/// "roundNumber" (a signed 64-bit integer, else -1) and the integer members
/// of "adjustments" in key order.
RoundAdjustmentsUpdate read_round_adjustments_update(const nlohmann::json& payload);

/// The "result" text of a non-empty object payload; none otherwise.
std::optional<std::string> read_finish_revive_result(const nlohmann::json* payload);

/// "state not managed for field `<key>` on command `<command>`".
std::string state_not_managed_text(std::string_view key, std::string_view command);

}  // namespace zelto::app
