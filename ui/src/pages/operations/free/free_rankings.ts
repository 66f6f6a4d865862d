// The free panel's lists: the round list (the runtime's records and the live
// round) and the anchor leaderboard.
import type { RebuiltRound } from "../shared/mode_rules";
import { boardScores, rankAnchors, votesOf, type Ranked } from "../shared/rankings";
import type { FreeModeSnapshot, RuntimeGiftDetail, RuntimeSnapshot, RuntimeUserContribution } from "../../../bridge/runtime_snapshot";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));

export interface RoundEntry {
  key: string;
  live: boolean;
  roundNumber: number;
  anchorId: string;
  anchorName: string;
  /// Gift score as the runtime counted it.
  baseScore: number;
  /// Gift score with the adjustments of this anchor and round.
  score: number;
  votes: number;
  target: number | null;
  targetReached: boolean;
  endedAt: number | null;
  contributions: RuntimeUserContribution[];
  giftDetails: RuntimeGiftDetail[] | null;
}

export interface RoundListInput {
  snapshot: RuntimeSnapshot | null;
  running: boolean;
  /// Anchor id and round number → the adjustments that count for progress.
  adjustment: (anchorId: string, round: number) => number;
  anchorName: (anchorId: string) => string;
}

export const liveRoundKey = (round: number) => `free-live-round-${round}`;

// A settled round's entry, kept per record object: a new state shares the
// objects of the records it did not change, so their entries (and the rows
// drawn from them) stay the same objects from one state to the next.
const settledEntries = new WeakMap<object, RoundEntry>();

function settledEntry(r: FreeRoundRecordLike, adjustment: RoundListInput["adjustment"], anchorName: RoundListInput["anchorName"]): RoundEntry {
  const anchorId = text(r?.anchorId);
  const roundNumber = num(r?.roundNumber);
  const name = text(r?.anchorName) || anchorName(anchorId);
  const score = Math.max(0, num(r?.score)) + adjustment(anchorId, roundNumber);
  const kept = r && typeof r === "object" ? settledEntries.get(r) : undefined;
  if (kept && kept.anchorName === name && kept.score === score) return kept;
  const target = r?.targetScoreEnabled && num(r?.targetScore) > 0 ? num(r.targetScore) : null;
  const entry: RoundEntry = {
    key: text(r?.id) || `free-round-${roundNumber}`,
    live: false,
    roundNumber,
    anchorId,
    anchorName: name,
    baseScore: Math.max(0, num(r?.score)),
    score,
    votes: votesOf(r),
    target,
    targetReached: Boolean(r?.targetReached),
    endedAt: typeof r?.endedAt === "number" ? r.endedAt : null,
    contributions: Array.isArray(r?.contributions) ? r.contributions : [],
    giftDetails: Array.isArray(r?.giftDetails) && r.giftDetails.length ? r.giftDetails : null,
  };
  if (r && typeof r === "object") settledEntries.set(r, entry);
  return entry;
}

type FreeRoundRecordLike = NonNullable<FreeModeSnapshot["roundRecords"]>[number];

/// The snapshot's round records (newest round first, then the latest end)
/// and, while a round runs or is paused, the live round on top.
export function freeRoundList({ snapshot, running, adjustment, anchorName }: RoundListInput): RoundEntry[] {
  const records = Array.isArray(snapshot?.free?.roundRecords) ? snapshot.free.roundRecords : [];
  const list: RoundEntry[] = records.map((r) => settledEntry(r, adjustment, anchorName));
  list.sort((a, b) => b.roundNumber - a.roundNumber || (b.endedAt ?? 0) - (a.endedAt ?? 0));
  if (running && snapshot) {
    const free: Partial<FreeModeSnapshot> = snapshot.free ?? {};
    const anchorId = text(snapshot.activeAnchorId ?? free.selectedAnchorId);
    const roundNumber = num(snapshot.currentRound);
    const baseScore = num(free.currentRoundScore);
    const score = baseScore + adjustment(anchorId, roundNumber);
    const votes = votesOf(free.interactiveVote);
    const target = free.targetScoreEnabled && num(free.targetScore) > 0 ? num(free.targetScore) : null;
    list.unshift({
      key: liveRoundKey(roundNumber),
      live: true,
      roundNumber,
      anchorId,
      anchorName: anchorName(anchorId),
      baseScore,
      score,
      votes,
      target,
      targetReached: target !== null && score + votes >= target,
      endedAt: null,
      contributions: Array.isArray(free.currentRoundContributions) ? free.currentRoundContributions : [],
      giftDetails: Array.isArray(free.currentRoundGiftDetails) ? free.currentRoundGiftDetails : [],
    });
  }
  return list;
}

/// The round shown open: the chosen one while it is listed, else the
/// newest; none when the host closed it ("").
export function expandedEntry(entries: RoundEntry[], expandedRoundId: string | null): RoundEntry | null {
  if (expandedRoundId === "") return null;
  return entries.find((e) => e.key === expandedRoundId) ?? entries[0] ?? null;
}

/// What a round's summary says of its target: over by, or short of, how much.
export function targetGap(entry: Pick<RoundEntry, "score" | "votes" | "target">): { over: boolean; value: number } | null {
  if (entry.target === null) return null;
  const judged = entry.score + entry.votes;
  return judged >= entry.target ? { over: true, value: judged - entry.target } : { over: false, value: entry.target - judged };
}

export interface BoardRow {
  id: string;
  name: string;
  avatar: string | null;
  giftScore: number;
  votes: number;
  score: number;
  rounds: number;
  eliminated: boolean;
}

export interface BoardInput {
  snapshot: RuntimeSnapshot | null;
  anchors: { id: string; name: string; avatar: string | null }[];
  rounds: RoundEntry[];
  rebuilt: RebuiltRound[];
  eliminated: string[];
  adjustmentOf: (anchorId: string) => number;
}

/// The anchor leaderboard: the runtime's own while nothing was rebuilt from
/// the vendor's rounds, else sums over the records, the rebuilt rounds and
/// the live round; each with the session's adjustments, ranked.
export function freeLeaderboard({ snapshot, anchors, rounds, rebuilt, eliminated, adjustmentOf }: BoardInput): (BoardRow & Ranked)[] {
  const roundsOf = (id: string) => rounds.filter((r) => r.anchorId === id).length;
  const board = Array.isArray(snapshot?.leaderboard) ? snapshot.leaderboard : null;
  let rows: BoardRow[];
  if (board && rebuilt.length === 0) {
    rows = board.map((r) => {
      const id = text(r?.id);
      const { giftScore, votes } = boardScores(r, adjustmentOf(id));
      const own = anchors.find((a) => a.id === id);
      return { id, name: text(r?.name) || own?.name || "", avatar: own?.avatar ?? null, giftScore, votes, score: giftScore + votes, rounds: roundsOf(id), eliminated: eliminated.includes(id) };
    });
  } else {
    rows = anchors.map((a) => {
      let giftScore = 0;
      let votes = 0;
      for (const r of rounds) if (r.anchorId === a.id) (giftScore += r.baseScore), (votes += r.votes);
      for (const r of rebuilt) if (r.anchorId === a.id) (giftScore += r.score), (votes += r.commentVotes + r.likeVotes);
      giftScore += adjustmentOf(a.id);
      return { id: a.id, name: a.name, avatar: a.avatar, giftScore, votes, score: giftScore + votes, rounds: roundsOf(a.id), eliminated: eliminated.includes(a.id) };
    });
  }
  return rankAnchors(rows);
}
