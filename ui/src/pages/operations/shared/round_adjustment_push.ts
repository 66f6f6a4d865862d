// The round's progress adjustments as the PK games' runtime counts them:
// the sums of the round's anchors, sent whenever they differ from what the
// runtime holds, and once more right before the round ends.
import { computed, watch, type ComputedRef } from "vue";
import { logWrite } from "../../../api/native";
import type { RuntimeCommandReply } from "../../../bridge/api_types";

export interface AdjustmentPushOptions {
  anchorIds: ComputedRef<string[]>;
  round: ComputedRef<number>;
  /// Progress adjustments by "<anchor id>:<round>".
  byAnchorRound: ComputedRef<Record<string, number>>;
  /// What the runtime holds, and whether it plays this panel's session.
  held: () => Record<string, number> | null | undefined;
  playing: () => boolean;
  send: (payload: { roundNumber: number; adjustments: Record<string, number> }) => Promise<RuntimeCommandReply>;
  tag: string;
}

/// The sums of one round per anchor, without zeros.
export function roundSums(ids: readonly string[], round: number, byAnchorRound: Record<string, number>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const id of ids) {
    const n = byAnchorRound[`${id}:${round}`] ?? 0;
    if (n) out[id] = n;
  }
  return out;
}

export const sameSums = (a: Record<string, number>, b: Record<string, number>) =>
  Object.keys({ ...a, ...b }).every((k) => (a[k] ?? 0) === (b[k] ?? 0));

export function useRoundAdjustmentPush(o: AdjustmentPushOptions) {
  const wanted = computed(() => roundSums(o.anchorIds.value, o.round.value, o.byAnchorRound.value));
  async function push(force = false) {
    if (!o.playing()) return;
    const same = sameSums(o.held() ?? {}, wanted.value);
    if (same && !force) return;
    const reply = await o.send({ roundNumber: o.round.value, adjustments: wanted.value });
    // The runtime answers "unchanged" as a refusal; only a real change that failed is worth a line.
    if (!reply.success && !same) logWrite("warn", "operations", `[${o.tag}] round adjustments not taken`, { error: reply.error ?? null });
  }
  watch(wanted, () => void push());
  return { push };
}
