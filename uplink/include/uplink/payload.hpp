#pragma once
// The copies of the runtime snapshot and events that leave the process: the
// heavy per-gift and per-user lists cut, and the twelve-value state summary
// of the uplink's diagnostics. None of them changes its input.

#include <nlohmann/json.hpp>

namespace zelto::uplink {

/// The snapshot without the mode parts' gift-detail, contribution and round
/// lists; supporter lists cut to 3. A non-object comes back as it is.
nlohmann::json strip_snapshot_detail_lists(const nlohmann::json& snapshot);

/// The event with "giftDetails" and "userContributions" removed from its
/// "revive" object.
nlohmann::json strip_event_detail_lists(const nlohmann::json& event);

/// Twelve keys ("activeAnchorId", "configId", "countdown", "currentRound",
/// "currentRoundScore" from "free", "mode", "roomId",
/// "roundClockRemainingSeconds", "roundClockSyncedAt", "roundStatus",
/// "sessionId", "status"), null where the snapshot has no value.
nlohmann::json shape_uplink_state_payload(const nlohmann::json& snapshot);

/// The part of a snapshot that queuing an event reads, for its message and
/// its diagnostics: "activeAnchorId", "configId", "countdown",
/// "currentRound", "mode", "roomId", "roundStatus", "sessionId" and
/// "status", "roundClock" with only "remainingSeconds" and "syncedAt", and
/// "free" with only "currentRoundScore", each where the snapshot has it.
/// An event queued with it is sent and logged exactly as with the snapshot.
nlohmann::json uplink_event_context(const nlohmann::json& snapshot);

}  // namespace zelto::uplink
