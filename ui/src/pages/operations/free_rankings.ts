// The free panel's lists: the round list (the runtime's records and the live
// round), the anchor leaderboard, the user rankings, and the vendor's gift
// records as the round list shows them.
import { formatTag, nameCollator } from "../../i18n/languages";
import type { RebuiltRound } from "./mode_rules";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));

export interface UserRankRow {
  key: string;
  userId: string;
  userName: string;
  userAvatar: string | null;
  score: number;
  giftCount: number;
  rank: number;
}

const collators = new Map<string, Intl.Collator>();
/// The interface language's collation ("zh_CN" → "zh-CN"), memoised.
export function localeCollator(language: string): Intl.Collator {
  const tag = formatTag(language || "en_US");
  let found = collators.get(tag);
  if (!found) {
    try {
      found = new Intl.Collator(tag);
    } catch {
      found = new Intl.Collator("en-US");
    }
    collators.set(tag, found);
  }
  return found;
}

/// Users of one or more contribution lists, summed by user id (or by name
/// when a contribution has no id), best first: score, then gift count (both
/// descending), then name in `collator`.
export function rankUsers(lists: unknown[][], collator: Intl.Collator): UserRankRow[] {
  const byKey = new Map<string, Omit<UserRankRow, "rank">>();
  for (const list of lists) {
    for (const c of list as any[]) {
      if (!c || typeof c !== "object") continue;
      const userId = text(c.userId);
      const userName = text(c.userName);
      const key = userId ? `id:${userId}` : `name:${userName}`;
      const row = byKey.get(key);
      if (row) {
        row.score += num(c.score);
        row.giftCount += num(c.giftCount);
        if (!row.userAvatar && typeof c.userAvatar === "string") row.userAvatar = c.userAvatar;
      } else {
        byKey.set(key, { key, userId, userName, userAvatar: typeof c.userAvatar === "string" ? c.userAvatar : null, score: num(c.score), giftCount: num(c.giftCount) });
      }
    }
  }
  const rows = [...byKey.values()];
  rows.sort((a, b) => b.score - a.score || b.giftCount - a.giftCount || collator.compare(a.userName, b.userName));
  return rows.map((r, i) => ({ ...r, rank: i + 1 }));
}

/// The users whose name or id contains `keyword` (case-insensitive).
export function searchUsers(rows: UserRankRow[], keyword: string): UserRankRow[] {
  const k = keyword.trim().toLowerCase();
  if (!k) return rows;
  return rows.filter((r) => r.userName.toLowerCase().includes(k) || r.userId.toLowerCase().includes(k));
}

export interface Ranked {
  rank: number;
  gap: number;
}

/// Anchor rows by score (descending), then name in "zh-CN" collation, each
/// with its rank and its gap to the row above (never negative).
export function rankAnchors<T extends { name: string; score: number }>(rows: T[]): (T & Ranked)[] {
  const collator = nameCollator();
  const sorted = [...rows].sort((a, b) => b.score - a.score || collator.compare(a.name, b.name));
  return sorted.map((r, i) => ({ ...r, rank: i + 1, gap: i === 0 ? 0 : Math.max(0, sorted[i - 1].score - r.score) }));
}

const votesOf = (v: any) => (v && typeof v === "object" ? num(v.commentVotes) + num(v.likeVotes) : 0);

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
  contributions: any[];
  giftDetails: any[] | null;
}

export interface RoundListInput {
  snapshot: any | null;
  running: boolean;
  /// Anchor id and round number → the adjustments that count for progress.
  adjustment: (anchorId: string, round: number) => number;
  anchorName: (anchorId: string) => string;
}

export const liveRoundKey = (round: number) => `free-live-round-${round}`;

/// The snapshot's round records (newest round first, then the latest end)
/// and, while a round runs or is paused, the live round on top.
export function freeRoundList({ snapshot, running, adjustment, anchorName }: RoundListInput): RoundEntry[] {
  const records: any[] = Array.isArray(snapshot?.free?.roundRecords) ? snapshot.free.roundRecords : [];
  const list: RoundEntry[] = records.map((r) => {
    const anchorId = text(r?.anchorId);
    const roundNumber = num(r?.roundNumber);
    const target = r?.targetScoreEnabled && num(r?.targetScore) > 0 ? num(r.targetScore) : null;
    return {
      key: text(r?.id) || `free-round-${roundNumber}`,
      live: false,
      roundNumber,
      anchorId,
      anchorName: text(r?.anchorName) || anchorName(anchorId),
      baseScore: Math.max(0, num(r?.score)),
      score: Math.max(0, num(r?.score)) + adjustment(anchorId, roundNumber),
      votes: votesOf(r),
      target,
      targetReached: Boolean(r?.targetReached),
      endedAt: typeof r?.endedAt === "number" ? r.endedAt : null,
      contributions: Array.isArray(r?.contributions) ? r.contributions : [],
      giftDetails: Array.isArray(r?.giftDetails) && r.giftDetails.length ? r.giftDetails : null,
    };
  });
  list.sort((a, b) => b.roundNumber - a.roundNumber || (b.endedAt ?? 0) - (a.endedAt ?? 0));
  if (running && snapshot) {
    const free = snapshot.free ?? {};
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
  snapshot: any | null;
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
  const board: any[] | null = Array.isArray(snapshot?.leaderboard) ? snapshot.leaderboard : null;
  let rows: BoardRow[];
  if (board && rebuilt.length === 0) {
    rows = board.map((r) => {
      const id = text(r?.id);
      const votes = num(r?.commentVotes) + num(r?.likeVotes);
      const giftScore = num(r?.score) - votes + adjustmentOf(id);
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

export interface GiftRecordTexts {
  unknownUser: string;
  giftFallback: string;
}

/// A vendor gift record as the round list shows it.
export function giftRecordOf(raw: any, texts: GiftRecordTexts) {
  const quantity = Math.max(1, Math.round(num(raw?.quantity ?? raw?.repeatCount ?? 1) || 1));
  const totalPrice = Math.max(0, Math.round(num(raw?.totalCost)));
  const unitPrice = Math.max(0, Math.round(raw?.diamondCost !== undefined && raw?.diamondCost !== null ? num(raw.diamondCost) : totalPrice / quantity));
  const bound = raw?.bindType === "MANUAL" || raw?.bindType === "SINGLE";
  const giftId = text(raw?.giftId) || "unknown-gift";
  return {
    messageId: text(raw?.messageId ?? raw?.msgId ?? raw?.logId ?? raw?.id),
    messageTimestamp: num(raw?.messageTimeStamp ?? raw?.createdAt),
    userId: text(raw?.userId) || `user-${text(raw?.id)}`,
    senderTiktokId: raw?.senderTiktokId ?? null,
    level: num(raw?.userLevel) > 0 ? num(raw.userLevel) : null,
    userName: text(raw?.userName) || texts.unknownUser,
    userAvatar: typeof raw?.userAvatar === "string" ? raw.userAvatar : null,
    giftId,
    giftName: text(raw?.giftName) || text(raw?.giftId) || texts.giftFallback,
    giftIcon: typeof raw?.giftIcon === "string" ? raw.giftIcon : null,
    quantity,
    totalPrice,
    unitPrice,
    displayQuantity: Math.max(1, quantity),
    repeatCount: raw?.repeatCount ?? null,
    isCombo: Boolean(raw?.isCombo),
    groupId: raw?.groupId ?? null,
    repeatEnd: raw?.repeatEnd ?? null,
    ...(bound ? { assignedAnchorId: raw?.assignedAnchorId ?? null, assignedAnchorName: raw?.assignedAnchorName ?? null } : {}),
  };
}

/// Loads of a round's gift records: at most one per `quietMs` per round; a
/// request inside the quiet time runs when it is over, so the last change
/// is always loaded.
export class RoundGiftThrottle {
  private last = new Map<string, number>();
  private waiting = new Map<string, unknown>();
  constructor(
    private readonly quietMs: number,
    private readonly now: () => number,
    private readonly timers: { setTimeout: (fn: () => void, ms: number) => unknown; clearTimeout: (id: any) => void },
  ) {}

  request(key: string, load: () => void) {
    if (this.waiting.has(key)) return;
    const since = this.now() - (this.last.get(key) ?? -Infinity);
    if (since >= this.quietMs) {
      this.last.set(key, this.now());
      load();
      return;
    }
    const id = this.timers.setTimeout(() => {
      this.waiting.delete(key);
      this.request(key, load);
    }, this.quietMs - since);
    this.waiting.set(key, id);
  }

  dispose() {
    for (const id of this.waiting.values()) this.timers.clearTimeout(id);
    this.waiting.clear();
  }
}
