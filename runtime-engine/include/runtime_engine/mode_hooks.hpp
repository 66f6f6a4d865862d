#pragma once
// The operations a game mode offers beyond the round commands of
// `RuntimeModeState`: live votes, anchor selection, the mode-settings update,
// the preset context refresh and the manual gift assignment. A mode state
// implements the ones it supports; the jobs find them by interface, so a mode
// without one answers as a mode the command does not apply to.

#include <cstdint>
#include <optional>

#include "runtime_engine/mode.hpp"
#include "runtime_engine/model/assignment_payloads.hpp"
#include "runtime_engine/model/mode_settings.hpp"
#include "runtime_engine/model/session_payloads.hpp"

namespace zelto::engine {

struct LiveLikeEvent;
struct LiveCommentEvent;

/// A mode that counts likes and keyword comments as interaction votes.
class LiveVoteReceiver {
 public:
  virtual ~LiveVoteReceiver() = default;
  /// The step when the like counted for something; absent otherwise.
  virtual std::optional<RuntimeStep> apply_like(const LiveLikeEvent& like, std::int64_t now) = 0;
  /// The step when the comment counted for something; absent otherwise.
  virtual std::optional<RuntimeStep> apply_comment(const LiveCommentEvent& comment, std::int64_t now) = 0;
};

/// A mode in which the host selects the anchor who plays next.
class AnchorSelection {
 public:
  virtual ~AnchorSelection() = default;
  /// The step when the selection applied; absent when it changed nothing.
  virtual std::optional<RuntimeStep> select_anchor(const std::string& anchorId, std::int64_t now) = 0;
};

/// A mode that takes the session's live selections.
class ModeSettingsUpdate {
 public:
  virtual ~ModeSettingsUpdate() = default;
  /// Merges `settings` into the stored ones and applies what can be applied;
  /// absent when nothing visible changed (stored settings may still have).
  virtual std::optional<RuntimeStep> update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                          std::int64_t now) = 0;
};

/// A mode that re-reads its preset, selections and round context live.
class PresetContextRefresh {
 public:
  virtual ~PresetContextRefresh() = default;
  /// Absent when the refresh does not apply (no preset, another mode's
  /// preset); nothing has changed then.
  virtual std::optional<RuntimeStep> refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                            std::int64_t now) = 0;
};

/// A mode in which the host moves a received gift to another anchor.
class GiftAssignment {
 public:
  virtual ~GiftAssignment() = default;
  /// The step when the assignment applied; absent otherwise.
  virtual std::optional<RuntimeStep> assign_gift(const AssignRuntimeGiftPayload& payload, std::int64_t now) = 0;
};

/// Field by field, the new value where `update` has the field, else the
/// stored one; "sticker" is taken whole. Absent only when both are.
std::optional<RuntimeModeSettings> merge_mode_settings(const std::optional<RuntimeModeSettings>& stored,
                                                       const std::optional<RuntimeModeSettings>& update);

/// The context update shared by every preset refresh: merges the settings
/// into `modeSettings`, then writes the payload's session status, preset,
/// round and the merged settings into the stored payload copy.
void apply_preset_context(RuntimeConfigurePayload& stored, std::optional<RuntimeModeSettings>& modeSettings,
                          const RuntimeRefreshPresetContextPayload& payload, RuntimePresetSnapshot preset);

}  // namespace zelto::engine
