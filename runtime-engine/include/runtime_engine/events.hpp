#pragma once
// Runtime events: JSON objects with an "eventType" (keys always printed in
// byte order), the builders of the gift events and TARGET_REACHED, and the
// small builders of the round events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime_engine/combo.hpp"

namespace zelto::engine {

/// One event for the front end, widgets and uplink; always an object with
/// "eventType".
using RuntimeEvent = nlohmann::json;

/// How a gift event relates to the game.
struct GiftEventBinding {
  std::optional<std::int64_t> scoreOverride;  ///< "scoreDelta" of GIFT_RECEIVED when present
  std::optional<std::int64_t> roundNumber;
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
  std::optional<std::string> anchorAvatar;
  std::optional<std::string> giftCategory;
  std::optional<std::string> bindType;
  std::optional<std::string> roundId;
};

/// {"eventType": type}.
RuntimeEvent make_runtime_event(std::string_view eventType);

/// Sets `key` to the text when it is present (also when empty).
void insert_optional_event_text(RuntimeEvent& event, std::string_view key, const std::optional<std::string>& text);
/// Sets `key` to the text when it is non-empty.
void insert_optional_event_text_pair(RuntimeEvent& event, std::string_view key, std::string_view text);
/// Sets "anchorId" when the event is an object and an id is given.
RuntimeEvent insert_event_anchor_id(RuntimeEvent event, const std::optional<std::string>& anchorId);

/// GIFT_RECEIVED of one finished gift.
RuntimeEvent build_gift_received_event(const FinishedGift& finished, const GiftEventBinding& binding);
/// GIFT_SCORE_DELTA of the message that added `score` and `count`.
RuntimeEvent build_gift_score_delta_event(const TrackedGift& gift, std::int64_t score, std::int64_t count,
                                          const GiftEventBinding& binding);
/// TARGET_REACHED for an anchor ("<name> reached the target").
RuntimeEvent build_target_reached_event(std::string_view anchorId, std::string_view anchorName);

}  // namespace zelto::engine
