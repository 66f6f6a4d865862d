// The free and solo modes' own rules: round targets, levels and phases.
import { jsonAt } from "../../../bridge/native";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";

/// The chase target of the selected anchor: the gap to the lowest score
/// above it; the fixed target when nothing is known, or none when the
/// fallback is "free" and nobody is above.
export function chaseTarget(
  scores: Record<string, number> | null,
  selectedId: string | null,
  fixed: number | null,
  noChaseFallback: "fixed" | "free",
): number | null {
  const values = scores ? Object.values(scores) : [];
  if (!scores || values.every((s) => s <= 0)) return fixed;
  const own = selectedId !== null ? scores[selectedId] : undefined;
  const above = own === undefined ? [] : values.filter((s) => s > own);
  if (own === undefined || above.length === 0) return noChaseFallback === "free" ? null : fixed;
  return Math.min(...above) - own;
}

/// The payload of the round target command sent right before the start:
/// the chase target's form, or null (a present but empty payload, which
/// clears a target set earlier).
export function roundTargetPayload(
  targetEnabled: boolean,
  targetMode: "fixed" | "chase",
  target: number | null,
): { enabled: boolean; score: number } | null {
  if (targetEnabled && targetMode === "chase") return { enabled: target !== null, score: target ?? 0 };
  return null;
}

/// Free time progress: 0.1 plus 0.9 of the elapsed share.
export function freeTimeProgress(status: string, elapsedSeconds: number, durationSeconds: number): number {
  if (status === "ended") return 1;
  if (status === "idle") return 0;
  const duration = Math.max(1, durationSeconds);
  return 0.1 + 0.9 * Math.min(1, Math.max(0, elapsedSeconds / duration));
}

export const SOLO_PHASES = ["lv1", "lv2", "lv3", "breakthrough", "fever"] as const;
export type SoloPhase = (typeof SOLO_PHASES)[number];

/// The level a score reaches in the solo configuration.
export function soloLevel(score: number, config: unknown): SoloPhase {
  const reached = (part: string, key: string) => {
    const at = jsonAt(config, part, key);
    return positive(at) && score >= at;
  };
  if ((jsonAt(config, "subMode") ?? "free") === "stage") {
    if (reached("stage", "level3Score")) return "breakthrough";
    if (reached("stage", "level2Score")) return "lv3";
    if (reached("stage", "level1Score")) return "lv2";
    return "lv1";
  }
  if (reached("free", "level3Score")) return "lv3";
  if (reached("free", "level2Score")) return "lv2";
  return "lv1";
}

function positive(v: unknown): v is number {
  return typeof v === "number" && v > 0;
}

/// The phase shown: the snapshot's fever or breakthrough as it is, else the
/// higher of the snapshot's phase and the computed level.
export function shownPhase(snapshotPhase: unknown, computed: SoloPhase): SoloPhase {
  if (snapshotPhase === "fever" || snapshotPhase === "breakthrough") return snapshotPhase;
  const at = SOLO_PHASES.indexOf(snapshotPhase as SoloPhase);
  if (at < 0) return computed;
  return SOLO_PHASES[Math.max(at, SOLO_PHASES.indexOf(computed))];
}

/// A stage's name as configured, with the built-in fallbacks.
export function levelName(phase: SoloPhase, stage: unknown): string {
  const named = (key: string, fallback: string) => String(jsonAt(stage, key) || fallback);
  if (phase === "lv1") return named("level1Name", "Lv1");
  if (phase === "lv2") return named("level2Name", "Lv2");
  if (phase === "fever") return named("feverName", "Fever");
  return named("level3Name", phase === "breakthrough" ? "lv3" : "Lv3");
}

/// A throttle: presses within `quietMs` of the last accepted one are ignored.
export function pressGate(quietMs: number, now: () => number = Date.now) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < quietMs) return false;
    last = t;
    return true;
  };
}

export function clock(seconds: number): string {
  const s = Math.max(0, Math.ceil(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

export interface Baseline {
  gifts: Record<string, number>;
  votes: Record<string, number>;
}

export interface RebuiltRound {
  roundNumber: number;
  anchorId: string;
  score: number;
  commentVotes: number;
  likeVotes: number;
}

/// Ended vendor rounds with an anchor that the runtime's records lack, read
/// back from their round records. `liveRound` is the round the runtime still
/// plays (running or paused): when the host ends it, the vendor answers
/// before the runtime has ended it and recorded it, and counting it from the
/// vendor as well would score it twice.
// Untyped: the vendor's rounds and their detailJson before the checks below.
export function rebuiltRounds(serverRounds: any[], snapshotRecords: any[], liveRound: number | null = null): RebuiltRound[] {
  const known = new Set(snapshotRecords.map((r) => Number(r?.roundNumber)));
  if (liveRound !== null) known.add(liveRound);
  const out: RebuiltRound[] = [];
  for (const round of serverRounds) {
    if (round?.status !== "ENDED" || known.has(Number(round.roundNumber))) continue;
    let detail: any = {};
    try {
      detail = typeof round.detailJson === "string" ? JSON.parse(round.detailJson) : round.detailJson ?? {};
    } catch {
      detail = {};
    }
    const anchorId = detail?.anchorId ?? round.anchors?.[0]?.anchorId;
    if (!anchorId) continue;
    const people: any[] = Array.isArray(detail?.participants) ? detail.participants : [];
    out.push({
      roundNumber: Number(round.roundNumber),
      anchorId: String(anchorId),
      score: Number(detail?.giftScore ?? round.anchors?.[0]?.score) || 0,
      commentVotes: people.reduce((s, p) => s + (Number(p?.commentVotes) || 0), 0),
      likeVotes: people.reduce((s, p) => s + (Number(p?.likeVotes) || 0), 0),
    });
  }
  return out;
}

/// The rebuilt rounds summed per anchor: positive gift scores and positive votes.
// Untyped: as rebuiltRounds.
export function baselineFromRounds(serverRounds: any[], snapshotRecords: any[], liveRound: number | null = null): Baseline {
  const gifts: Record<string, number> = {};
  const votes: Record<string, number> = {};
  for (const round of rebuiltRounds(serverRounds, snapshotRecords, liveRound)) {
    const id = round.anchorId;
    const voteCount = round.commentVotes + round.likeVotes;
    if (round.score > 0) gifts[id] = (gifts[id] ?? 0) + round.score;
    if (voteCount > 0) votes[id] = (votes[id] ?? 0) + voteCount;
  }
  return { gifts, votes };
}

/// Whether the snapshot's leaderboard disagrees with its anchors plus the
/// baseline (then the runtime needs the baseline).
export function baselineMismatch(snapshot: RuntimeSnapshot | null | undefined, baseline: Baseline): boolean {
  const board = Array.isArray(snapshot?.leaderboard) ? snapshot.leaderboard : [];
  const anchors = Array.isArray(snapshot?.anchors) ? snapshot.anchors : [];
  if (!Object.keys(baseline.gifts).length && !Object.keys(baseline.votes).length) return false;
  const scoreOf = (id: string) => Number(anchors.find((a) => String(a?.id) === id)?.score) || 0;
  for (const row of board) {
    const id = String(row?.id);
    const rowVotes = (Number(row?.commentVotes) || 0) + (Number(row?.likeVotes) || 0);
    if ((Number(row?.score) || 0) - rowVotes !== scoreOf(id) + (baseline.gifts[id] ?? 0) + (baseline.votes[id] ?? 0)) return true;
  }
  const total = anchors.reduce((s, a) => s + (Number(a?.score) || 0), 0) + Object.values(baseline.gifts).reduce((s, v) => s + v, 0);
  return typeof snapshot?.totalDiamonds === "number" && snapshot.totalDiamonds !== total;
}

/// The round the runtime still plays, running or paused; null otherwise.
export function liveRoundOf(snapshot: { roundStatus?: unknown; currentRound?: unknown } | null | undefined): number | null {
  const status = snapshot?.roundStatus;
  if (status !== "running" && status !== "paused") return null;
  const round = Number(snapshot?.currentRound);
  return Number.isFinite(round) ? round : null;
}
