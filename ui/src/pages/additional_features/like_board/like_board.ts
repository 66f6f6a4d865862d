// The liker ranking: its configuration, the snapshot the runtime counts,
// the board's rows as the widget shows them and the elapsed-time line.
import { clamp, isRecord, numberOf } from "../../../domain/sub_records";
import { initialOf } from "../../../i18n/initial";

export const LIKE_SKINS = ["classic", "1", "2", "3", "4"] as const;
export type LikeSkin = (typeof LIKE_SKINS)[number];
export const LIKE_BOARD_TITLE_LENGTH = 24;
export const MAX_RANK = 100;
const SAMPLE_COUNTS = [1286, 964, 731, 508, 302, 187, 96, 54, 33, 12];

export interface LikeBoardConfig {
  title: string;
  showNickname: boolean;
  showAvatar: boolean;
  showCount: boolean;
  displayRange: [number, number];
  skin: LikeSkin;
}
export interface Liker {
  userId: string;
  name: string;
  avatar: string;
  count: number;
  rank: number;
}
export type BoardStatus = "idle" | "running" | "ended";
export interface LikeBoardRecord {
  configId: string;
  roomTiktokId: string;
  status: BoardStatus;
  startedAt: number | null;
  endedAt: number | null;
  updatedAt: number;
  participantCount: number;
  totalValue: number;
  likers: Liker[];
  seq: number;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const whole = (v: unknown, low = 0) => Math.max(low, Math.round(numberOf(v) ?? low));

export function normaliseLikeBoard(value: unknown): LikeBoardConfig {
  const v = isRecord(value) ? value : {};
  let showNickname = v.showNickname !== false;
  let showAvatar = v.showAvatar !== false;
  let showCount = v.showCount !== false;
  if (!showNickname && !showAvatar && !showCount) showCount = true;
  const range = Array.isArray(v.displayRange) ? v.displayRange : [];
  const fromN = numberOf(range[0]);
  const from = fromN === null ? 1 : clamp(Math.round(fromN), 1, MAX_RANK);
  const toN = numberOf(range[1]);
  const to = toN === null ? Math.max(from, 10) : clamp(Math.round(toN), from, MAX_RANK);
  const skinText = typeof v.skin === "number" ? String(v.skin) : text(v.skin);
  return {
    title: text(v.title),
    showNickname,
    showAvatar,
    showCount,
    displayRange: [from, to],
    skin: (LIKE_SKINS as readonly string[]).includes(skinText) ? (skinText as LikeSkin) : "classic",
  };
}

/// An edited end of the display range: rounded, 1..100; when the ends cross,
/// the other end takes the edited value.
export function editRange(range: [number, number], end: 0 | 1, value: unknown): [number, number] {
  const n = clamp(Math.round(numberOf(value) ?? 1), 1, MAX_RANK);
  const out: [number, number] = [...range];
  out[end] = n;
  if (out[1] < out[0]) out[end === 0 ? 1 : 0] = n;
  return out;
}

/// The flag switched, unless it is the last one on.
export function toggleShown(config: LikeBoardConfig, field: "showNickname" | "showAvatar" | "showCount"): LikeBoardConfig {
  const next = { ...config, [field]: !config[field] };
  return next.showNickname || next.showAvatar || next.showCount ? next : config;
}

export function emptySnapshot(configId: string, room: string, now: number): LikeBoardRecord {
  return { configId, roomTiktokId: room, status: "idle", startedAt: null, endedAt: null, updatedAt: now, participantCount: 0, totalValue: 0, likers: [], seq: 0 };
}

const numOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function normaliseLikeSnapshot(value: unknown, fallback: LikeBoardRecord): LikeBoardRecord {
  if (!isRecord(value)) return fallback;
  const likers = (Array.isArray(value.likers) ? value.likers : []).filter(isRecord).map((l, i) => ({
    userId: text(l.userId),
    name: text(l.name),
    avatar: text(l.avatar),
    count: whole(l.count),
    rank: whole(l.rank ?? i + 1, 1),
  }));
  return {
    configId: text(value.configId) || fallback.configId,
    roomTiktokId: text(value.roomTiktokId) || fallback.roomTiktokId,
    status: value.status === "running" || value.status === "ended" ? value.status : "idle",
    startedAt: numOrNull(value.startedAt),
    endedAt: numOrNull(value.endedAt),
    updatedAt: numOrNull(value.updatedAt) ?? fallback.updatedAt,
    participantCount: whole(value.participantCount),
    totalValue: whole(value.totalValue),
    likers,
    seq: numOrNull(value.seq) ?? 0,
  };
}

/// A like count as the board shows it: from 10 000 on as thousands with one decimal and "k".
export function formatLikes(count: number): string {
  if (count < 10_000) return String(count);
  return `${(Math.floor(count / 100) / 10).toFixed(1)}k`;
}

/// Elapsed time as "m:ss"-style text: "H:MM:SS" from one hour on, else "MM:SS".
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

export interface LikeBoardRow {
  rank: number;
  name: string;
  initial: string;
  avatar: string;
  count: string;
  sample: boolean;
}

/// The rows the board shows: the likers within the display range, or, while
/// idle without likers, sample rows over the range (at most 10).
export function boardRows(config: LikeBoardConfig, snapshot: LikeBoardRecord, texts: { anonymous: string; sample: (index: number) => string }): LikeBoardRow[] {
  const [from, to] = config.displayRange;
  if (snapshot.status === "idle" && snapshot.likers.length === 0) {
    const rows: LikeBoardRow[] = [];
    for (let rank = from; rank <= to && rows.length < 10; ++rank) {
      const name = texts.sample(rank);
      rows.push({ rank, name, initial: initialOf(name), avatar: "", count: formatLikes(SAMPLE_COUNTS[(rank - 1) % 10]), sample: true });
    }
    return rows;
  }
  return snapshot.likers
    .filter((l) => l.rank >= from && l.rank <= to)
    .map((l) => ({ rank: l.rank, name: l.name || texts.anonymous, initial: initialOf(l.name), avatar: l.avatar, count: formatLikes(l.count), sample: false }));
}

export interface SkinColours {
  card: [string, string];
  bar: [string, string, string];
  title: [string, string];
  podium: string;
  heart: string;
}
const WARM = { bar: ["#ffd6d0", "#ffb4a6", "#ff7c6a"], title: ["#ff8a1d", "#8f3401"], podium: "rgba(201,185,157,0.2)", heart: "#ff4d6a" } as const;
export const LIKE_SKIN_COLOURS: Record<LikeSkin, SkinColours> = {
  classic: { card: ["rgba(28,8,18,0.82)", "rgba(94,26,58,0.82)"], bar: ["#ffd9e6", "#ff9dc0", "#ff5c93"], title: ["#ff4f8b", "#8f0b3c"], podium: "rgba(201,157,178,0.2)", heart: "#ff5c8a" },
  "1": { card: ["rgba(22,5,5,0.8)", "rgba(88,20,20,0.8)"], ...WARM, bar: [...WARM.bar], title: [...WARM.title] },
  "2": { card: ["rgba(8,18,33,0.88)", "rgba(28,53,83,0.85)"], ...WARM, bar: [...WARM.bar], title: [...WARM.title] },
  "3": { card: ["rgba(39,11,16,0.86)", "rgba(91,38,45,0.86)"], ...WARM, bar: [...WARM.bar], title: [...WARM.title] },
  "4": { card: ["rgba(14,29,20,0.86)", "rgba(44,88,62,0.86)"], ...WARM, bar: [...WARM.bar], title: [...WARM.title] },
};
