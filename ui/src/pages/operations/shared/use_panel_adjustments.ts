// A panel's score corrections: the session's list and sums, the room's
// progress setting and the anchor being corrected in the dialog.
import { computed, onBeforeUnmount, type ComputedRef } from "vue";
import type { Caller } from "../../../api/sessions";
import type { PanelPreset } from "../../../domain/preset_record";
import type { Mode, Session } from "../../../domain/session";
import { adjustableRound, useAdjustingAnchor, useRoomAdjustmentSetting, useTicketAdjustments } from "./use_ticket_adjustments";

export function usePanelAdjustments(
  mode: Mode,
  preset: ComputedRef<PanelPreset | null>,
  cycle: { session: ComputedRef<Session | null>; caller: () => Caller },
) {
  const setting = useRoomAdjustmentSetting(cycle.caller);
  const adjustments = useTicketAdjustments({
    mode,
    presetId: computed(() => (preset.value ? String(preset.value.id) : null)),
    session: cycle.session,
    caller: cycle.caller,
    affectsProgressDefault: setting.value,
  });
  const adjusting = useAdjustingAnchor(adjustments, () => adjustableRound(cycle.session.value), setting);
  onBeforeUnmount(adjusting.close);
  /// An anchor's corrections in one round.
  const roundAdjustment = (id: string | null | undefined, round: number | null | undefined) =>
    id ? adjustments.byAnchorRound.value[`${id}:${round}`] ?? 0 : 0;
  return { adjustments, adjusting, roundAdjustment };
}
