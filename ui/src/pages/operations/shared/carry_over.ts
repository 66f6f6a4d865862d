// Scores carried into the next session of another preset: page memory, one
// at a time, taken by the first session of that preset that has a round.
import { shallowRef } from "vue";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";

export interface CarryOverEntry {
  anchorId: string;
  anchorName: string;
  amount: number;
}
export interface CarryOver {
  presetId: string;
  entries: CarryOverEntry[];
  source: "modeSwitch" | "archive";
  sourceSessionId: string;
}

/// Where the id of the newest archive the host has seen is kept, per user and room.
export const ARCHIVE_SEEN_KEY = "ZELTOP:operations:archive-seen:v1:";

export const pendingCarryOver = shallowRef<CarryOver | null>(null);

/// Entries with a trimmed anchor id and a positive whole amount (floored).
export function carryOverEntries(raw: { anchorId: unknown; anchorName?: unknown; amount: unknown }[]): CarryOverEntry[] {
  const out: CarryOverEntry[] = [];
  for (const e of raw) {
    const id = typeof e.anchorId === "string" ? e.anchorId.trim() : "";
    const amount = Math.floor(Number(e.amount));
    if (!id || !Number.isSafeInteger(amount) || amount <= 0) continue;
    out.push({ anchorId: id, anchorName: typeof e.anchorName === "string" ? e.anchorName : "", amount });
  }
  return out;
}

/// The scores the chosen preset's anchors hold in the snapshot of the
/// session being left (the free mode's leaderboard scores), plus their
/// adjustments in that session.
export function scoresToCarry(
  presetAnchors: { id: string; name: string }[],
  snapshot: RuntimeSnapshot | null,
  adjustments: Record<string, number>,
): CarryOverEntry[] {
  const rows: { id: string; score: number }[] = snapshot?.mode === "free" ? snapshot?.leaderboard ?? [] : snapshot?.anchors ?? [];
  return carryOverEntries(
    presetAnchors
      .map((a) => ({ a, row: rows.find((r) => String(r?.id) === a.id) }))
      .flatMap(({ a, row }) =>
        row ? [{ anchorId: a.id, anchorName: a.name, amount: Math.floor(Number(row.score) || 0) + (adjustments[a.id] ?? 0) }] : [],
      ),
  );
}
