// The round life cycle as plain functions: which snapshot counts for a
// panel, the shown round status, when the page ends a round by itself,
// the round records and contexts it posts.
import type { FreeRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import type { Json } from "../../../domain/sub_records";
import { CONFIG_KEYS, isGameMode, type GameMode, type PresetRecord } from "../../../domain/preset_record";
import { stickerRoundRecord } from "../../round_records/sticker_round";
import { multiPkWinners, pkWinnerOf } from "../../round_records/round_winners";
import { modeOf, type Mode, type RoundStatus, type Session } from "../../../domain/session";

/// Answers of older requests are dropped: each request takes a number and
/// only the latest one counts when it settles.
export class Generation {
  private value = 0;
  next(): number {
    return ++this.value;
  }
  isCurrent(n: number): boolean {
    return n === this.value;
  }
}

export interface MatchTarget {
  mode: Mode;
  presetId: string | null | undefined;
  session: Session | null;
  round?: number;
}

/// Whether the runtime snapshot belongs to this panel (mode and preset, and
/// the open session and round when there is one).
export function snapshotMatches(snapshot: RuntimeSnapshot | null | undefined, target: MatchTarget): boolean {
  if (!snapshot || snapshot.mode !== target.mode) return false;
  if (target.presetId === null || target.presetId === undefined || String(snapshot.configId ?? "") !== String(target.presetId))
    return false;
  const session = target.session;
  if (session && session.status !== "ended") {
    if (session.mode !== target.mode || String(session.presetId ?? "") !== String(target.presetId)) return false;
    if (String(snapshot.sessionId ?? "") !== session.id) return false;
    if (target.round !== undefined && Number(snapshot.currentRound) !== target.round) return false;
    return true;
  }
  return target.round === undefined;
}

/// The round status the panel shows.
export function displayedRoundStatus(snapshot: RuntimeSnapshot | null | undefined, session: Session | null): RoundStatus {
  const raw = snapshot?.roundStatus;
  const fromSnapshot: RoundStatus = raw === "running" || raw === "paused" || raw === "ended" ? raw : "idle";
  if (!session) return fromSnapshot;
  if (session.status === "ended") return fromSnapshot === "ended" ? "ended" : "idle";
  if (session.status !== "running") return "idle";
  if (fromSnapshot === "idle" && (session.currentRoundStatus === "paused" || session.currentRoundStatus === "ended"))
    return session.currentRoundStatus;
  return fromSnapshot;
}

export function isPrepared(snapshot: RuntimeSnapshot | null | undefined, status: RoundStatus): boolean {
  return status === "idle" && snapshot?.roundPrepared === true;
}

export const endKey = (sessionId: string, round: number) => `${sessionId}:${round}`;

export interface AutoEndInput {
  session: Session | null;
  status: RoundStatus;
  snapshot: RuntimeSnapshot | null;
  marked: ReadonlySet<string>;
  inFlight: ReadonlySet<string>;
  pendingNext: { sessionId: string; round: number } | null;
}

/// The key of the round the page must end on the vendor's side by itself
/// (the runtime ended it on time-out), or none.
export function autoEndKey(input: AutoEndInput): string | null {
  const { session, status, snapshot } = input;
  if (!session || session.status !== "running" || status !== "ended" || !snapshot) return null;
  // The vendor already holds this round as ended (after a reload, say).
  if (session.currentRoundStatus === "ended") return null;
  if (String(snapshot.sessionId ?? "") !== session.id) return null;
  if (Number(snapshot.currentRound) !== session.currentRound) return null;
  const key = endKey(session.id, session.currentRound);
  if (input.marked.has(key) || input.inFlight.has(key)) return null;
  const next = input.pendingNext;
  if (next && next.sessionId === session.id && next.round === session.currentRound) return null;
  return key;
}

/// Delays of the automatic end's retries; after the last one the round is
/// left unmarked, so a later snapshot tries again.
export const AUTO_END_RETRY_MS = [1000, 2000, 4000, 8000];

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function anchorName(snapshot: RuntimeSnapshot | null, id: string | null | undefined): string {
  if (!id) return "";
  const anchor = (snapshot?.anchors ?? []).find((a) => String(a?.id) === String(id));
  return anchor?.name ?? "";
}

function endedRecord(snapshot: RuntimeSnapshot | null): FreeRoundRecord | null {
  const record = snapshot?.free?.roundRecords?.[0];
  if (snapshot?.roundStatus === "ended" && record && Number(record.roundNumber) === Number(snapshot.currentRound)) return record;
  return null;
}

function participants(snapshot: RuntimeSnapshot | null, record: FreeRoundRecord | null) {
  const votes = record
    ? { commentVotes: record.commentVotes, likeVotes: record.likeVotes }
    : snapshot?.free?.interactiveVote ?? null;
  if (!votes || typeof votes !== "object") return undefined;
  const id = record?.anchorId ?? snapshot?.activeAnchorId ?? null;
  if (!id) return undefined;
  // Older engines sent the votes per anchor as a map.
  const pick = (map: unknown) => (map && typeof map === "object" ? num((map as Record<string, unknown>)[id]) : num(map));
  return [
    { anchorId: id, anchorName: record?.anchorName ?? anchorName(snapshot, id), commentVotes: pick(votes.commentVotes), likeVotes: pick(votes.likeVotes) },
  ];
}

/// The body of end-current for a mode.
export function roundRecordOf(mode: Mode, snapshot: RuntimeSnapshot | null, config: Json = {}): Record<string, unknown> {
  if (mode === "sticker") return stickerRoundRecord(snapshot, config?.sticker ?? config ?? {});
  if (mode === "pk") return pkRoundRecordOf(snapshot, config);
  if (mode === "multi_pk") return multiPkRoundRecordOf(snapshot, config);
  const record = endedRecord(snapshot);
  const id = record?.anchorId ?? snapshot?.activeAnchorId ?? null;
  const name = record?.anchorName ?? anchorName(snapshot, id);
  const people = participants(snapshot, record);
  if (mode === "solo") {
    const solo = config?.solo ?? config ?? {};
    const stage = snapshot?.solo?.subMode === "stage" || solo.subMode === "stage";
    const score = record ? num(record.score) : num(snapshot?.free?.currentRoundScore);
    const detail: Record<string, unknown> = {
      anchorId: id,
      anchorName: name,
      subMode: stage ? "stage" : "free",
      lv1Score: stage ? num(solo.stage?.level1Score) : 0,
      lv2Score: stage ? num(solo.stage?.level2Score) : num(solo.free?.level2Score),
      lv3Score: stage ? num(solo.stage?.level3Score) : num(solo.free?.level3Score),
      giftScore: score,
      phaseAtEnd: record?.phaseAtEnd ?? snapshot?.solo?.phase ?? null,
    };
    if (people) detail.participants = people;
    return { anchorId: id, anchorName: name, gameMode: "solo", detailJson: JSON.stringify(detail) };
  }
  const enabled = record ? Boolean(record.targetScoreEnabled) : Boolean(snapshot?.free?.targetScoreEnabled);
  const target = record ? num(record.targetScore) : num(snapshot?.free?.targetScore);
  const giftScore = record ? num(record.score) : num(snapshot?.free?.currentRoundScore);
  const votes = people ? people.reduce((s, p) => s + p.commentVotes + p.likeVotes, 0) : 0;
  const detail: Record<string, unknown> = {
    anchorId: id,
    anchorName: name,
    targetScoreEnabled: enabled,
    targetScore: target,
    giftScore,
    progressAtEnd: record ? record.progressAtEnd ?? snapshot?.progress ?? null : snapshot?.progress ?? null,
    targetReached: enabled && target > 0 ? giftScore + votes >= target : true,
  };
  if (people) detail.participants = people;
  return { anchorId: id, anchorName: name, gameMode: "free", detailJson: JSON.stringify(detail) };
}

/// The body of start-current for a mode (multi-PK and sticker send none).
export function roundContextOf(mode: Mode, snapshot: RuntimeSnapshot | null): Record<string, unknown> | undefined {
  if (mode === "multi_pk" || mode === "sticker") return undefined;
  if (mode === "pk") {
    const defender = snapshot?.pk?.defenderIds?.[0] ?? null;
    const attacker = snapshot?.pk?.attackerIds?.[0] ?? null;
    return {
      anchorId: defender,
      anchorName: anchorName(snapshot, defender) || snapshot?.pk?.defenderAnchorName || "",
      gameMode: "pk",
      attackerAnchorId: attacker,
      attackerAnchorName: anchorName(snapshot, attacker) || snapshot?.pk?.attackerAnchorName || "",
    };
  }
  const id = snapshot?.activeAnchorId ?? null;
  return { anchorId: id, anchorName: anchorName(snapshot, id), gameMode: mode };
}

// The round's ended record of a PK part, when the snapshot holds it.
function endedOf<T extends { roundNumber: number }>(snapshot: RuntimeSnapshot | null, records: T[] | undefined): T | null {
  const record = records?.[0];
  return snapshot?.roundStatus === "ended" && record && Number(record.roundNumber) === Number(snapshot.currentRound) ? record : null;
}

// A round the host ends is posted before the runtime settles it: its
// winner is then the one the scores and the advantage rule give.
function pkRoundRecordOf(snapshot: RuntimeSnapshot | null, config: Json): Record<string, unknown> {
  const pk = snapshot?.pk;
  const record = endedOf(snapshot, pk?.roundRecords);
  const defender = record ? record.defenderAnchorId : pk?.defenderIds?.[0] ?? null;
  const attacker = record ? record.attackerAnchorId : pk?.attackerIds?.[0] ?? null;
  const defenderName = record?.defenderAnchorName || anchorName(snapshot, defender);
  const attackerName = record?.attackerAnchorName || anchorName(snapshot, attacker);
  const defenderScore = record ? num(record.defenderScore) : num(pk?.defenderScore);
  const attackerScore = record ? num(record.attackerScore) : num(pk?.attackerScore);
  const winner = record?.winner ?? pk?.winner ?? (pk ? pkWinnerOf(defenderScore, attackerScore, config?.advantage) : null);
  const method = record?.scoringMethod;
  const live = snapshot?.roundStatus === "running" || snapshot?.roundStatus === "paused";
  const streak = record?.defenderWinStreakAtStart ?? (live ? pk?.defenderWinStreak : undefined);
  const detail: Record<string, unknown> = {
    defenderAnchorId: defender,
    defenderAnchorName: defenderName,
    attackerAnchorId: attacker,
    attackerAnchorName: attackerName,
    defenderTargetGifts: pk?.defenderTargetGifts ?? [],
    attackerTargetGifts: pk?.attackerTargetGifts ?? [],
    defenderGiftScore: defenderScore,
    attackerGiftScore: attackerScore,
    winnerAnchorId: winner === "defender" ? defender : winner === "attacker" ? attacker : null,
  };
  if (method === "split" || method === "defender") detail.scoringMethod = method;
  if (streak !== undefined) detail.defenderWinStreakAtStart = streak;
  return {
    anchorId: defender,
    anchorName: defenderName,
    attackerAnchorId: attacker,
    attackerAnchorName: attackerName,
    defenderScore,
    attackerScore,
    gameMode: "pk",
    detailJson: JSON.stringify(detail),
  };
}

function multiPkRoundRecordOf(snapshot: RuntimeSnapshot | null, config: Json): Record<string, unknown> {
  const part = snapshot?.multiPk;
  const record = endedOf(snapshot, part?.roundRecords);
  const positions = record ? record.positions : part?.positions ?? [];
  const participants = positions
    .filter((p) => p.anchorId)
    .map((p) => ({
      anchorId: p.anchorId,
      anchorName: anchorName(snapshot, p.anchorId) || p.label,
      giftScore: num(record ? p.score : (p as { roundScore?: number }).roundScore),
    }));
  const configured = Math.floor(Number(config?.winnerCount));
  const winnerCount = Math.max(1, num(record?.winnerCount) || (configured >= 1 ? configured : 1));
  // A live round's winners are the ones its scores give, as the runtime settles them.
  const winners = record
    ? record.winnerAnchorIds
    : multiPkWinners(participants.map((p) => ({ anchorId: String(p.anchorId), score: p.giftScore })), winnerCount);
  const detail: Record<string, unknown> = { participants };
  if (winners?.length) detail.winnerAnchorIds = winners;
  detail.winnerCount = winnerCount;
  return { gameMode: "multi_pk", detailJson: JSON.stringify(detail) };
}

/// Whether an answer of start-current says the round had already begun.
export const ONLY_IDLE_CAN_START = "only idle round can be started";
export const MUST_END_BEFORE_NEXT = "current round must be ended before creating the next round";

export type StartRecovery = { kind: "unrecoverable" } | { kind: "createNext" } | { kind: "running" };

/// What to do when start-current was refused because the round is not idle.
// Untyped: the vendor's round list JSON.
export function startRecovery(rounds: any[]): StartRecovery {
  if (!rounds.length) return { kind: "unrecoverable" };
  const latest = [...rounds].sort((a, b) => num(b.roundNumber) - num(a.roundNumber))[0];
  if (latest.status === "ENDED") return { kind: "createNext" };
  if (latest.status === "RUNNING") return { kind: "running" };
  return { kind: "unrecoverable" };
}

/// When create-next was refused although the latest round is a fresh idle
/// one after an ended round, that round counts as created.
export function createdNextFromRounds(rounds: any[]): Record<string, unknown> | null {
  const sorted = [...rounds].sort((a, b) => num(b.roundNumber) - num(a.roundNumber));
  const [latest, before] = sorted;
  if (!latest || !before || latest.status !== "IDLE" || latest.startTime || before.status !== "ENDED") return null;
  const scored = Array.isArray(latest.anchors) && latest.anchors.some((a: any) => num(a?.score) > 0);
  if (scored) return null;
  return { sessionStatus: "RUNNING", currentRound: latest.roundNumber, roundId: latest.id, roundNumber: latest.roundNumber, roundStatus: "IDLE", roundType: "NORMAL" };
}

// A JSON text's value, read by the caller's own checks.
