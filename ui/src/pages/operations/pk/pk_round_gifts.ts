// What the PK panel's gift list shows of a round: the current round or a
// settled one, each as the defender's, the attacker's and the unassigned
// gifts with the side's gift score, its corrections in that round and the
// total. A settled round is the runtime's record, or, for a round the vendor
// ended that the runtime does not hold (a restart), the vendor's round; a
// round without gift details of its own takes the vendor's gift records.
import type { RuntimeGiftDetail, RuntimePkRoundRecord } from "../../../bridge/runtime_snapshot";
import { contributionsOf, giftDetailOfRecord, giftScoreOf, isObj, looseNumber as num, looseText as text, recordAnchorOf } from "../shared/gift_details";
import { pkRoundResult, roundDetail, type PkWinner } from "./pk_roster";
import type { GiftRecordTexts } from "../shared/rankings";
import { CURRENT_ROUND, roundKeyOf } from "../solo/solo_view";

export { CURRENT_ROUND, roundKeyOf };

export interface PkSettledRound {
  key: string;
  roundNumber: number;
  /// The runtime's record of the round, when it holds it.
  record: RuntimePkRoundRecord | null;
  /// The vendor's id of the round, once its rounds are read.
  vendorRoundId: string | null;
  defenderId: string | null;
  defenderName: string;
  attackerId: string | null;
  attackerName: string;
  winner: PkWinner | null;
  startedAt: number;
  endedAt: number;
}

type Obj = Record<string, unknown>;
const isNormal = (r: Obj) => text(r.roundType || "NORMAL") !== "REVIVE";

/// The settled rounds, newest first: every runtime record, then each round
/// the vendor ended (not after the current round, not the one the runtime
/// still plays) that the runtime does not hold.
export function pkSettledRounds(o: {
  own: readonly RuntimePkRoundRecord[];
  serverRounds: readonly unknown[];
  currentRound: number;
  liveRound: number | null;
}): PkSettledRound[] {
  const vendorIds = new Map<number, string>();
  for (const r of o.serverRounds)
    if (isObj(r) && isNormal(r) && text(r.id)) vendorIds.set(Math.round(num(r.roundNumber)), text(r.id));
  const out: PkSettledRound[] = o.own.map((record) => ({
    key: roundKeyOf(record.roundNumber),
    roundNumber: record.roundNumber,
    record,
    vendorRoundId: vendorIds.get(record.roundNumber) ?? null,
    defenderId: record.defenderAnchorId,
    defenderName: record.defenderAnchorName,
    attackerId: record.attackerAnchorId,
    attackerName: record.attackerAnchorName,
    winner: record.winner === "defender" || record.winner === "attacker" || record.winner === "draw" ? record.winner : null,
    startedAt: record.startedAt,
    endedAt: record.endedAt,
  }));
  const held = new Set(out.map((r) => r.roundNumber));
  if (o.liveRound !== null) held.add(o.liveRound);
  for (const round of o.serverRounds) {
    if (!isObj(round) || round.status !== "ENDED" || !isNormal(round)) continue;
    const roundNumber = Math.round(num(round.roundNumber));
    const id = text(round.id);
    if (!id || roundNumber < 1 || roundNumber > o.currentRound || held.has(roundNumber)) continue;
    held.add(roundNumber);
    const detail = roundDetail(round);
    const result = pkRoundResult(round);
    const startedAt = num(round.startTime ?? round.createdAt);
    out.push({
      key: roundKeyOf(roundNumber),
      roundNumber,
      record: null,
      vendorRoundId: id,
      defenderId: result?.defenderId ?? (text(detail.defenderAnchorId) || text(round.anchorId) || null),
      defenderName: text(detail.defenderAnchorName) || text(round.anchorName),
      attackerId: result?.attackerId ?? (text(detail.attackerAnchorId) || text(round.attackerAnchorId) || null),
      attackerName: text(detail.attackerAnchorName) || text(round.attackerAnchorName),
      winner: result?.winner ?? null,
      startedAt,
      endedAt: num(round.endTime) || startedAt,
    });
  }
  return out.sort((a, b) => b.roundNumber - a.roundNumber);
}

/// Whether a runtime record carries gift details of its own.
export const hasGiftDetails = (r: RuntimePkRoundRecord | null | undefined) =>
  Boolean(r && (r.defenderGiftDetails.length || r.attackerGiftDetails.length || r.unassignedGiftDetails.length));

export interface PkRoundGifts {
  defender: RuntimeGiftDetail[];
  attacker: RuntimeGiftDetail[];
  unassigned: RuntimeGiftDetail[];
}

/// A round's vendor gift records by side, newest first as the runtime lists
/// them: a record's assigned anchor, else its anchor, decides; a record of
/// neither side's anchor is unassigned.
export function pkRoundSides(records: readonly unknown[], defenderId: string | null, attackerId: string | null, texts: GiftRecordTexts): PkRoundGifts {
  const out: PkRoundGifts = { defender: [], attacker: [], unassigned: [] };
  for (const r of records) {
    const anchor = recordAnchorOf(r);
    const detail = giftDetailOfRecord(r, texts);
    if (anchor && anchor === defenderId) out.defender.push({ ...detail, assignedAnchorId: anchor });
    else if (anchor && anchor === attackerId) out.attacker.push({ ...detail, assignedAnchorId: anchor });
    else out.unassigned.push(detail);
  }
  for (const list of [out.defender, out.attacker, out.unassigned]) list.sort((a, b) => b.messageTimestamp - a.messageTimestamp);
  return out;
}

/// A round rebuilt from its vendor gift records as the runtime reads a
/// record: sent with a move, so that the runtime holds the round as shown.
export function loadedPkRecord(round: PkSettledRound, gifts: PkRoundGifts, scoringMethod?: string): RuntimePkRoundRecord {
  const defenderScore = giftScoreOf(gifts.defender);
  const attackerScore = giftScoreOf(gifts.attacker);
  const winner = round.winner ?? (defenderScore > attackerScore ? "defender" : attackerScore > defenderScore ? "attacker" : "draw");
  return {
    id: round.record?.id ?? `vendor:${round.vendorRoundId ?? round.roundNumber}`,
    roundNumber: round.roundNumber,
    startedAt: Math.round(round.startedAt),
    endedAt: Math.round(round.endedAt),
    participantCount: contributionsOf([...gifts.defender, ...gifts.attacker]).length,
    defenderAnchorId: round.defenderId,
    defenderAnchorName: round.defenderName,
    attackerAnchorId: round.attackerId,
    attackerAnchorName: round.attackerName,
    defenderScore,
    attackerScore,
    winner,
    defenderGiftDetails: gifts.defender,
    attackerGiftDetails: gifts.attacker,
    unassignedGiftDetails: gifts.unassigned,
    contributions: contributionsOf([...gifts.defender, ...gifts.attacker, ...gifts.unassigned]),
    ...(scoringMethod ? { scoringMethod } : {}),
  };
}

export interface PkSideCard {
  side: "defender" | "attacker" | "none";
  anchorId: string | null;
  /// The round's own lists, not copies: a long round holds thousands.
  gifts: readonly RuntimeGiftDetail[];
  /// The side's gift score; its corrections in the round; the two together.
  giftScore: number;
  adjustment: number;
  total: number;
}

/// Every correction of an anchor in one round, whether it counts toward the
/// round's progress or not.
export function adjustmentIn(list: readonly { anchorId: string; roundNumber: number | null; amount: number }[], anchorId: string | null, round: number): number {
  if (!anchorId) return 0;
  return list.reduce((total, a) => (a.anchorId === anchorId && a.roundNumber === round ? total + a.amount : total), 0);
}

/// The cards of a shown round: the two sides (also without gifts), then the
/// gifts no side holds (when there are any).
export function pkSideCards(o: {
  defender: { anchorId: string | null; gifts: readonly RuntimeGiftDetail[]; score: number };
  attacker: { anchorId: string | null; gifts: readonly RuntimeGiftDetail[]; score: number };
  unassigned: readonly RuntimeGiftDetail[];
  adjustmentOf: (anchorId: string | null) => number;
}): PkSideCard[] {
  const side = (name: "defender" | "attacker", s: typeof o.defender): PkSideCard => {
    const adjustment = o.adjustmentOf(s.anchorId);
    return { side: name, anchorId: s.anchorId, gifts: s.gifts, giftScore: s.score, adjustment, total: s.score + adjustment };
  };
  const cards = [side("defender", o.defender), side("attacker", o.attacker)];
  if (o.unassigned.length) {
    const score = giftScoreOf(o.unassigned);
    cards.push({ side: "none", anchorId: null, gifts: o.unassigned, giftScore: score, adjustment: 0, total: score });
  }
  return cards;
}
