#pragma once
// The whole runtime snapshot: the engine's published state after every
// runtime job, with its shared keys and the parts of the configured mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/game_mode.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/snapshot.hpp"
#include "runtime_engine/model/snapshot_free_solo.hpp"
#include "runtime_engine/model/snapshot_multi_pk.hpp"
#include "runtime_engine/model/snapshot_pk.hpp"
#include "runtime_engine/model/snapshot_sticker.hpp"

namespace zelto::engine {

/// The engine's published state.
struct RuntimeSnapshot {
  std::optional<std::string> roomId;        // null when unset
  std::optional<std::string> roomTiktokId;  // null when unset
  std::optional<std::string> sessionId;     // null when unset
  std::optional<std::string> configId;      // null when unset
  /// Not given (key left out), given as empty (null) or given (text).
  std::optional<std::optional<std::string>> widgetToken;
  std::string title;
  GameMode mode = GameMode::free;
  RuntimeSnapshotStatus status = RuntimeSnapshotStatus::idle;
  std::optional<RuntimeRoundStatus> roundStatus;  // left out when absent
  std::optional<bool> roundPrepared;              // left out when absent
  std::int64_t currentRound = 0;
  std::int64_t totalDiamonds = 0;
  std::optional<std::int64_t> countdown;      // null when unset
  double progress = 0.0;                      // null when not finite
  std::optional<std::string> activeAnchorId;  // null when unset
  std::vector<RuntimeAnchorSnapshot> anchors;
  std::vector<RuntimeLeaderboardEntry> leaderboard;
  RuntimeRoundRoster roundRoster;
  RuntimeClockSnapshot roundClock;
  nlohmann::json config;
  std::optional<std::vector<RuntimeUserContribution>> userRanking;  // left out when absent
  std::optional<FreeModeSnapshot> free;
  std::optional<SoloModeSnapshot> solo;
  std::optional<PkModeSnapshot> pk;
  std::optional<MultiPkModeSnapshot> multiPk;
  std::optional<StickerModeSnapshot> sticker;
};

/// A round is under way: running, or paused with its clock held.
inline bool running_or_paused(const RuntimeSnapshot& snapshot) {
  return snapshot.roundStatus == RuntimeRoundStatus::running || snapshot.roundStatus == RuntimeRoundStatus::paused;
}

/// Writes the snapshot as one JSON object (keys byte-sorted, absent mode parts
/// left out), with all lists or trimmed (see `SnapshotLists`). Fails only when
/// the JSON layer fails; nothing partial is given.
Result<nlohmann::json> write_runtime_snapshot(const RuntimeSnapshot& snapshot,
                                              SnapshotLists lists = SnapshotLists::full);

}  // namespace zelto::engine
