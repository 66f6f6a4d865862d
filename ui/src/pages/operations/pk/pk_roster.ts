// The two PK panels' rules without the page: the attack-defence roster and
// its drops, the mode settings the runtime reads, the revive form's rules,
// the win-streak field, the split bar; and the multi-PK positions, their
// drops and the rotation after a round.
import { countdownDigitImage, resolveHostedImage } from "../../../components/config/hosted_image";
import { clock } from "../shared/mode_rules";
import { MAX_DELAY_RULES, type DelayRule } from "../../mode_configs/pk_config";
import { byScore, multiPkWinners } from "../../../domain/round_records/round_winners";

export interface PkRoster {
  defenderId: string | null;
  attackerId: string | null;
  waitingOrderIds: string[];
}

const unique = (ids: readonly (string | null | undefined)[]) => {
  const out: string[] = [];
  for (const id of ids) if (id && !out.includes(id)) out.push(id);
  return out;
};

/// The roster against the preset's anchors (in their order): an unknown
/// defender becomes the first anchor, an unknown attacker (or one equal to
/// the defender) the first other anchor; none stays none. The waiting list
/// keeps the known ids not on a side, then every other anchor in order.
export function normalizeRoster(given: PkRoster, anchorIds: readonly string[]): PkRoster {
  const known = (id: string | null) => id !== null && anchorIds.includes(id);
  const defenderId = given.defenderId === null ? null : known(given.defenderId) ? given.defenderId : anchorIds[0] ?? null;
  let attackerId = given.attackerId;
  if (attackerId !== null && (!known(attackerId) || attackerId === defenderId))
    attackerId = anchorIds.find((id) => id !== defenderId) ?? null;
  const onSide = (id: string) => id === defenderId || id === attackerId;
  const waiting = unique(given.waitingOrderIds.filter((id) => anchorIds.includes(id) && !onSide(id)));
  for (const id of anchorIds) if (!onSide(id) && !waiting.includes(id)) waiting.push(id);
  return { defenderId, attackerId, waitingOrderIds: waiting };
}

/// The roster the runtime plays: its sides (first entries), else the first
/// anchors; the rest waiting in anchor order.
export function rosterOfSnapshot(pk: { defenderIds?: string[]; attackerIds?: string[] } | null | undefined, anchorIds: readonly string[]): PkRoster {
  const defenderId = pk?.defenderIds?.[0] ?? anchorIds[0] ?? null;
  const attackerId = pk?.attackerIds?.[0] ?? anchorIds.find((id) => id !== defenderId) ?? null;
  return normalizeRoster({ defenderId, attackerId, waitingOrderIds: [] }, anchorIds);
}

/// Whether a roster read back from the view cache without its manual-active
/// flag counts as set by hand: only a manual roster whose sides differ from
/// the runtime's.
export function manualActiveOnRestore(manualRoster: boolean, roster: PkRoster, pk: { defenderIds?: string[]; attackerIds?: string[] } | null | undefined): boolean {
  return manualRoster && (roster.defenderId !== (pk?.defenderIds?.[0] ?? null) || roster.attackerId !== (pk?.attackerIds?.[0] ?? null));
}

export type PkZone = "defender" | "attacker" | "waiting";
export interface PkDrag {
  anchorId: string;
  source: PkZone;
}
/// Where an item was dropped: a side, before a waiting anchor, or at the
/// end of the waiting list.
export type PkDropTarget = { zone: "defender" | "attacker" } | { zone: "waiting-item"; anchorId: string } | { zone: "waiting-list" };

export interface PkDropResult {
  roster: PkRoster;
  /// The defender or the attacker changed (not only the waiting order).
  sidesChanged: boolean;
}

/// The roster after a drop, or none when nothing changes.
export function dropOnRoster(roster: PkRoster, drag: PkDrag, target: PkDropTarget): PkDropResult | null {
  const next: PkRoster = { ...roster, waitingOrderIds: [...roster.waitingOrderIds] };
  const other = (side: "defender" | "attacker") => (side === "defender" ? "attacker" : "defender");
  const seat = (side: "defender" | "attacker"): "defenderId" | "attackerId" => (side === "defender" ? "defenderId" : "attackerId");
  if (target.zone === "defender" || target.zone === "attacker") {
    const side = target.zone;
    if (drag.source === side) return null;
    const previous = next[seat(side)];
    if (drag.source === other(side)) {
      next[seat(other(side))] = previous;
    } else {
      const at = next.waitingOrderIds.indexOf(drag.anchorId);
      if (at < 0) return null;
      if (previous) next.waitingOrderIds.splice(at, 1, previous);
      else next.waitingOrderIds.splice(at, 1);
    }
    next[seat(side)] = drag.anchorId;
    return { roster: next, sidesChanged: true };
  }
  const before = target.zone === "waiting-item" ? target.anchorId : null;
  if (before === drag.anchorId) return null;
  let sidesChanged = false;
  if (drag.source === "waiting") {
    next.waitingOrderIds = next.waitingOrderIds.filter((id) => id !== drag.anchorId);
  } else {
    next[seat(drag.source)] = null;
    sidesChanged = true;
  }
  const at = before === null ? -1 : next.waitingOrderIds.indexOf(before);
  if (at < 0) next.waitingOrderIds.push(drag.anchorId);
  else next.waitingOrderIds.splice(at, 0, drag.anchorId);
  const same =
    !sidesChanged && next.waitingOrderIds.length === roster.waitingOrderIds.length && next.waitingOrderIds.every((id, i) => id === roster.waitingOrderIds[i]);
  return same ? null : { roster: next, sidesChanged };
}

/// The PK part of the mode settings the runtime reads.
export function pkModeSettings(roster: PkRoster, manualOverride: boolean) {
  return {
    pk: {
      defenderIds: roster.defenderId ? [roster.defenderId] : [],
      attackerIds: roster.attackerId ? [roster.attackerId] : [],
      anchorOrderIds: unique([roster.defenderId, roster.attackerId, ...roster.waitingOrderIds]),
      manualRosterOverrideRequested: manualOverride,
    },
  };
}

/// The defender's share of the split bar, in percent: even when nothing
/// was scored or both are equal, else clamped to 15 – 85.
export function defenderShare(defender: number, attacker: number): number {
  const total = defender + attacker;
  if (total <= 0 || defender === attacker) return 50;
  return Math.min(85, Math.max(15, (defender / total) * 100));
}

/// The win-streak field keeps digits only, at most four.
export const streakInput = (text: string) => text.replace(/\D/g, "").slice(0, 4);


/// Delay rules as the revive uses them: whole percents of 1 to 99, whole
/// seconds of at least 1, rules without a positive value dropped, by
/// percent, at most three.
export function normalizeDelayRules(rules: unknown): DelayRule[] {
  if (!Array.isArray(rules)) return [];
  const out: DelayRule[] = [];
  for (const r of rules) {
    const percent = Math.floor(Number(r?.triggerPercent));
    const seconds = Math.floor(Number(r?.delaySeconds));
    if (!(percent > 0) || !(seconds > 0)) continue;
    out.push({ triggerPercent: Math.min(99, Math.max(1, percent)), delaySeconds: Math.max(1, seconds) });
  }
  out.sort((a, b) => a.triggerPercent - b.triggerPercent);
  return out.slice(0, MAX_DELAY_RULES);
}

/// The rules with one more: 30 points above the last rule's percent (at
/// most 99) with its seconds; unchanged when three are there already.
export function withDelayRule(rules: DelayRule[]): DelayRule[] {
  const list = normalizeDelayRules(rules);
  if (list.length >= MAX_DELAY_RULES) return list;
  const last = list[list.length - 1];
  return [...list, { triggerPercent: Math.min(99, (last?.triggerPercent ?? 0) + 30), delaySeconds: last?.delaySeconds ?? 30 }];
}

/// A revive target from the attacker's score and a multiplier.
export const reviveTarget = (attackerScore: number, multiplier: number) =>
  Math.max(1, Math.floor(Math.max(1, Number(attackerScore) || 0) * multiplier));

/// A revive's progress in percent.
export const reviveProgress = (score: number, target: number) => (target <= 0 ? 0 : Math.min(100, Math.max(0, (score / target) * 100)));

/// The score of a bonus tier: the share of the target, rounded up.
export const tierScore = (target: number, percent: number) => Math.ceil((target * percent) / 100);

/// The revive result the vendor keeps for an ended revive.
export const reviveResultOf = (revive: { result?: string | null; score: number; targetScore: number }) =>
  revive.result ?? (revive.score >= revive.targetScore ? "success" : "failed");

// Multi-PK.

/// The active roster: the given ids, then the snapshot's, then the preset's,
/// preset anchors only, without repeats, at most `count`.
export function activeRoster(given: readonly string[], snapshotIds: readonly (string | null)[], anchorIds: readonly string[], count: number): string[] {
  return unique([...given, ...snapshotIds, ...anchorIds].filter((id) => id !== null && anchorIds.includes(id))).slice(0, Math.max(0, count));
}

/// The active roster after dropping an anchor on slot `index`: from another
/// slot the two swap, from the waiting list the anchor takes the slot;
/// none when nothing changes.
export function dropOnSlot(active: readonly string[], dragged: string, index: number): string[] | null {
  const next = [...active];
  const from = next.indexOf(dragged);
  if (from === index || index < 0) return null;
  const previous = next[index];
  if (from >= 0) {
    if (previous === undefined) return null;
    next[from] = previous;
  }
  next[index] = dragged;
  return next.filter((id) => id !== undefined);
}

export interface Swap {
  outgoing: string;
  incoming: string;
}

/// The swaps after a round: the winners (the best `winnerCount` with a
/// score above 0) stay; the losers, lowest first (ties: the later position
/// first), make way for the waiting candidates in order. None when nobody
/// scored.
export function multiPkRotation(scores: { anchorId: string; score: number }[], candidates: readonly string[], winnerCount: number): Swap[] {
  if (!scores.some((s) => s.score > 0)) return [];
  const winners = new Set(multiPkWinners(scores, winnerCount));
  const losers = byScore(scores).filter((s) => !winners.has(s.anchorId)).reverse();
  return losers.slice(0, candidates.length).map((l, i) => ({ outgoing: l.anchorId, incoming: candidates[i] }));
}

/// The roster and waiting order with the swaps applied: each incoming
/// anchor takes its outgoing one's slot, the outgoing ones go to the end of
/// the waiting order.
export function applySwaps(active: readonly string[], waiting: readonly string[], swaps: Swap[]): { active: string[]; waiting: string[] } {
  const next = [...active];
  for (const s of swaps) {
    const at = next.indexOf(s.outgoing);
    if (at >= 0) next[at] = s.incoming;
  }
  const incoming = new Set(swaps.map((s) => s.incoming));
  const outgoing = swaps.map((s) => s.outgoing);
  return { active: next, waiting: unique([...waiting.filter((id) => !incoming.has(id) && !outgoing.includes(id)), ...outgoing]) };
}

/// The winner count: the record's when at least 1, else the configured one
/// clamped to 1 … players − 1.
export function winnerCountOf(recordCount: unknown, configured: unknown, players: number): number {
  const own = Math.floor(Number(recordCount));
  if (own >= 1) return own;
  const n = Math.floor(Number(configured)) || 1;
  return Math.max(1, Math.min(Math.max(1, players - 1), n));
}

/// A slot's bar width in percent: its round score against the best one,
/// between 10 and 100; 0 for an empty slot.
export const slotBar = (score: number, best: number, empty: boolean) => (empty ? 0 : Math.max(10, Math.min(100, (score / Math.max(1, best)) * 100)));

export const POSITION_COLOURS = ["pink", "cyan", "amber", "violet", "emerald"] as const;

export interface ReviveRow {
  key: string;
  anchorName: string;
  targetScore: number;
  score: number;
  result: string;
  startedAt: number;
  endedAt: number;
}

const record = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
/// The first of the values that is a number.
const firstNumber = (...values: unknown[]) => {
  for (const v of values) if (v !== undefined && v !== null && Number.isFinite(Number(v))) return Number(v);
  return null;
};
const timeOf = firstNumber;

/// A vendor round's detail: its `detailJson` read, else empty.
export function roundDetail(raw: unknown): Record<string, unknown> {
  const round = record(raw);
  if (typeof round.detailJson !== "string") return record(round.detailJson);
  try {
    return record(JSON.parse(round.detailJson));
  } catch {
    return {};
  }
}

/// A revive round of the vendor as a record row: its figures from its
/// detail, else from the round; "running" until it ended, then "success"
/// when it reached its target, else "failed".
export function reviveRowOfRound(raw: unknown, defenderText: string, now: number): ReviveRow {
  const round = record(raw);
  const detail = typeof round.detailJson === "string" ? roundDetail(round) : {};
  const ended = round.status === "ENDED";
  return {
    key: String(round.id ?? ""),
    anchorName: String(detail.anchorName ?? round.anchorName ?? defenderText),
    targetScore: Number(detail.targetScore ?? round.targetScore) || 0,
    score: Number(detail.score ?? round.score) || 0,
    result: ended ? (round.isTargetReached ? "success" : "failed") : "running",
    startedAt: timeOf(round.startTime, round.createdAt) ?? now,
    endedAt: timeOf(round.endTime, round.createdAt) ?? now,
  };
}

/// The message key of a revive's result, as the PK panel and the reports word it.
export function reviveResultKey(result: string): string {
  switch (result) {
    case "success": return "operationPanel.pk.reviveSuccess";
    case "failed": return "operationPanel.pk.reviveFailed";
    case "cancelled": return "operationPanel.pk.cancelled";
    default: return "operationPanel.pk.reviveRunning";
  }
}

/// The vendor's normal (not revive) round of that number, if it sent one.
export function vendorRoundOf(rounds: readonly unknown[], n: number): Record<string, unknown> | null {
  return rounds.map(record).find((r) => Number(r.roundNumber) === n && String(r.roundType ?? "NORMAL") !== "REVIVE") ?? null;
}

export type PkWinner = "defender" | "attacker" | "draw";
const sideOrNull = (v: unknown): PkWinner | null => (v === "defender" || v === "attacker" || v === "draw" ? v : null);
const idOf = (v: unknown) => (v === undefined || v === null || v === "" ? null : String(v));

/// The result of a vendor's PK round from its detail: the named winner
/// side, else the winner anchor when it is one of the sides, else (once the
/// round ended) the higher score; null when nothing tells.
export function pkRoundResult(raw: unknown): { winner: PkWinner; defenderId: string | null; attackerId: string | null } | null {
  const round = record(raw);
  const d = roundDetail(raw);
  const defenderId = idOf(d.defenderAnchorId) ?? idOf(round.anchorId);
  const attackerId = idOf(d.attackerAnchorId) ?? idOf(round.attackerAnchorId);
  const named = sideOrNull(d.winner);
  if (named) return { winner: named, defenderId, attackerId };
  const winnerId = idOf(d.winnerAnchorId) ?? idOf(round.winnerId);
  if (winnerId && (winnerId === defenderId || winnerId === attackerId)) return { winner: winnerId === defenderId ? "defender" : "attacker", defenderId, attackerId };
  if (round.status !== "ENDED" && !round.endTime) return null;
  const defender = firstNumber(d.defenderScore, d.defenderGiftScore, round.defenderScore);
  const attacker = firstNumber(d.attackerScore, d.attackerGiftScore, round.attackerScore);
  if (defender === null && attacker === null) return null;
  const a = defender ?? 0;
  const b = attacker ?? 0;
  return { winner: a === b ? "draw" : a > b ? "defender" : "attacker", defenderId, attackerId };
}

/// The roster of the next round from a result: a draw counts as the
/// advantage rule says ("draw" keeps the roster); with scoring method
/// "defender" only the defender's seat changes hands; otherwise the winner
/// defends and the first waiting anchor attacks. The one who goes out waits
/// at the end.
export function pkRotation(roster: PkRoster, winner: PkWinner, advantage: unknown, scoringMethod: unknown, anchorIds: readonly string[]): PkRoster {
  const r = normalizeRoster(roster, anchorIds);
  const effective = winner === "draw" ? (advantage === "attacker" || advantage === "draw" ? advantage : "defender") : winner;
  if (effective === "draw") return r;
  const [first, ...rest] = r.waitingOrderIds;
  const { defenderId: d, attackerId: a } = r;
  const out = (id: string | null, waiting: string[]) => (id ? [...waiting, id] : waiting);
  if (scoringMethod === "defender") {
    if (effective === "defender") return r;
    return first ? { defenderId: first, attackerId: a, waitingOrderIds: out(d, rest) } : r;
  }
  if (effective === "defender") return first ? { defenderId: d, attackerId: first, waitingOrderIds: out(a, rest) } : r;
  return { defenderId: a, attackerId: first ?? d, waitingOrderIds: first ? out(d, rest) : rest };
}

/// The target gifts of a multi-PK position: with the exclusive-gift limit
/// only its anchor's exclusive gift; otherwise the runtime's gift ids of the
/// position, else the configured ones, without repeats.
export function positionGiftIds(exclusiveLimit: boolean, anchorExclusiveGiftId: unknown, liveGiftIds: readonly unknown[] | null | undefined, configGiftIds: unknown): string[] {
  const texts = (list: readonly unknown[]) => unique(list.map((v) => (v === null || v === undefined || v === "" ? null : String(v))));
  if (exclusiveLimit) return texts([anchorExclusiveGiftId]);
  if (liveGiftIds?.length) return texts(liveGiftIds);
  return texts(Array.isArray(configGiftIds) ? configGiftIds : []);
}

/// A target gift as a position card shows it.
export interface PositionTargetGift {
  giftId: string;
  name: string;
  icon: string | null;
}

/// An anchor as the target gifts read it: its name and its exclusive gift.
export interface GiftOwner {
  id: string;
  name: string;
  exclusiveGiftId: string | null;
  exclusiveGiftName: string | null;
  exclusiveGiftIconUrl: string | null;
}

/// The named target gifts of a multi-PK position (the ids of
/// `positionGiftIds`). Under the exclusive-gift limit the one gift is the
/// slot anchor's, named after the anchor (else the gift's own name, else
/// the plain word); otherwise each id takes its name from the position's
/// gifts, the preset's target gifts or an anchor's exclusive gift, else the
/// id itself.
export function positionTargetGifts(o: {
  ids: readonly string[];
  exclusiveLimit: boolean;
  anchor: GiftOwner | null;
  positionGifts: readonly { giftId: string; giftName: string; giftIcon?: string }[];
  presetGifts: readonly unknown[];
  anchors: readonly GiftOwner[];
  texts: { anchorExclusive: (name: string) => string; exclusive: string };
}): PositionTargetGift[] {
  const str = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
  if (o.exclusiveLimit)
    return o.ids.slice(0, 1).map((giftId) => ({
      giftId,
      name: o.anchor?.name ? o.texts.anchorExclusive(o.anchor.name) : o.anchor?.exclusiveGiftName || o.texts.exclusive,
      icon: o.anchor?.exclusiveGiftIconUrl ?? null,
    }));
  const known = new Map<string, { name: string; icon: string | null }>();
  const learn = (id: string, name: string, icon: string | null) => {
    const had = known.get(id);
    if (id && name && !had?.name) known.set(id, { name, icon: had?.icon ?? icon });
    else if (id && icon && had && !had.icon) known.set(id, { ...had, icon });
  };
  for (const g of o.positionGifts) learn(str(g.giftId), str(g.giftName), str(g.giftIcon) || null);
  for (const raw of o.presetGifts) {
    const g = (raw ?? {}) as Record<string, unknown>;
    learn(str(g.giftId ?? g.id), str(g.giftName ?? g.name), str(g.giftIcon ?? g.icon ?? g.iconUrl) || null);
  }
  for (const a of o.anchors) if (a.exclusiveGiftId) learn(a.exclusiveGiftId, a.exclusiveGiftName ?? "", a.exclusiveGiftIconUrl);
  return o.ids.map((giftId) => ({ giftId, name: known.get(giftId)?.name || giftId, icon: known.get(giftId)?.icon ?? null }));
}

/// A round as the anchors' correction totals read it: its sides and how it
/// scores.
export interface PkAdjustedRound {
  roundNumber: number;
  defenderId: string | null;
  attackerId: string | null;
  scoringMethod: unknown;
}

/// Each anchor's corrections in all: as they are, except that in a round
/// scored "split" or "defender" with both sides set, its two sides'
/// corrections are pooled first; "split" gives the attacker half the pool
/// (truncated toward zero) and the defender the rest, "defender" gives the
/// defender all of it.
export function pkAdjustmentTotals(
  list: readonly { anchorId: string; roundNumber: number | null; amount: number }[],
  rounds: readonly PkAdjustedRound[],
): Record<string, number> {
  const out: Record<string, number> = {};
  const add = (id: string, amount: number) => (out[id] = (out[id] ?? 0) + amount);
  const pools = new Map<PkAdjustedRound, number>();
  for (const a of list) {
    const round = a.roundNumber === null ? undefined : rounds.find((r) => r.roundNumber === a.roundNumber);
    const pooled = round && round.defenderId && round.attackerId && (round.scoringMethod === "split" || round.scoringMethod === "defender") &&
      (a.anchorId === round.defenderId || a.anchorId === round.attackerId);
    if (pooled) pools.set(round, (pools.get(round) ?? 0) + a.amount);
    else add(a.anchorId, a.amount);
  }
  for (const [round, total] of pools) {
    const half = round.scoringMethod === "split" ? Math.trunc(total / 2) : 0;
    add(round.defenderId!, total - half);
    add(round.attackerId!, half);
  }
  return out;
}

export interface PkSideStats {
  defenderRounds: number;
  defenderTotal: number;
  attackerRounds: number;
  attackerTotal: number;
  wins: number;
  rounds: number;
}

/// Each anchor's rounds on either side with the points it scored there, its
/// wins and its rounds, from the round records and the round being played
/// (none when no round runs).
export function pkSideStats(
  records: readonly { defenderAnchorId: string | null; attackerAnchorId: string | null; defenderScore: number; attackerScore: number; winner: string }[],
  live: { defenderId: string | null; attackerId: string | null; defenderScore: number; attackerScore: number } | null,
): Record<string, PkSideStats> {
  const out: Record<string, PkSideStats> = {};
  const of = (id: string) => (out[id] ??= { defenderRounds: 0, defenderTotal: 0, attackerRounds: 0, attackerTotal: 0, wins: 0, rounds: 0 });
  const rounds = [
    ...records.map((r) => ({ defenderId: r.defenderAnchorId, attackerId: r.attackerAnchorId, defenderScore: r.defenderScore, attackerScore: r.attackerScore, winner: r.winner })),
    ...(live ? [{ ...live, winner: "" }] : []),
  ];
  for (const r of rounds) {
    if (r.defenderId) {
      const s = of(r.defenderId);
      s.defenderRounds++;
      s.defenderTotal += Number(r.defenderScore) || 0;
      s.rounds++;
      if (r.winner === "defender") s.wins++;
    }
    if (r.attackerId && r.attackerId !== r.defenderId) {
      const s = of(r.attackerId);
      s.attackerRounds++;
      s.attackerTotal += Number(r.attackerScore) || 0;
      s.rounds++;
      if (r.winner === "attacker") s.wins++;
    }
  }
  return out;
}

/// The multi-PK stage bar: each position's share of the round's points as a
/// fraction of the width, every position at least `least` of it (the rest
/// shared by points); equal shares when nobody scored or the least shares
/// alone would overfill the bar.
export function stageShares(scores: readonly number[], least = 0.14): number[] {
  const n = scores.length;
  if (!n) return [];
  const points = scores.map((s) => Math.max(0, Number(s) || 0));
  const total = points.reduce((a, b) => a + b, 0);
  const free = 1 - least * n;
  if (total <= 0 || free < 0) return points.map(() => 1 / n);
  return points.map((p) => least + (free * p) / total);
}

/// Both PK panels' countdown: the standby text once prepared, the complete
/// text when the round is over, nothing while the countdown is off (or the
/// round settles), up to 10 seconds the bare number, else mm:ss.
export function pkCountdownText(o: { prepared: boolean; over: boolean; shown: boolean; left: number }, texts: { standby: string; complete: string }): string {
  if (o.prepared) return texts.standby;
  if (o.over) return texts.complete;
  if (!o.shown) return "";
  const left = Math.max(0, Math.ceil(o.left));
  return left <= 10 ? String(left) : clock(left);
}

/// The multi-PK stage's countdown picture, or none (the stage shows its
/// text): the clock in the phase "clock", the zero in "zero", and while the
/// round is on the digit of each of its last ten seconds.
export function multiPkCountdownPicture(o: { prepared: boolean; over: boolean; shown: boolean; live: boolean; phase: unknown; left: number }): string | null {
  if (o.prepared || o.over || !o.shown) return null;
  if (o.phase === "clock") return resolveHostedImage("countdown/icon_clock.png");
  if (o.phase === "zero") return countdownDigitImage(1, 0);
  const left = Math.max(0, Math.ceil(o.left));
  return o.live && left <= 10 ? countdownDigitImage(1, left) : null;
}

/// The PK games' own failure texts for the round life cycle's steps.
export const PK_FAILURE_KEYS = {
  syncConfig: "operationPanel.pk.syncRuntimeFailed",
  refresh: "operationPanel.pk.syncRuntimeFailed",
  roundSync: "operationPanel.pk.roundSyncFailed",
  nextRound: "operationPanel.pk.switchNextRoundFailed",
  startRuntime: "operationPanel.pk.startRuntimeFailed",
  startFailed: "operationPanel.pk.startFailed",
  endFailed: "operationPanel.common.terminateFailed",
} as const;
export const MULTI_PK_FAILURE_KEYS = {
  roundSync: "operationPanel.multiPk.roundSyncFailed",
  nextRound: "operationPanel.multiPk.switchNextRoundFailed",
  startRuntime: "operationPanel.common.startRuntimeFailed",
} as const;
