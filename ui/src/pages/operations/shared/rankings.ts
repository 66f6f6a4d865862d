// The rankings both single-anchor panels show: users summed over their
// contributions, anchors ranked with the gap to the row above, and the
// vendor's gift records as a round's gift list shows them.
import { formatTag, nameCollator } from "../../../i18n/languages";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object";

const collators = new Map<string, Intl.Collator>();
/// The interface language's collation ("zh_CN" → "zh-CN"), memoised; an
/// unknown language collates as "en-US".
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

/// A record's votes: comment votes plus like votes (none when it is no record).
export const votesOf = (v: unknown) => (isObject(v) ? num(v.commentVotes) + num(v.likeVotes) : 0);

/// An entry of the runtime's anchor leaderboard: its votes, and its gift
/// score (the entry's score less its votes) with the anchor's adjustments.
export function boardScores(entry: unknown, adjustment: number): { giftScore: number; votes: number } {
  const votes = votesOf(entry);
  return { giftScore: num(isObject(entry) ? entry.score : 0) - votes + adjustment, votes };
}

export interface UserRankRow {
  key: string;
  userId: string;
  userName: string;
  userAvatar: string | null;
  score: number;
  giftCount: number;
  rank: number;
}

/// Users of one or more contribution lists, summed by user id (or by name
/// when a contribution has no id; one with neither is nobody's), best
/// first: score, then gift count (both descending), then name in `collator`.
// The user a contribution counts for: by id, else by name; none without either.
// Kept per contribution object: the page keeps the objects of the entries a
// new state did not change, so a long round's lists are keyed once, not on
// every state.
const userKeys = new WeakMap<object, string | null>();
function userKeyOf(c: unknown): string | null {
  if (!isObject(c)) return null;
  const known = userKeys.get(c);
  if (known !== undefined) return known;
  const userId = text(c.userId);
  const userName = userId ? "" : text(c.userName);
  const key = userId ? `id:${userId}` : userName ? `name:${userName}` : null;
  userKeys.set(c, key);
  return key;
}

/// How many users `rankUsers` would rank in one list, without ranking them,
/// for a list that changes a little from one call to the next (a running
/// round's contributions, state after state): the counts by
/// user of the list before are kept, and a new list is counted from the
/// places whose entry is not the very object that was there (a state keeps
/// the objects of the entries it did not change), rather than keyed whole.
export function userCounter(): (list: unknown) => number {
  // A copy of the list counted: a page never edits a state's lists, but a
  // list edited in place would otherwise look unchanged.
  let last: unknown[] = [];
  const counts = new Map<string, number>();
  const add = (entry: unknown, by: 1 | -1) => {
    const key = userKeyOf(entry);
    if (!key) return;
    const n = (counts.get(key) ?? 0) + by;
    if (n === 0) counts.delete(key);
    else counts.set(key, n);
  };
  return (list) => {
    const next = Array.isArray(list) ? list : [];
    const shared = Math.min(last.length, next.length);
    let changed = Math.max(last.length, next.length) - shared;
    for (let i = 0; i < shared; i++) if (last[i] !== next[i]) changed++;
    if (changed * 2 > next.length) {
      // Mostly new: counted afresh.
      counts.clear();
      for (const c of next) add(c, 1);
    } else if (changed > 0) {
      for (let i = 0; i < shared; i++) if (last[i] !== next[i]) add(last[i], -1), add(next[i], 1);
      for (let i = shared; i < last.length; i++) add(last[i], -1);
      for (let i = shared; i < next.length; i++) add(next[i], 1);
    }
    last = next.slice();
    return counts.size;
  };
}

/// The users of `lists` summed and ranked by score, then (unless `tie` is
/// "name") gift count, then name.
export function rankUsers(lists: unknown[], collator: Intl.Collator, tie: "giftCount" | "name" = "giftCount"): UserRankRow[] {
  const byKey = new Map<string, Omit<UserRankRow, "rank">>();
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const c of list) {
      const key = userKeyOf(c);
      if (!key) continue;
      const userId = text(c.userId);
      const userName = text(c.userName);
      const avatar = typeof c.userAvatar === "string" ? c.userAvatar : null;
      const row = byKey.get(key);
      if (row) {
        row.score += num(c.score);
        row.giftCount += num(c.giftCount);
        if (!row.userAvatar && avatar) row.userAvatar = avatar;
      } else {
        byKey.set(key, { key, userId, userName, userAvatar: avatar, score: num(c.score), giftCount: num(c.giftCount) });
      }
    }
  }
  const rows = [...byKey.values()];
  const byGifts = tie === "giftCount";
  rows.sort((a, b) => b.score - a.score || (byGifts ? b.giftCount - a.giftCount : 0) || collator.compare(a.userName, b.userName));
  return rows.map((r, i) => ({ ...r, rank: i + 1 }));
}

/// The viewers of the PK games' panels (PK and multi-PK) ranked as
/// `rankUsers` does, their names in the "zh-CN" collation whatever the
/// interface's language; the free and solo panels take the interface's.
export const rankPkUsers = (lists: unknown[], tie: "giftCount" | "name" = "giftCount"): UserRankRow[] => rankUsers(lists, nameCollator(), tie);

/// The users whose name or id contains `keyword` (case-insensitive).
export function searchUsers<T extends { userId: string; userName: string }>(rows: T[], keyword: string): T[] {
  const k = keyword.trim().toLowerCase();
  if (!k) return rows;
  return rows.filter((r) => r.userName.toLowerCase().includes(k) || r.userId.toLowerCase().includes(k));
}

export interface Ranked {
  rank: number;
  /// How far the row above is ahead (never negative; 0 for the first row).
  gap: number;
  /// How far this row is ahead of the row below (never negative; 0 for the last row).
  lead: number;
}

export interface AnchorRanking<T> {
  /// The score ranked by (descending); the row's `score` by default.
  scoreOf?: (row: T) => number;
  /// A second score for equal scores (descending).
  thenBy?: (row: T) => number;
  /// The names' order for the rest; "zh-CN" by default.
  collator?: Intl.Collator;
}

/// Anchor rows by score (descending), then name, each with its rank, its
/// gap to the row above and its lead over the row below.
export function rankAnchors<T extends { name: string }>(rows: T[], how: AnchorRanking<T> = {}): (T & Ranked)[] {
  const scoreOf = how.scoreOf ?? ((r: T) => num((r as { score?: unknown }).score));
  const thenBy = how.thenBy ?? (() => 0);
  const collator = how.collator ?? nameCollator();
  const sorted = [...rows].sort((a, b) => scoreOf(b) - scoreOf(a) || thenBy(b) - thenBy(a) || collator.compare(a.name, b.name));
  return sorted.map((r, i) => ({
    ...r,
    rank: i + 1,
    gap: i === 0 ? 0 : Math.max(0, scoreOf(sorted[i - 1]) - scoreOf(r)),
    lead: i === sorted.length - 1 ? 0 : Math.max(0, scoreOf(r) - scoreOf(sorted[i + 1])),
  }));
}

/// A gift's key in a list of gifts: its detail key, else its message id.
export const giftRowKey = (g: { giftDetailKey?: unknown; messageId?: unknown } | null | undefined) => String(g?.giftDetailKey ?? g?.messageId ?? "");

/// A list of the vendor's gift records newest first (by their time; those
/// of one time in the reverse of the vendor's order), kept per list: a
/// state that leaves the list as it was sorts nothing.
const newestLists = new WeakMap<readonly GiftRecord[], GiftRecord[]>();
export function newestFirst(list: readonly GiftRecord[]): GiftRecord[] {
  let sorted = newestLists.get(list);
  if (!sorted) {
    sorted = [...list].reverse().sort((a, b) => num(b.messageTimestamp) - num(a.messageTimestamp));
    newestLists.set(list, sorted);
  }
  return sorted;
}

export interface GiftRecordTexts {
  unknownUser: string;
  giftFallback: string;
}

/// What a round's gift list reads of a gift: the runtime's details and the
/// vendor's records (as `giftRecordOf` gives them) both have it.
export interface GiftRow {
  giftDetailKey?: string;
  messageId: string;
  userName: string;
  /// The sender's level; none or 0 shows no badge.
  level?: number | null;
  giftName: string;
  giftIcon?: string | null;
  quantity: number;
  displayQuantity: number;
  totalPrice: number;
  pending?: boolean;
  /// A vendor record keeps the id as the vendor sent it (text or number).
  assignedAnchorId?: unknown;
}

export type GiftRecord = ReturnType<typeof giftRecordOf>;

/// A vendor gift record as a round's gift list shows it.
export function giftRecordOf(given: unknown, texts: GiftRecordTexts) {
  // Raw vendor JSON: every field is read through num/text or passed on as it came.
  const raw: Record<string, unknown> = isObject(given) ? given : {};
  const quantity = Math.max(1, Math.round(num(raw.quantity ?? raw.repeatCount ?? 1) || 1));
  const totalPrice = Math.max(0, Math.round(num(raw.totalCost)));
  const unitPrice = Math.max(0, Math.round(raw.diamondCost !== undefined && raw.diamondCost !== null ? num(raw.diamondCost) : totalPrice / quantity));
  const bound = raw.bindType === "MANUAL" || raw.bindType === "SINGLE";
  const giftId = text(raw.giftId) || "unknown-gift";
  return {
    messageId: text(raw.messageId ?? raw.msgId ?? raw.logId ?? raw.id),
    messageTimestamp: num(raw.messageTimeStamp ?? raw.createdAt),
    userId: text(raw.userId) || `user-${text(raw.id)}`,
    senderTiktokId: raw.senderTiktokId ?? null,
    level: num(raw.userLevel) > 0 ? num(raw.userLevel) : null,
    userName: text(raw.userName) || texts.unknownUser,
    userAvatar: typeof raw.userAvatar === "string" ? raw.userAvatar : null,
    giftId,
    giftName: text(raw.giftName) || text(raw.giftId) || texts.giftFallback,
    giftIcon: typeof raw.giftIcon === "string" ? raw.giftIcon : null,
    quantity,
    totalPrice,
    unitPrice,
    displayQuantity: Math.max(1, quantity),
    repeatCount: raw.repeatCount ?? null,
    isCombo: Boolean(raw.isCombo),
    groupId: raw.groupId ?? null,
    repeatEnd: raw.repeatEnd ?? null,
    ...(bound ? { assignedAnchorId: raw.assignedAnchorId ?? null, assignedAnchorName: raw.assignedAnchorName ?? null } : {}),
  };
}
