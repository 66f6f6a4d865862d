// The multi-PK panel's settled rounds: the runtime's records, and the
// rounds the vendor ended that the runtime does not hold (a restart, or a
// round played on another machine), rebuilt from the vendor's round record
// and, once loaded, the round's gift records; and the header's totals.
import type { RuntimeMultiPkGiftDetail, RuntimeMultiPkRoundRecord } from "../../../bridge/runtime_snapshot";
import type { GiftRecordTexts } from "../shared/rankings";
import { contributionsOf, giftDetailOfRecord, giftScoreOf, isObj, looseNumber as num, looseText as text, recordAnchorOf } from "../shared/gift_details";

/// Rebuilt positions are coloured in this order.
export const REBUILT_COLOURS = ["pink", "cyan", "amber", "emerald", "violet"] as const;

export type MultiPkRecord = RuntimeMultiPkRoundRecord & {
  /// The vendor's round id of a rebuilt round (none for the runtime's own).
  vendorRoundId?: string;
  /// Whether a rebuilt round's positions come from its loaded gift records.
  giftsLoaded?: boolean;
};

type Obj = Record<string, unknown>;

function detailOf(round: Obj): Obj {
  const raw = round.detailJson;
  if (isObj(raw)) return raw;
  if (typeof raw !== "string") return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    return isObj(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/// A vendor gift record as a gift of a rebuilt round's position (or, with
/// no position, of its unassigned gifts).
function detailOfRecord(r: unknown, texts: GiftRecordTexts, position: number | null, anchorId: string | null, anchorName: string): RuntimeMultiPkGiftDetail {
  return {
    ...giftDetailOfRecord(r, texts),
    position,
    anchorId,
    ...(anchorId ? { anchorName } : {}),
    bindType: anchorId ? "bound" : "unassigned",
  };
}

export interface RebuildInput {
  /// The session's rounds as the vendor lists them.
  serverRounds: readonly unknown[];
  /// The runtime's records: rounds it holds are not rebuilt.
  known: readonly { roundNumber: number }[];
  /// The session's current round: later rounds are not rebuilt.
  currentRound: number;
  /// The round the runtime still plays (its end may reach the vendor first).
  liveRound: number | null;
  /// The loaded gift records by vendor round id.
  gifts: Readonly<Record<string, readonly unknown[]>>;
  texts: GiftRecordTexts;
  positionLabel: (position: number) => string;
}

/// The ended vendor rounds the runtime lacks, rebuilt, newest first.
export function rebuiltMultiPkRecords(o: RebuildInput): MultiPkRecord[] {
  const known = new Set(o.known.map((r) => r.roundNumber));
  if (o.liveRound !== null) known.add(o.liveRound);
  const out: MultiPkRecord[] = [];
  for (const round of o.serverRounds) {
    if (!isObj(round) || round.status !== "ENDED" || text(round.roundType || "NORMAL") === "REVIVE") continue;
    const roundNumber = Math.round(num(round.roundNumber));
    const id = text(round.id);
    if (!id || roundNumber < 1 || roundNumber > o.currentRound || known.has(roundNumber)) continue;
    const detail = detailOf(round);
    const given: { anchorId: string; anchorName: string; score: number }[] = [];
    if (Array.isArray(detail.participants)) {
      for (const p of detail.participants)
        if (isObj(p) && text(p.anchorId)) given.push({ anchorId: text(p.anchorId), anchorName: text(p.anchorName), score: num(p.giftScore) });
    } else if (Array.isArray(detail.positions)) {
      const sorted = detail.positions.filter(isObj).sort((a, b) => num(a.position) - num(b.position));
      for (const p of sorted)
        if (text(p.anchorId)) given.push({ anchorId: text(p.anchorId), anchorName: text(p.anchorName) || text(p.label), score: num(p.giftScore ?? p.score) });
    }
    const records = o.gifts[id];
    const loaded = Array.isArray(records);
    if (loaded)
      for (const r of records) {
        const anchor = recordAnchorOf(r);
        if (anchor && !given.some((p) => p.anchorId === anchor)) given.push({ anchorId: anchor, anchorName: isObj(r) ? text(r.assignedAnchorName) || text(r.anchorName) : "", score: 0 });
      }
    const positions = given.map((p, i) => {
      const position = i + 1;
      const giftDetails = loaded ? records.filter((r) => recordAnchorOf(r) === p.anchorId).map((r) => detailOfRecord(r, o.texts, position, p.anchorId, p.anchorName)) : [];
      const score = loaded ? giftDetails.reduce((sum, g) => sum + g.totalPrice, 0) : Math.max(0, Math.round(p.score));
      return { position, anchorId: p.anchorId, label: o.positionLabel(position), color: REBUILT_COLOURS[i % REBUILT_COLOURS.length], score, giftDetails };
    });
    const unassignedGiftDetails = loaded ? records.filter((r) => recordAnchorOf(r) === null).map((r) => detailOfRecord(r, o.texts, null, null, "")) : [];
    const winnerAnchorIds = Array.isArray(detail.winnerAnchorIds) ? detail.winnerAnchorIds.map(text).filter(Boolean) : [];
    const winnerCount = Math.round(num(detail.winnerCount));
    const startedAt = num(round.startTime ?? round.createdAt);
    out.push({
      id: `vendor:${id}`,
      vendorRoundId: id,
      giftsLoaded: loaded,
      roundNumber,
      startedAt,
      endedAt: num(round.endTime) || startedAt,
      participantCount: positions.length,
      positions,
      unassignedGiftDetails,
      contributions: contributionsOf([...positions.flatMap((p) => p.giftDetails), ...unassignedGiftDetails]),
      winnerAnchorId: winnerAnchorIds[0] ?? (text(detail.winnerAnchorId) || null),
      winnerAnchorIds,
      winnerCount: winnerCount >= 1 ? winnerCount : 1,
    });
  }
  return out.sort((a, b) => b.roundNumber - a.roundNumber);
}

/// The runtime's records and the rebuilt ones, newest first.
export function mergedRecords(own: readonly MultiPkRecord[], rebuilt: readonly MultiPkRecord[]): MultiPkRecord[] {
  return [...own, ...rebuilt].sort((a, b) => b.roundNumber - a.roundNumber);
}

/// The rebuilt rounds' scores by anchor.
export function rebuiltScores(rebuilt: readonly MultiPkRecord[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of rebuilt) for (const p of r.positions) if (p.anchorId) out[p.anchorId] = (out[p.anchorId] ?? 0) + Math.max(0, p.score);
  return out;
}

/// Wins by anchor: the records naming it among their winners (else as the
/// winner), at least what the runtime counts for its position.
export function winsOf(records: readonly MultiPkRecord[], anchorId: string, runtimeWins = 0): number {
  const named = records.filter((r) => (r.winnerAnchorIds.length ? r.winnerAnchorIds : r.winnerAnchorId ? [r.winnerAnchorId] : []).includes(anchorId)).length;
  return Math.max(named, runtimeWins);
}

/// The header's totals: points on positions (every record's positive
/// position scores, and the live round's while it runs), points no
/// position holds, and the distinct viewers.
export function headerTotals(o: {
  records: readonly MultiPkRecord[];
  live: { roundScores: readonly number[]; unassigned: readonly { totalPrice: number }[] } | null;
  users: number;
}): { assigned: number; unassigned: number; users: number } {
  let assigned = 0;
  let unassigned = 0;
  for (const r of o.records) {
    for (const p of r.positions) assigned += Math.max(0, p.score);
    unassigned += giftScoreOf(r.unassignedGiftDetails);
  }
  if (o.live) {
    for (const s of o.live.roundScores) assigned += Math.max(0, s);
    unassigned += giftScoreOf(o.live.unassigned);
  }
  return { assigned, unassigned, users: o.users };
}
