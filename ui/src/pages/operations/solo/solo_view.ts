// What the solo panel shows of its rounds: the round selector, the shown
// round and the anchor leaderboard.
import { boardScores, localeCollator, rankAnchors, type Ranked } from "../shared/rankings";
import type { FreeRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";

export const CURRENT_ROUND = "current";
export const roundKeyOf = (roundNumber: unknown) => `round-${Number(roundNumber)}`;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

/// The selector's rounds: the current one, then each settled record.
export function roundKeys(records: readonly { roundNumber?: unknown }[]): string[] {
  return [CURRENT_ROUND, ...records.map((r) => roundKeyOf(r?.roundNumber))];
}

/// The record a key selects; none for the current round or a key whose
/// round is no longer listed.
export function selectedRecord<R extends { roundNumber?: unknown }>(key: string, records: readonly R[]): R | null {
  if (key === CURRENT_ROUND) return null;
  return records.find((r) => roundKeyOf(r?.roundNumber) === key) ?? null;
}

export interface SoloBoardRow {
  id: string;
  name: string;
  giftScore: number;
  votes: number;
  total: number;
  rounds: number;
  marker: "live" | "completed" | null;
}

/// Every preset anchor: its gift score (the snapshot's score less its votes,
/// plus the adjustments), votes, total and round count, ranked by total,
/// then gift score, then name; with the gap to the row above and the lead
/// over the row below.
export function soloLeaderboard(input: {
  anchors: { id: string; name: string }[];
  snapshot: RuntimeSnapshot | null;
  records: readonly Pick<FreeRoundRecord, "anchorId">[];
  adjustments: Record<string, number>;
  liveAnchorId: string | null;
  endedAnchorId: string | null;
  language: string;
}): (SoloBoardRow & Ranked)[] {
  const board = Array.isArray(input.snapshot?.leaderboard) ? input.snapshot.leaderboard : [];
  const own = Array.isArray(input.snapshot?.anchors) ? input.snapshot.anchors : [];
  const rows = input.anchors.map((a) => {
    const entry = board.find((r) => String(r?.id) === a.id);
    const { giftScore, votes } = boardScores(entry, input.adjustments[a.id] ?? 0);
    const recorded = input.records.filter((r) => String(r?.anchorId) === a.id).length;
    const counted = Math.max(num(entry?.roundCount), num(own.find((x) => String(x?.id) === a.id)?.roundCount));
    const marker: SoloBoardRow["marker"] = a.id === input.liveAnchorId ? "live" : a.id === input.endedAnchorId ? "completed" : null;
    return { id: a.id, name: a.name, giftScore, votes, total: giftScore + votes, rounds: Math.max(counted, recorded), marker };
  });
  return rankAnchors(rows, { scoreOf: (r) => r.total, thenBy: (r) => r.giftScore, collator: localeCollator(input.language) });
}
