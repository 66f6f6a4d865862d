// The daily check-in's configuration, its skins and the board rows.
import { clampInt, onlyIfTrue, unlessFalse } from "../kit/panel_kit";

export interface CheckInSkin {
  id: string;
  labelKey: string;
  surfaces: [string, string];
  main: string;
  ink: string;
}
const skin = (id: string, label: string, a: string, b: string, main: string, ink: string): CheckInSkin => ({
  id,
  labelKey: `checkIn.skin${label}`,
  surfaces: [a, b],
  main,
  ink,
});
export const CHECK_IN_SKINS: readonly CheckInSkin[] = [
  skin("purple", "Purple", "#f7f3ff", "#e5dcfb", "#8464c7", "#6846a6"),
  skin("green", "Green", "#effff9", "#d3f5e8", "#0aab78", "#008a61"),
  skin("aqua", "Aqua", "#f0fcff", "#d2f0f5", "#28aabd", "#167e93"),
  skin("cool", "Cool", "#fff8f3", "#f7ddd5", "#d65043", "#a63d35"),
  skin("sky", "Sky", "#f2f9ff", "#dceeff", "#4b98d4", "#397eb8"),
  skin("dark", "Dark", "#30313a", "#202129", "#656bc5", "#f5f2ff"),
  skin("dark-gold", "DarkGold", "#302b22", "#181612", "#b48635", "#f5dfaa"),
  skin("rainbow", "Rainbow", "#faf6ff", "#e5f7f3", "#7761c4", "#6955a6"),
  skin("lemon", "Lemon", "#fffdf0", "#f7edc6", "#c9aa32", "#8a721c"),
  skin("peach", "Peach", "#fffaf5", "#fce5dc", "#df806b", "#ad6254"),
  skin("sakura", "Sakura", "#fff7fa", "#f9dfe7", "#d87394", "#b95f7b"),
  skin("pop", "Pop", "#f7f6ff", "#e3e4fa", "#6767c4", "#5454a6"),
  skin("rose", "Rose", "#fffaf5", "#f2e5d8", "#aa7e5a", "#936c4f"),
  skin("white", "White", "#fbfdfc", "#e8edeb", "#788d85", "#64756e"),
  skin("lilac", "Lilac", "#fbf8ff", "#ece2fa", "#9678bf", "#8063aa"),
  skin("strawberry", "Strawberry", "#fff7fb", "#f4dce7", "#bd4f79", "#973b62"),
  skin("mint", "Mint", "#effffb", "#cef4e8", "#08ad88", "#008b73"),
  skin("lavender", "Lavender", "#faf8ff", "#e9e3f5", "#887e9f", "#746b8f"),
];
export const skinOf = (id: string) => CHECK_IN_SKINS.find((s) => s.id === id) ?? CHECK_IN_SKINS[1];

export interface CheckInConfig {
  enabled: boolean;
  commentEnabled: boolean;
  giftEnabled: boolean;
  shareEnabled: boolean;
  giftMode: "selected" | "all";
  selectedGiftId: string;
  selectedGiftName: string;
  selectedGiftIcon: string;
  displayDuration: number;
  soundEnabled: boolean;
  skin: string;
  displayMode: "day" | "week";
}

const text = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");

/// An enabled check-in keeps at least one condition: comment comes back on.
export function normalizeCheckInConfig(raw: Record<string, unknown>): CheckInConfig {
  const config: CheckInConfig = {
    enabled: onlyIfTrue(raw.enabled),
    commentEnabled: unlessFalse(raw.commentEnabled),
    giftEnabled: onlyIfTrue(raw.giftEnabled),
    shareEnabled: onlyIfTrue(raw.shareEnabled),
    giftMode: raw.giftMode === "selected" ? "selected" : "all",
    selectedGiftId: text(raw.selectedGiftId),
    selectedGiftName: text(raw.selectedGiftName),
    selectedGiftIcon: text(raw.selectedGiftIcon),
    displayDuration: clampInt(raw.displayDuration, 3, 6, 3),
    soundEnabled: unlessFalse(raw.soundEnabled),
    skin: CHECK_IN_SKINS.some((s) => s.id === raw.skin) ? (raw.skin as string) : "green",
    displayMode: raw.displayMode === "week" ? "week" : "day",
  };
  return hasCondition(config) || !config.enabled ? config : { ...config, commentEnabled: true };
}

export const hasCondition = (c: CheckInConfig) => c.commentEnabled || c.giftEnabled || c.shareEnabled;

export type Condition = "commentEnabled" | "giftEnabled" | "shareEnabled";
/// Switching a condition; the last one of an enabled check-in brings comment
/// back on (`refused` says the host's switch did not hold).
export function switchCondition(config: CheckInConfig, condition: Condition, on: boolean): { config: CheckInConfig; refused: boolean } {
  const next = { ...config, [condition]: on };
  if (next.enabled && !hasCondition(next)) return { config: { ...next, commentEnabled: true }, refused: true };
  return { config: next, refused: false };
}

export interface CheckInBoardRow {
  userId: string;
  rank: number;
  name: string;
  avatar: string;
  days: number;
  points: number;
}
export function readBoardRows(value: unknown): CheckInBoardRow[] {
  if (!Array.isArray(value)) return [];
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return value
    .filter((r): r is Record<string, unknown> => Boolean(r) && typeof r === "object")
    .map((r) => ({ userId: text(r.userId), rank: n(r.rank), name: text(r.name), avatar: text(r.avatar), days: n(r.days), points: n(r.points) }));
}

export type CheckInKind = "comment" | "gift" | "share";
export const CONDITION_KINDS: readonly [Condition, CheckInKind][] = [
  ["commentEnabled", "comment"],
  ["giftEnabled", "gift"],
  ["shareEnabled", "share"],
];
export const enabledKinds = (c: CheckInConfig): CheckInKind[] => CONDITION_KINDS.filter(([key]) => c[key]).map(([, kind]) => kind);

export interface WeekDay {
  date: Date;
  /// 0 for Sunday to 6.
  weekday: number;
  state: "today" | "done" | "future" | "none";
  /// The check-ins of a done day (the demonstration's).
  kinds: CheckInKind[];
}
/// The demonstration's check-ins of the weekly card, by days before today.
const DEMO_DAYS: Record<number, CheckInKind[]> = { 1: ["gift"], 2: ["comment"], 3: ["gift", "share"] };

/// The demonstration viewer's streak, on both cards.
export const DEMO_STREAK = 9;

/// The weekly card's strip: Monday to Sunday of today's week; today sealed,
/// the demonstration's earlier check-ins of the week faded, later days
/// future, the others empty.
export function weekStrip(today: Date): WeekDay[] {
  const start = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  start.setDate(start.getDate() - ((start.getDay() + 6) % 7));
  const todayIndex = (today.getDay() + 6) % 7;
  return Array.from({ length: 7 }, (_, i) => {
    const date = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
    const ago = todayIndex - i;
    const kinds = DEMO_DAYS[ago] ?? [];
    const state = ago === 0 ? "today" : ago < 0 ? "future" : kinds.length ? "done" : "none";
    return { date, weekday: date.getDay(), state, kinds: state === "done" ? kinds : [] };
  });
}
