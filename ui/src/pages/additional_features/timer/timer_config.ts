// The timer's configuration as the panel edits it, its styles and colours,
// the entry rules of its number fields and the time it shows.
import { clampInt, clippedText, onlyIfTrue, unlessFalse } from "../kit/panel_kit";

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
      giftName: clippedText(r.giftName, 80),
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
  const endText = clippedText(raw.endText, 20);
  const giftMode = raw.giftMode === "rules" || raw.giftMode === "count" || raw.giftMode === "coins" ? raw.giftMode : fresh ? "rules" : "coins";
  return applyStyleRules({
    type,
    style: typeof raw.style === "string" ? raw.style : "simple",
    color: typeof raw.color === "string" ? raw.color : "dark",
    name: clippedText(raw.name, 20),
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
    title: clippedText(raw.title, 40),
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
    title: clippedText(title, 40),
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

function clockText(config: TimerConfig, now: Date, withSeconds: boolean): string {
  let hours = now.getHours();
  let suffix = "";
  if (config.hour12) {
    suffix = hours >= 12 ? " PM" : " AM";
    hours = hours % 12 || 12;
  }
  return `${two(hours)}:${two(now.getMinutes())}${withSeconds ? ":" + two(now.getSeconds()) : ""}${suffix}`;
}
/// Whole seconds as the type shows them: marathon (and stopwatch with
/// hours) hours:minutes:seconds, else minutes counting on past 60.
function spanText(config: TimerConfig, s: number): string {
  const withHours = config.type === "marathon" || (config.type === "stopwatch" && config.showHours);
  return withHours ? `${two(s / 3600)}:${two((s % 3600) / 60)}:${two(s % 60)}` : `${two(s / 60)}:${two(s % 60)}`;
}

/// The time a timer shows: countdown minutes:seconds (minutes past 60),
/// marathon hours:minutes:seconds, stopwatch with or without hours, the
/// clock as local hours and minutes.
export function timerText(config: TimerConfig, state: TimerState | null, now: Date = new Date()): string {
  if (config.type === "clock") return clockText(config, now, config.showSeconds);
  if (config.type === "stopwatch") return spanText(config, Math.floor((state?.elapsedMs ?? 0) / 1000));
  const idle = !state || state.status === "idle";
  const ms = idle ? config.durationSeconds * 1000 : state.remainingMs;
  if (config.type === "countdown" && !idle && ms <= 0) return config.endText;
  return spanText(config, Math.ceil(ms / 1000));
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

// ---- the drawn styles

/// The time split for the LCD style, which adds a two-digit fraction:
/// hundredths of a second for the timers (the seconds then count down
/// whole, so 59.99 follows 01:00.00), the seconds for the clock.
export function lcdParts(config: TimerConfig, state: TimerState | null, now: Date = new Date()): { main: string; fraction: string | null } {
  if (config.type === "clock") return { main: clockText(config, now, false), fraction: two(now.getSeconds()) };
  const idle = !state || state.status === "idle";
  if (config.type === "countdown" && !idle && state.remainingMs <= 0) return { main: config.endText, fraction: null };
  const ms = config.type === "stopwatch" ? state?.elapsedMs ?? 0 : idle ? config.durationSeconds * 1000 : state.remainingMs;
  return { main: spanText(config, Math.floor(ms / 1000)), fraction: two((ms % 1000) / 10) };
}

/// The filled part of the progress circle: remaining over the total (the
/// state's, else the duration), 0..1.
export function circleFraction(config: TimerConfig, state: TimerState | null): number {
  if (!state || state.status === "idle") return 1;
  const total = state.totalMs && state.totalMs > 0 ? state.totalMs : config.durationSeconds * 1000;
  return Math.min(1, Math.max(0, state.remainingMs / total));
}

/// The analog dial's hands in degrees from twelve o'clock.
export function handAngles(now: Date): { hour: number; minute: number; second: number } {
  const h = now.getHours() % 12;
  const m = now.getMinutes();
  const s = now.getSeconds();
  return { hour: h * 30 + m * 0.5, minute: m * 6 + s * 0.1, second: s * 6 };
}

/// The dial's tint by the colour's family ("dark-cyan" is dark).
export const dialFamily = (color: string): "dark" | "light" | "cream" =>
  color.startsWith("light") ? "light" : color.startsWith("cream") ? "cream" : "dark";

/// The gift-rule bar under a marathon timer: shown with gifts on, in the
/// "rules" mode, with rules; adding and subtracting columns of at most 5,
/// each gift's sign and its seconds as minutes and seconds.
export function ruleBar(config: TimerConfig): { plus: RuleChip[]; minus: RuleChip[] } | null {
  if (config.type !== "marathon" || !config.giftEnabled || config.giftMode !== "rules" || config.giftRules.length === 0) return null;
  const chips = (dir: 1 | -1) =>
    config.giftRules
      .filter((r) => r.direction === dir)
      .slice(0, RULES_PER_DIRECTION)
      .map((r) => ({ giftId: r.giftId, icon: r.giftIcon, name: r.giftName, text: `${dir === 1 ? "+" : "−"}${two(r.seconds / 60)}:${two(r.seconds % 60)}` }));
  return { plus: chips(1), minus: chips(-1) };
}
export interface RuleChip {
  giftId: string;
  icon: string;
  name: string;
  text: string;
}

/// A gift chosen for a rule column: added with 10 s, unless the gift has a
/// rule already or the column is full (null then).
export function addGiftRule(rules: GiftRule[], gift: { giftId: string; giftName: string; giftIcon: string }, direction: 1 | -1): GiftRule[] | null {
  const giftId = gift.giftId.trim();
  if (!giftId || rules.some((r) => r.giftId === giftId)) return null;
  if (rules.filter((r) => r.direction === direction).length >= RULES_PER_DIRECTION) return null;
  return [...rules, { giftId, giftName: clippedText(gift.giftName, 80), giftIcon: gift.giftIcon, direction, seconds: 10 }];
}

/// The end sound: four groups 0.9 s apart of four 80 ms sine beeps at
/// 1175 Hz, 0.15 s apart; peak gain 0.16 × volume / 100, 10 ms rise and
/// 35 ms fall. Start times in seconds from the first beep.
export const END_SOUND = { hz: 1175, beepS: 0.08, riseS: 0.01, fallS: 0.035 } as const;
export function endSoundBeeps(volume: number): { at: number; peak: number }[] {
  const peak = (0.16 * Math.min(100, Math.max(0, volume))) / 100;
  return Array.from({ length: 16 }, (_, i) => ({ at: Math.floor(i / 4) * 0.9 + (i % 4) * 0.15, peak }));
}
