// The timer's configuration as the panel edits it, its styles and colours,
// the entry rules of its number fields and the time it shows.
import { clampInt, cutText, onlyIfTrue, unlessFalse } from "./panel_kit";

export const TIMER_TYPES = ["countdown", "marathon", "stopwatch", "clock"] as const;
export type TimerType = (typeof TIMER_TYPES)[number];
export const TIMER_LIMIT = 20;

const SHARED_STYLES = ["simple", "neon3", "digital", "pop", "neon", "flip"];
export const STYLES_BY_TYPE: Record<TimerType, readonly string[]> = {
  countdown: [...SHARED_STYLES, "circle", "flame"],
  marathon: [...SHARED_STYLES, "flame"],
  stopwatch: [...SHARED_STYLES, "flame"],
  clock: [...SHARED_STYLES, "analog", "flame"],
};

const FLIP_COLOURS = ["dark", "white", "blue", "pink", "coral", "purple", "cyan", "green", "lime", "red", "orange", "gold", "yellow", "mint"];
export const COLOURS_BY_STYLE: Record<string, readonly string[]> = {
  simple: ["dark", "light", "blue", "pink", "coral", "purple", "cyan", "green", "lime", "red", "orange", "gold", "yellow"],
  neon3: ["orange", "pink", "purple", "cyan", "coral", "green", "lime", "gold", "yellow", "red", "blue", "mint", "white"],
  digital: ["green", "lime", "cyan", "red", "purple", "gold", "yellow", "pink", "coral", "blue", "orange", "mint", "white"],
  pop: ["dark", "blue", "pink", "coral", "purple", "cyan", "green", "lime", "red", "gold", "yellow", "orange", "white"],
  neon: ["purple", "cyan", "pink", "coral", "green", "lime", "gold", "yellow", "red", "blue", "orange", "mint", "white"],
  flip: FLIP_COLOURS,
  circle: FLIP_COLOURS,
  analog: ["dark-cyan", "dark-purple", "dark-pink", "dark-gold", "light-white", "light-pink", "cream-brown", "cream-mint", "cream-orange", "cream-berry"],
  flame: ["orange"],
};

export const COLOUR_VALUES: Record<string, string> = {
  dark: "#2a2a2e", light: "#f8f8f8", white: "#ffffff", blue: "#3b82f6", pink: "#ec4899", purple: "#8b5cf6", cyan: "#06b6d4",
  green: "#22c55e", red: "#ef4444", orange: "#f97316", gold: "#eab308", mint: "#14b8a6", yellow: "#FFE135", lime: "#84CC16",
  coral: "#FF6B8A", "dark-cyan": "#06b6d4", "dark-purple": "#8b5cf6", "dark-pink": "#ec4899", "dark-gold": "#f59e0b",
  "light-white": "#1e1e24", "light-pink": "#f472b6", "cream-brown": "#8b5a2b", "cream-mint": "#14b8a6", "cream-orange": "#e07a5f",
  "cream-berry": "#c05c7e",
};
/// The order of the swatches (the analog colours keep their own).
const SWATCH_ORDER = ["dark", "light", "white", "blue", "pink", "coral", "purple", "cyan", "green", "lime", "red", "orange", "gold", "yellow", "mint"];
export function swatches(style: string): string[] {
  const allowed = COLOURS_BY_STYLE[style] ?? COLOURS_BY_STYLE.simple;
  return style === "analog" ? [...allowed] : SWATCH_ORDER.filter((c) => allowed.includes(c));
}

export interface GiftRule {
  giftId: string;
  giftName: string;
  giftIcon: string;
  direction: 1 | -1;
  seconds: number;
}

export interface TimerConfig {
  type: TimerType;
  style: string;
  color: string;
  name: string;
  bgOpacity: number;
  fontSize: number;
  durationSeconds: number;
  endText: string;
  warningEnabled: boolean;
  warningThresholdSeconds: number;
  endSoundEnabled: boolean;
  endSoundVolume: number;
  addLimitEnabled: boolean;
  addLimitMinutes: number;
  likeEnabled: boolean;
  likePer: number;
  likeSeconds: number;
  likeDirection: 1 | -1;
  giftEnabled: boolean;
  giftMode: "rules" | "coins" | "count";
  giftRules: GiftRule[];
  giftCoinStep: number;
  giftSeconds: number;
  giftDirection: 1 | -1;
  followEnabled: boolean;
  followSeconds: number;
  title: string;
  titleFontSize: number;
  titleBgEnabled: boolean;
  titleBgColor: "black" | "white";
  showHours: boolean;
  showSeconds: boolean;
  hour12: boolean;
}

const direction = (value: unknown): 1 | -1 => (value === -1 ? -1 : 1);
export const defaultDuration = (type: TimerType) => (type === "marathon" ? 600 : 300);
export const RULES_PER_DIRECTION = 5;

/// First 5 rules of each direction in list order; empty and repeated ids dropped.
export function normalizeGiftRules(value: unknown): GiftRule[] {
  const seen = new Set<string>();
  const count = { 1: 0, [-1]: 0 } as Record<number, number>;
  const rules: GiftRule[] = [];
  for (const raw of Array.isArray(value) ? value : []) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const giftId = r.giftId == null ? "" : String(r.giftId).trim();
    if (!giftId || seen.has(giftId)) continue;
    const dir = direction(r.direction);
    if (count[dir] >= RULES_PER_DIRECTION) continue;
    seen.add(giftId);
    count[dir]++;
    rules.push({
      giftId,
      giftName: cutText(r.giftName, 80),
      giftIcon: typeof r.giftIcon === "string" ? r.giftIcon : "",
      direction: dir,
      seconds: clampInt(r.seconds, 1, 3600, 10),
    });
  }
  return rules;
}

/// The style and colour rules: a style the type does not allow reads
/// "simple"; a colour the style does not allow reads "dark", else its first.
export function applyStyleRules<T extends { type: TimerType; style: string; color: string }>(config: T): T {
  const style = STYLES_BY_TYPE[config.type].includes(config.style) ? config.style : "simple";
  const colours = COLOURS_BY_STYLE[style];
  const color = colours.includes(config.color) ? config.color : colours.includes("dark") ? "dark" : colours[0];
  return { ...config, style, color };
}

export function normalizeTimerConfig(raw: Record<string, unknown>, fresh = false): TimerConfig {
  const type = (TIMER_TYPES as readonly unknown[]).includes(raw.type) ? (raw.type as TimerType) : "countdown";
  const endText = cutText(raw.endText, 20);
  const giftMode = raw.giftMode === "rules" || raw.giftMode === "count" || raw.giftMode === "coins" ? raw.giftMode : fresh ? "rules" : "coins";
  return applyStyleRules({
    type,
    style: typeof raw.style === "string" ? raw.style : "simple",
    color: typeof raw.color === "string" ? raw.color : "dark",
    name: cutText(raw.name, 20),
    bgOpacity: clampInt(raw.bgOpacity, 0, 100, 100),
    fontSize: clampInt(raw.fontSize, 24, 120, 52),
    durationSeconds: clampInt(raw.durationSeconds, 10, 86_400, defaultDuration(type)),
    endText: endText.trim() ? endText : "TIME UP",
    warningEnabled: unlessFalse(raw.warningEnabled),
    warningThresholdSeconds: clampInt(raw.warningThresholdSeconds, 0, 300, 60),
    endSoundEnabled: unlessFalse(raw.endSoundEnabled),
    endSoundVolume: clampInt(raw.endSoundVolume, 0, 100, 60),
    addLimitEnabled: fresh ? false : unlessFalse(raw.addLimitEnabled),
    addLimitMinutes: clampInt(raw.addLimitMinutes, 0, 720, 30),
    likeEnabled: onlyIfTrue(raw.likeEnabled),
    likePer: clampInt(raw.likePer, 10, 100_000, 100),
    likeSeconds: clampInt(raw.likeSeconds, 1, 3600, 1),
    likeDirection: direction(raw.likeDirection),
    giftEnabled: onlyIfTrue(raw.giftEnabled),
    giftMode,
    giftRules: normalizeGiftRules(raw.giftRules),
    giftCoinStep: clampInt(raw.giftCoinStep, 1, 1_000_000, 1),
    giftSeconds: clampInt(raw.giftSeconds, 1, 3600, 1),
    giftDirection: direction(raw.giftDirection),
    followEnabled: onlyIfTrue(raw.followEnabled),
    followSeconds: clampInt(raw.followSeconds, 1, 3600, 10),
    title: cutText(raw.title, 40),
    titleFontSize: clampInt(raw.titleFontSize, 12, 48, 30),
    titleBgEnabled: unlessFalse(raw.titleBgEnabled),
    titleBgColor: raw.titleBgColor === "white" ? "white" : "black",
    showHours: unlessFalse(raw.showHours),
    showSeconds: onlyIfTrue(raw.showSeconds),
    hour12: onlyIfTrue(raw.hour12),
  });
}

/// A new timer: the defaults, named.
export const newTimerConfig = (name: string) => normalizeTimerConfig({ name }, true);

/// Another type: its defaults, keeping the looks and a non-blank title.
export function switchTimerType(config: TimerConfig, type: TimerType, marathonTitle: string): TimerConfig {
  const next = normalizeTimerConfig({ type }, true);
  const title = config.title.trim() ? config.title : type === "marathon" ? marathonTitle : "";
  return applyStyleRules({
    ...next,
    name: config.name,
    bgOpacity: config.bgOpacity,
    fontSize: config.fontSize,
    titleFontSize: config.titleFontSize,
    titleBgEnabled: config.titleBgEnabled,
    titleBgColor: config.titleBgColor,
    title: cutText(title, 40),
  });
}

/// A number as the host types it: full-width digits, spaces, no-break spaces
/// and apostrophes allowed; digits grouped in threes by commas or points are
/// one whole number; another decimal point or comma rounds. null: unreadable.
export function readNumberEntry(text: string): number | null {
  const plain = text
    .replace(/[\uFF10-\uFF19]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 48))
    .replace(/[\s\u00a0'’]/g, "");
  if (!plain) return null;
  if (/^-?\d{1,3}([,.]\d{3})+$/.test(plain)) return Number(plain.replace(/[,.]/g, ""));
  if (!/^-?\d*([.,]\d+)?$/.test(plain) || plain === "-") return null;
  const n = Number(plain.replace(",", "."));
  return Number.isFinite(n) ? Math.round(n) : null;
}

export interface TimerState {
  status: "idle" | "running" | "paused" | "ended";
  remainingMs: number;
  elapsedMs: number;
  totalMs: number | null;
  seq?: number;
}
export function readTimerState(raw: unknown): TimerState | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const ms = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, v) : 0);
  const status = r.status === "running" || r.status === "paused" || r.status === "ended" ? r.status : "idle";
  const state: TimerState = { status, remainingMs: ms(r.remainingMs), elapsedMs: ms(r.elapsedMs), totalMs: typeof r.totalMs === "number" ? r.totalMs : null };
  if (typeof r.seq === "number") state.seq = r.seq;
  return state;
}

/// The state moved forward to `now` from when it arrived.
export function projectState(state: TimerState | null, type: TimerType, arrivedAt: number, now: number): TimerState | null {
  if (!state || state.status !== "running") return state;
  const since = Math.max(0, now - arrivedAt);
  if (type === "stopwatch") return { ...state, elapsedMs: state.elapsedMs + since };
  const remainingMs = Math.max(0, state.remainingMs - since);
  return { ...state, remainingMs, status: remainingMs === 0 ? "ended" : "running" };
}

const two = (n: number) => String(Math.floor(n)).padStart(2, "0");

/// The time a timer shows: countdown minutes:seconds (minutes past 60),
/// marathon hours:minutes:seconds, stopwatch with or without hours, the
/// clock as local hours and minutes.
export function timerText(config: TimerConfig, state: TimerState | null, now: Date = new Date()): string {
  if (config.type === "clock") {
    let hours = now.getHours();
    let suffix = "";
    if (config.hour12) {
      suffix = hours >= 12 ? " PM" : " AM";
      hours = hours % 12 || 12;
    }
    return `${two(hours)}:${two(now.getMinutes())}${config.showSeconds ? ":" + two(now.getSeconds()) : ""}${suffix}`;
  }
  if (config.type === "stopwatch") {
    const s = Math.floor((state?.elapsedMs ?? 0) / 1000);
    return config.showHours ? `${two(s / 3600)}:${two((s % 3600) / 60)}:${two(s % 60)}` : `${two(s / 60)}:${two(s % 60)}`;
  }
  const idle = !state || state.status === "idle";
  const ms = idle ? config.durationSeconds * 1000 : state.remainingMs;
  if (config.type === "countdown" && !idle && ms <= 0) return config.endText;
  const s = Math.ceil(ms / 1000);
  if (config.type === "marathon") return `${two(s / 3600)}:${two((s % 3600) / 60)}:${two(s % 60)}`;
  return `${two(s / 60)}:${two(s % 60)}`;
}

/// The colour shown: the warning's red near the end of a countdown.
export function shownColour(config: TimerConfig, state: TimerState | null): string {
  if (config.type === "countdown" && config.warningEnabled && state && state.status !== "idle" && state.remainingMs > 0) {
    if (Math.ceil(state.remainingMs / 1000) <= config.warningThresholdSeconds) return COLOUR_VALUES.red;
  }
  return COLOUR_VALUES[config.color] ?? COLOUR_VALUES.dark;
}

/// The six manual adjustments and their labels (+5m … −5m).
export const ADJUSTMENTS = [300, 60, 10, -10, -60, -300];
export function adjustLabel(amount: number): string {
  const sign = amount < 0 ? "−" : "+";
  const abs = Math.abs(amount);
  return abs >= 60 ? `${sign}${Math.round(abs / 60)}m` : `${sign}${abs}s`;
}
