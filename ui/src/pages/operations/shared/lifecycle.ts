// The round life cycle as plain functions: which snapshot counts for a
// panel, the shown round status, when the page ends a round by itself,
// how a refused start recovers.
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { CONFIG_KEYS, isGameMode, type GameMode, type PresetRecord } from "../../../domain/preset_record";
import { modeOf, type Mode, type RoundStatus, type Session } from "../../../domain/session";
import { looseNumber, recordAnchorOf } from "./gift_details";
import { isRecord } from "../../../domain/sub_records";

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

/// Whether an answer of start-current says the round had already begun.
export const ONLY_IDLE_CAN_START = "only idle round can be started";
export const MUST_END_BEFORE_NEXT = "current round must be ended before creating the next round";

export type StartRecovery = { kind: "unrecoverable" } | { kind: "createNext" } | { kind: "running" };

/// What to do when start-current was refused because the round is not idle.
export function startRecovery(rounds: readonly unknown[]): StartRecovery {
  const latest = latestRound(rounds);
  if (!latest) return { kind: "unrecoverable" };
  if (latest.status === "ENDED") return { kind: "createNext" };
  if (latest.status === "RUNNING") return { kind: "running" };
  return { kind: "unrecoverable" };
}

// The vendor's round list, its entries read field by field.
const latestRound = (rounds: readonly unknown[]): Record<string, unknown> | undefined =>
  rounds.filter(isRecord).sort((a, b) => num(b.roundNumber) - num(a.roundNumber))[0];

export interface StartedRound {
  roundStartedAt: number;
  anchorScores: Record<string, number>;
}

/// The vendor's running round as the runtime resumes it after a restart:
/// the latest round's id and start (ms; a number or a date text), or null
/// when it has no readable start.
export function runningRoundOf(rounds: readonly unknown[]): { roundId: string; startedAt: number } | null {
  const latest = latestRound(rounds);
  if (latest?.status !== "RUNNING" || latest.id === undefined || latest.id === null) return null;
  const given = latest.startTime;
  const startedAt = typeof given === "string" && !/^\s*\d+\s*$/.test(given) ? Date.parse(given) : looseNumber(given);
  return Number.isFinite(startedAt) && startedAt > 0 ? { roundId: String(latest.id), startedAt: Math.round(startedAt) } : null;
}

/// What the vendor booked per anchor in a round: each gift record's cost
/// summed for the anchor it is booked to (records of no anchor count for none).
export function bookedScores(records: readonly unknown[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of records) {
    const anchor = recordAnchorOf(r);
    const cost = Math.max(0, Math.round(looseNumber((r as { totalCost?: unknown }).totalCost)));
    if (anchor && cost > 0) out[anchor] = (out[anchor] ?? 0) + cost;
  }
  return out;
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
