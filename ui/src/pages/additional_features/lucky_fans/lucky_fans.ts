// The lucky fans lottery: its state as the vendor keeps it, the title's
// width rule, the manual list's separators and the import's score sums.
import { isRecord, numberOf } from "../../../domain/sub_records";

export const TITLE_UNITS = 32;
export const MAX_DRAW = 5;
export type FanFontSize = "s" | "m" | "l";
export type CandidateSource = "manual" | "gift_amount" | "user_rank" | "check_in_rank";

export interface LuckyFansState {
  configId: string;
  title: string;
  dateText: string;
  status: 0 | 1 | 2;
  drawCount: number;
  fontSize: FanFontSize;
  skin: string;
  currentRound: number;
  cheatList: string;
  blackList: string;
  winner: string[];
}
export interface Candidate {
  name: string;
  score: number;
  source: CandidateSource;
  uniqueId: string | null;
}
export interface WinnerRecord {
  id: string;
  recordDate: string;
  round: number;
  name: string;
  uniqueId: string | null;
  score: number;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function normaliseSkin(value: unknown): string {
  const t = String(value ?? "").trim();
  if (t === "A" || t === "a") return "1";
  return ["1", "2", "3", "4", "5", "6"].includes(t) ? t : "1";
}

export function normaliseFansState(value: unknown): LuckyFansState {
  const v = isRecord(value) ? value : {};
  const status = numberOf(v.status);
  const count = numberOf(v.drawCount);
  return {
    configId: text(v.configId),
    title: text(v.title),
    dateText: text(v.dateText),
    status: status === 1 || status === 2 ? status : 0,
    drawCount: count === null ? 1 : Math.min(MAX_DRAW, Math.max(1, Math.round(count))),
    fontSize: v.fontSize === "s" || v.fontSize === "l" ? v.fontSize : "m",
    skin: normaliseSkin(v.skin),
    currentRound: Math.max(0, Math.round(numberOf(v.currentRound) ?? 0)),
    cheatList: text(v.cheatList),
    blackList: text(v.blackList),
    winner: Array.isArray(v.winner) ? v.winner.filter((w: unknown) => typeof w === "string") : typeof v.winner === "string" && v.winner ? v.winner.split("/") : [],
  };
}

export function normaliseCandidates(value: unknown): Candidate[] {
  const list = Array.isArray(value) ? value : [];
  return list.filter(isRecord).map((c) => ({
    name: text(c.name),
    score: numberOf(c.score) ?? 0,
    source: ((["manual", "gift_amount", "user_rank", "check_in_rank"] as unknown[]).includes(c.source) ? c.source : "manual") as CandidateSource,
    uniqueId: typeof c.uniqueId === "string" && c.uniqueId ? c.uniqueId : null,
  }));
}

/// How wide a character counts: CJK, Hangul, full-width forms and characters
/// beyond U+FFFF count 2, others 1.
export function charUnits(ch: string): number {
  const cp = ch.codePointAt(0) ?? 0;
  if (cp > 0xffff) return 2;
  const wide: [number, number][] = [
    [0x1100, 0x115f],
    [0x2e80, 0xa4cf],
    [0xac00, 0xd7a3],
    [0xf900, 0xfaff],
    [0xfe30, 0xfe4f],
    [0xff00, 0xff60],
    [0xffe0, 0xffe6],
  ];
  return wide.some(([a, b]) => cp >= a && cp <= b) ? 2 : 1;
}

/// The text cut before the first character that would pass 32 units.
export function limitTitle(value: string, units = TITLE_UNITS): string {
  let used = 0;
  let out = "";
  for (const ch of value) {
    used += charUnits(ch);
    if (used > units) break;
    out += ch;
  }
  return out;
}

/// The manual list: split at line breaks, "/", ",", "，", "、", ";" and "|".
export function parseManualList(value: string): Candidate[] {
  return value
    .split(/[\r\n/,，、;|]/)
    .map((s) => s.trim())
    .filter((s) => s !== "")
    .map((name) => ({ name, score: 0, source: "manual" as const, uniqueId: null }));
}

/// "MM/DD" of a date.
export function dateText(d: Date): string {
  return `${String(d.getMonth() + 1).padStart(2, "0")}/${String(d.getDate()).padStart(2, "0")}`;
}
/// "YYYY-MM-DD" of a date.
export function recordDate(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export interface FanGiftRow {
  userName?: unknown;
  nickname?: unknown;
  userTiktokId?: unknown;
  tiktokId?: unknown;
  userId?: unknown;
  uniqueId?: unknown;
  totalCost?: unknown;
  diamondCost?: unknown;
  diamondCount?: unknown;
  quantity?: unknown;
  repeatCount?: unknown;
}

/// The gift senders of the chosen sessions, score summed per sender (by TikTok
/// id, else name, lower-cased), highest first; rows without a name are skipped.
export function senderScores(rows: FanGiftRow[]): Candidate[] {
  const by = new Map<string, { name: string; uniqueId: string | null; score: number; order: number }>();
  for (const row of rows) {
    const name = text(row.userName) || text(row.nickname);
    if (!name.trim()) continue;
    const id = text(row.userTiktokId) || text(row.tiktokId) || text(row.userId);
    const key = (id || name).toLowerCase();
    const total = numberOf(row.totalCost);
    const unit = numberOf(row.diamondCost) ?? numberOf(row.diamondCount) ?? 0;
    const quantity = numberOf(row.quantity) ?? numberOf(row.repeatCount) ?? 1;
    const amount = total ?? unit * quantity;
    const entry = by.get(key);
    if (entry) entry.score += amount;
    else by.set(key, { name, uniqueId: text(row.uniqueId) || null, score: amount, order: by.size });
  }
  return [...by.values()]
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .map((e) => ({ name: e.name, score: e.score, uniqueId: e.uniqueId, source: "gift_amount" as const }));
}

/// "gift_amount" keeps the senders at or above the threshold, "user_rank" the first N.
export function importedCandidates(rows: FanGiftRow[], source: "gift_amount" | "user_rank", limit: number): Candidate[] {
  const ranked = senderScores(rows);
  return source === "gift_amount"
    ? ranked.filter((c) => c.score >= limit)
    : ranked.slice(0, limit).map((c) => ({ ...c, source: "user_rank" as const }));
}

/// Theme 1 is the classic card; 2 to 6 the stage.
export const isStageTheme = (skin: string) => skin !== "1";
export const widgetSize = (skin: string) => (isStageTheme(skin) ? { width: 408, height: 425 } : { width: 330, height: 278 });

// ---- the import dialog's sources

export const GIFT_THRESHOLDS = [1, 100, 1000, 5000] as const;
export const RANK_SIZES = [10, 30, 50, 100, 200] as const;

export interface SessionRow {
  id: string;
  name: string;
  startedAt: number | null;
  endedAt: number | null;
  totalDiamonds: number;
}

const millis = (v: unknown): number | null => {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim()) {
    const n = Date.parse(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
};

/// The room's sessions, newest start first; each named by its preset, else its game mode.
export function readSessions(value: unknown): SessionRow[] {
  const list = Array.isArray(value) ? value : [];
  return list
    .filter(isRecord)
    .map((s) => ({
      id: text(s.sessionId) || text(s.id) || (typeof s.id === "number" ? String(s.id) : ""),
      name: text(s.presetName) || text(s.gameMode),
      startedAt: millis(s.startedAt),
      endedAt: millis(s.endedAt),
      totalDiamonds: numberOf(s.totalDiamonds) ?? 0,
    }))
    .filter((s) => s.id !== "")
    .sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
}

/// Diamonds in thousands with one decimal and "K".
export const diamondsK = (n: number) => `${(n / 1000).toFixed(1)}K`;

/// "MM/DD hh:mm:ss" in local time, "--" for none.
export function sessionTime(ms: number | null): string {
  if (ms === null) return "--";
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getMonth() + 1)}/${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

/// The default range: the earliest start to one minute after the latest end.
export function defaultRange(sessions: SessionRow[]): { from: number; to: number } | null {
  const starts = sessions.map((s) => s.startedAt).filter((n): n is number => n !== null);
  if (starts.length === 0) return null;
  const ends = sessions.map((s) => s.endedAt ?? s.startedAt).filter((n): n is number => n !== null);
  return { from: Math.min(...starts), to: Math.max(...ends) + 60_000 };
}

/// The sessions whose start lies in the range (all without one).
export const inRange = (sessions: SessionRow[], range: { from: number | null; to: number | null }) =>
  sessions.filter((s) => (range.from === null || (s.startedAt ?? 0) >= range.from) && (range.to === null || (s.startedAt ?? 0) <= range.to));

export interface CheckInRow {
  userId: string;
  name: string;
  days: number;
  points: number;
}

/// The check-in rows whose days (or points) lie in from..to.
export function checkInCandidates(rows: CheckInRow[], by: "days" | "points", from: number, to: number): Candidate[] {
  const low = Math.min(from, to);
  const high = Math.max(from, to);
  return rows
    .filter((r) => r.name.trim() !== "" && r[by] >= low && r[by] <= high)
    .map((r) => ({ name: r.name, score: r[by], uniqueId: r.userId || null, source: "check_in_rank" as const }));
}

/// A local date-time field's text ("YYYY-MM-DDThh:mm") of a moment, and back.
export function dateTimeField(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}
export function readDateTimeField(value: string): number | null {
  if (!value) return null;
  const n = new Date(value).getTime();
  return Number.isFinite(n) ? n : null;
}
