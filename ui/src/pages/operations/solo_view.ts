// What the solo panel shows of its rounds: the round selector, the shown
// round, the anchor leaderboard and the user rankings.
import { formatTag } from "../../i18n/languages";

export const CURRENT_ROUND = "current";
export const roundKeyOf = (roundNumber: unknown) => `round-${Number(roundNumber)}`;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

/// The selector's rounds: the current one, then each settled record.
export function roundKeys(records: any[]): string[] {
  return [CURRENT_ROUND, ...records.map((r) => roundKeyOf(r?.roundNumber))];
}

/// The record a key selects; none for the current round or a key whose
/// round is no longer listed.
export function selectedRecord(key: string, records: any[]): any | null {
  if (key === CURRENT_ROUND) return null;
  return records.find((r) => roundKeyOf(r?.roundNumber) === key) ?? null;
}

const collators = new Map<string, Intl.Collator>();
function localeCollator(language: string): Intl.Collator {
  let c = collators.get(language);
  if (!c) collators.set(language, (c = new Intl.Collator(formatTag(language))));
  return c;
}

export interface UserRow {
  userId: string;
  userName: string;
  userAvatar: string | null;
  score: number;
  giftCount: number;
  rank: number;
}

/// Contributions summed per user id (or name), ranked by score, then gift
/// count, then name in the interface language's order.
export function rankUsers(lists: any[][], language: string): UserRow[] {
  const byUser = new Map<string, UserRow>();
  for (const list of lists)
    for (const c of Array.isArray(list) ? list : []) {
      const key = String(c?.userId || c?.userName || "");
      if (!key) continue;
      const row = byUser.get(key) ?? { userId: String(c?.userId ?? ""), userName: String(c?.userName ?? ""), userAvatar: null, score: 0, giftCount: 0, rank: 0 };
      row.score += num(c?.score);
      row.giftCount += num(c?.giftCount);
      if (!row.userAvatar && typeof c?.userAvatar === "string" && /^https?:/i.test(c.userAvatar)) row.userAvatar = c.userAvatar;
      byUser.set(key, row);
    }
  const collator = localeCollator(language);
  const rows = [...byUser.values()].sort((a, b) => b.score - a.score || b.giftCount - a.giftCount || collator.compare(a.userName, b.userName));
  rows.forEach((r, i) => (r.rank = i + 1));
  return rows;
}

/// Rows whose user name or id contains the search text, case-insensitive.
export function searchUsers(rows: UserRow[], keyword: string): UserRow[] {
  const k = keyword.trim().toLowerCase();
  return k ? rows.filter((r) => r.userName.toLowerCase().includes(k) || r.userId.toLowerCase().includes(k)) : rows;
}

export interface SoloBoardRow {
  id: string;
  name: string;
  giftScore: number;
  votes: number;
  total: number;
  rounds: number;
  marker: "live" | "completed" | null;
  gap: number;
  lead: number;
}

/// Every preset anchor: its gift score (the snapshot's score less its votes,
/// plus the adjustments), votes, total and round count, ranked by total,
/// then gift score, then name; with the gap to the row above and the lead
/// over the row below.
export function soloLeaderboard(input: {
  anchors: { id: string; name: string }[];
  snapshot: any;
  records: any[];
  adjustments: Record<string, number>;
  liveAnchorId: string | null;
  endedAnchorId: string | null;
  language: string;
}): SoloBoardRow[] {
  const board: any[] = Array.isArray(input.snapshot?.leaderboard) ? input.snapshot.leaderboard : [];
  const own: any[] = Array.isArray(input.snapshot?.anchors) ? input.snapshot.anchors : [];
  const rows = input.anchors.map((a) => {
    const entry = board.find((r) => String(r?.id) === a.id);
    const votes = num(entry?.commentVotes) + num(entry?.likeVotes);
    const giftScore = num(entry?.score) - votes + (input.adjustments[a.id] ?? 0);
    const recorded = input.records.filter((r) => String(r?.anchorId) === a.id).length;
    const counted = Math.max(num(entry?.roundCount), num(own.find((x) => String(x?.id) === a.id)?.roundCount));
    const marker: SoloBoardRow["marker"] = a.id === input.liveAnchorId ? "live" : a.id === input.endedAnchorId ? "completed" : null;
    return { id: a.id, name: a.name, giftScore, votes, total: giftScore + votes, rounds: Math.max(counted, recorded), marker, gap: 0, lead: 0 };
  });
  const collator = localeCollator(input.language);
  rows.sort((a, b) => b.total - a.total || b.giftScore - a.giftScore || collator.compare(a.name, b.name));
  rows.forEach((r, i) => {
    r.gap = i === 0 ? 0 : Math.max(0, rows[i - 1].total - r.total);
    r.lead = i === rows.length - 1 ? 0 : Math.max(0, r.total - rows[i + 1].total);
  });
  return rows;
}

/// A vendor gift record as the round's gift list shows it.
export function giftRecordView(raw: any, fallbacks: { user: string; gift: string }) {
  const quantity = Math.max(1, Math.round(num(raw?.quantity ?? raw?.repeatCount ?? 1)));
  const bound = raw?.bindType === "MANUAL" || raw?.bindType === "SINGLE";
  return {
    messageId: String(raw?.messageId ?? raw?.msgId ?? raw?.logId ?? raw?.id ?? ""),
    userId: String(raw?.userId ?? `user-${raw?.id ?? ""}`),
    userName: raw?.userName || fallbacks.user,
    giftId: String(raw?.giftId ?? "unknown-gift"),
    giftName: raw?.giftName || raw?.giftId || fallbacks.gift,
    quantity,
    displayQuantity: quantity,
    totalPrice: Math.max(0, Math.round(num(raw?.totalCost))),
    assignedAnchorId: bound ? raw?.assignedAnchorId ?? null : null,
    assignedAnchorName: bound ? raw?.assignedAnchorName ?? null : null,
  };
}

/// Loads of a round's gift records: at most one per round in `quietMs`,
/// unless forced.
export class RoundGiftThrottle {
  private last = new Map<string, number>();
  constructor(private readonly quietMs = 3000, private readonly now: () => number = Date.now) {}
  take(round: string, force = false): boolean {
    const at = this.last.get(round);
    const t = this.now();
    if (!force && at !== undefined && t - at < this.quietMs) return false;
    this.last.set(round, t);
    return true;
  }
}
