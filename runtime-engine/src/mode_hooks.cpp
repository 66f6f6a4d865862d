/*
 * Folds partial updates into the settings and configure payload a mode has stored. An absent part
 * or field leaves the stored one alone, while a present one replaces it. apply_preset_context
 * builds on merge_mode_settings and writes the merged settings to both places that hold them, so
 * that the two agree afterwards.
 */
#include "runtime_engine/mode_hooks.hpp"

namespace zelto::engine {
namespace {

// Lists are replaced, not joined, so a present but empty list clears the stored one.
template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// The merge function runs only when both sides exist, and on a copy, so the stored part itself is
// never changed.
template <class Part, class Merge>
std::optional<Part> merge_part(const std::optional<Part>& stored, const std::optional<Part>& update, Merge merge) {
  if (!update) return stored;
  if (!stored) return update;
  Part merged = *stored;
  merge(merged, *update);
  return merged;
}

}  // namespace

// With selectedAnchorId a and eliminatedAnchorIds x stored, an update carrying only an empty
// eliminated list keeps a selected and leaves nobody eliminated.
std::optional<RuntimeModeSettings> merge_mode_settings(const std::optional<RuntimeModeSettings>& stored,
                                                       const std::optional<RuntimeModeSettings>& update) {
  if (!update) return stored;
  if (!stored) return update;
  RuntimeModeSettings merged;
  merged.free = merge_part(stored->free, update->free, [](FreeModeSettings& into, const FreeModeSettings& from) {
    take(into.selectedAnchorId, from.selectedAnchorId);
    take(into.eliminatedAnchorIds, from.eliminatedAnchorIds);
  });
  merged.pk = merge_part(stored->pk, update->pk, [](PkModeSettings& into, const PkModeSettings& from) {
    take(into.defenderIds, from.defenderIds);
    take(into.attackerIds, from.attackerIds);
    take(into.anchorOrderIds, from.anchorOrderIds);
    take(into.manualRosterOverrideRequested, from.manualRosterOverrideRequested);
  });
  merged.multiPk = merge_part(stored->multiPk, update->multiPk,
                              [](MultiPkModeSettings& into, const MultiPkModeSettings& from) {
                                take(into.activeAnchorIds, from.activeAnchorIds);
                              });
  // The sticker part is swapped whole: fields missing from the update are not filled in from the
  // stored part.
  merged.sticker = update->sticker ? update->sticker : stored->sticker;
  return merged;
}

// The preset is always replaced, whereas the session status and the current round change only when
// the payload brings them; a null round means keep the old one.
void apply_preset_context(RuntimeConfigurePayload& stored, std::optional<RuntimeModeSettings>& modeSettings,
                          const RuntimeRefreshPresetContextPayload& payload, RuntimePresetSnapshot preset) {
  modeSettings = merge_mode_settings(modeSettings, payload.modeSettings);
  if (payload.sessionStatus) stored.sessionStatus = payload.sessionStatus;
  stored.preset = std::move(preset);
  if (!payload.currentRound.is_null()) stored.currentRound = payload.currentRound;
  stored.modeSettings = modeSettings;
}

}  // namespace zelto::engine
