// The lucky-draw wheel: its configuration as the page edits and registers
// it, the snapshot the runtime reports, the wheel's sectors and the spin
// curve the preview turns the wheel along.
import { clamp, isRecord, numberOf } from "../../../domain/sub_records";

export const SKINS = ["1", "2", "3", "4", "8", "9"] as const;
export type Skin = (typeof SKINS)[number];
export const POINTERS = ["top", "bottom", "left", "right"] as const;
export type Pointer = (typeof POINTERS)[number];
export const MAX_OPTIONS = 18;
export const MIN_OPTIONS = 2;
export const MAX_CONFIGS = 10;
export const DRAW_TITLE_LENGTH = 48;
export const OPTION_LENGTH = 40;
export const DURATION_NORMAL = 5;
export const DURATION_FAST = 2;

export interface WheelOption {
  id: string;
  text: string;
}
export interface LuckyDrawConfig {
  title: string;
  skin: Skin;
  pointerPosition: Pointer;
  durationSeconds: number;
  options: WheelOption[];
}
export type DrawStatus = "idle" | "drawing" | "ended";
export interface LuckyDrawRecord {
  configId: string;
  activeConfigId: string;
  roomTiktokId: string;
  status: DrawStatus;
  winnerIndex: number | null;
  winnerOptionId: string | null;
  rotationDeg: number;
  durationSeconds: number;
  startedAt: number | null;
  endedAt: number | null;
  updatedAt: number;
  seq: number;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/// Options renumbered "1", "2", …: at most 18, padded with empty ones to 2.
export function normaliseOptions(value: unknown): WheelOption[] {
  const list = Array.isArray(value) ? value.slice(0, MAX_OPTIONS) : [];
  const out = list.map((o, i) => ({ id: String(i + 1), text: text(isRecord(o) ? o.text : o) }));
  while (out.length < MIN_OPTIONS) out.push({ id: String(out.length + 1), text: "" });
  return out;
}

/// The longest spin the native side runs: 7 days.
export const MAX_SPIN_SECONDS = 7 * 86_400;
/// A spin's seconds as the native side takes them: rounded, 2 to 7 days.
export const boundedSpin = (n: number) => Math.min(MAX_SPIN_SECONDS, Math.max(2, Math.round(n)));

/// Rounded, 2 seconds to 7 days; 10 when missing, 0 or not a number.
export function normaliseDuration(value: unknown): number {
  const n = numberOf(value);
  if (n === null || n === 0) return 10;
  return boundedSpin(n);
}

export function normaliseLuckyDraw(value: unknown): LuckyDrawConfig {
  const v = isRecord(value) ? value : {};
  return {
    title: text(v.title),
    skin: (SKINS as readonly string[]).includes(String(v.skin)) ? (String(v.skin) as Skin) : "1",
    pointerPosition: (POINTERS as readonly unknown[]).includes(v.pointerPosition) ? (v.pointerPosition as Pointer) : "top",
    durationSeconds: normaliseDuration(v.durationSeconds),
    options: normaliseOptions(v.options),
  };
}

/// The configuration from a record's `configJson`; unreadable text gives the defaults.
export function parseLuckyDraw(configJson: unknown): LuckyDrawConfig {
  try {
    return normaliseLuckyDraw(typeof configJson === "string" ? JSON.parse(configJson) : null);
  } catch {
    return normaliseLuckyDraw(null);
  }
}

export function idleSnapshot(configId: string, activeConfigId: string, room: string, duration: number, now: number): LuckyDrawRecord {
  return {
    configId,
    activeConfigId,
    roomTiktokId: room,
    status: "idle",
    winnerIndex: null,
    winnerOptionId: null,
    rotationDeg: 0,
    durationSeconds: boundedSpin(duration),
    startedAt: null,
    endedAt: null,
    updatedAt: now,
    seq: 0,
  };
}

const numOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function normaliseSnapshot(value: unknown, fallback: LuckyDrawRecord): LuckyDrawRecord {
  if (!isRecord(value)) return fallback;
  const status: DrawStatus = value.status === "drawing" || value.status === "ended" ? value.status : "idle";
  return {
    configId: text(value.configId) || fallback.configId,
    activeConfigId: text(value.activeConfigId) || fallback.activeConfigId,
    roomTiktokId: text(value.roomTiktokId) || fallback.roomTiktokId,
    status,
    winnerIndex: numOrNull(value.winnerIndex),
    winnerOptionId: typeof value.winnerOptionId === "string" ? value.winnerOptionId : null,
    rotationDeg: Math.max(0, Math.round(numberOf(value.rotationDeg) ?? 0)),
    durationSeconds: boundedSpin(numberOf(value.durationSeconds) ?? fallback.durationSeconds),
    startedAt: numOrNull(value.startedAt),
    endedAt: numOrNull(value.endedAt),
    updatedAt: numOrNull(value.updatedAt) ?? fallback.updatedAt,
    seq: numOrNull(value.seq) ?? 0,
  };
}

/// Which duration choice the settings show.
export function durationChoice(seconds: number): "normal" | "fast" | "custom" {
  return seconds === DURATION_NORMAL ? "normal" : seconds === DURATION_FAST ? "fast" : "custom";
}

/// Why a start is refused locally, or null.
export function startBlocker(config: LuckyDrawConfig): "emptyOption" | null {
  return config.options.every((o) => o.text.trim() !== "") ? null : "emptyOption";
}

/// The native side's refusal of a wheel whose options are not all written.
export const OPTIONS_UNFILLED = "Lucky draw options must all be filled before drawing";

/// What the host is told of a start's answer: null when the wheel turns,
/// else a toast's title key and its text (a key, or the native side's own
/// words). No answer at all (no sign-in, the runtime not up) is a failure
/// too, never silence.
export function startFailure(answer: Record<string, unknown> | null): { title: string; key?: string; text?: string } | null {
  if (!answer) return { title: "luckyDraw.startFailedTitle", key: "luckyDraw.runtimeStartFailed" };
  if (answer.success !== false) return null;
  const error = typeof answer.error === "string" ? answer.error.trim() : "";
  if (error === OPTIONS_UNFILLED) return { title: "luckyDraw.cannotStartTitle", key: "luckyDraw.emptyOptionBlocked" };
  return error ? { title: "luckyDraw.startFailedTitle", text: error } : { title: "luckyDraw.startFailedTitle", key: "luckyDraw.runtimeStartFailed" };
}

/// The settings every configuration of a room shares.
export const sharedSettings = (c: LuckyDrawConfig) => ({
  skin: c.skin,
  pointerPosition: c.pointerPosition,
  durationSeconds: c.durationSeconds,
});

/// Each other configuration that differs in the shared settings, with them applied.
export function propagateShared(from: LuckyDrawConfig, others: LuckyDrawConfig[]): { index: number; config: LuckyDrawConfig }[] {
  const shared = sharedSettings(from);
  const out: { index: number; config: LuckyDrawConfig }[] = [];
  others.forEach((c, index) => {
    if (c.skin !== shared.skin || c.pointerPosition !== shared.pointerPosition || c.durationSeconds !== shared.durationSeconds)
      out.push({ index, config: { ...c, ...shared } });
  });
  return out;
}

// ---- the wheel

const ACCEL = 0.12;
const DECEL = 0.45;
const K = 1 / (ACCEL / 2 + (1 - ACCEL - DECEL) + DECEL / 6);

/// The share of the turn done at t (0..1 of the spin's duration): speeding up
/// over the first 12 %, steady, slowing down over the last 45 %.
export function spinProgress(t: number): number {
  const x = clamp(t, 0, 1);
  if (x < ACCEL) {
    const u = x / ACCEL;
    return K * ACCEL * (u ** 3 - u ** 4 / 2);
  }
  if (x < 1 - DECEL) return K * (ACCEL / 2 + (x - ACCEL));
  const v = (x - (1 - DECEL)) / DECEL;
  return 1 - (K * DECEL * (1 - v) ** 6) / 6;
}

/// The wobble in degrees added over the last 16 % of the spin.
export function spinWobble(t: number): number {
  if (t < 0.84 || t > 1) return 0;
  const w = (t - 0.84) / 0.16;
  return (1.2 * (1 - Math.cos(2 * Math.PI * w))) / 2;
}

/// The wheel's angle `elapsed` seconds into a spin from `from` to `to` degrees.
export function wheelAngle(from: number, to: number, elapsed: number, duration: number): number {
  const t = elapsed / Math.max(2, duration);
  if (t >= 1) return to;
  return from + (to - from) * spinProgress(t) + spinWobble(t);
}

export interface Sector {
  index: number;
  label: string;
  startDeg: number;
  sweepDeg: number;
  /// Where the label sits: the sector's middle angle.
  midDeg: number;
  winner: boolean;
}

/// The wheel's sectors: the options' texts (an empty one shows the prefix and
/// its position), or four placeholders when no option has text.
export function wheelSectors(options: WheelOption[], emptyPrefix: string, snapshot: Pick<LuckyDrawRecord, "status" | "winnerIndex"> | null): Sector[] {
  const anyText = options.some((o) => o.text.trim() !== "");
  const labels = anyText
    ? options.map((o, i) => (o.text.trim() !== "" ? o.text : `${emptyPrefix}${i + 1}`))
    : [1, 2, 3, 4].map((n) => `${emptyPrefix}${n}`);
  const n = labels.length;
  const sweep = 360 / n;
  const winner =
    snapshot?.status === "ended" && snapshot.winnerIndex !== null && snapshot.winnerIndex >= 0 && snapshot.winnerIndex < n
      ? snapshot.winnerIndex
      : -1;
  return labels.map((label, i) => ({
    index: i,
    label,
    startDeg: -90 + i * sweep,
    sweepDeg: sweep,
    midDeg: -90 + i * sweep + sweep / 2,
    winner: i === winner,
  }));
}

/// The label's size factor: shrinks linearly to half at 18 options.
export function textScale(count: number): number {
  return Math.round((1 - ((clamp(count, 2, 18) - 2) / 16) * 0.5) * 100) / 100;
}

export const POINTER_ROTATION: Record<Pointer, number> = { top: 0, right: 90, bottom: 180, left: 270 };

export interface SectorStyle {
  from: string;
  to: string;
  radial?: boolean;
  outline?: string;
  glow?: string;
  text: string;
  size: number;
}
const s = (from: string, to: string, text: string, extra: Partial<SectorStyle> = {}): SectorStyle => ({ from, to, text, size: 22, ...extra });
/// Per skin: the sector styles taken in turn, and last the winner's.
export const SKIN_STYLES: Record<Skin, SectorStyle[]> = {
  "1": [s("#FFD36D", "#FFAF25", "#FFFFFF"), s("#FFFBF2", "#FFE0B7", "#A73500"), s("#FFBA85", "#FF7D19", "#FFFFFF"), s("#FF7575", "#FF3202", "#FEEECC")],
  "2": [s("#A735FF", "#7F0EED", "#FFFFFF"), s("#B857FF", "#D264FF", "#FFFFFF"), s("#A65DFF", "#AF20F7", "#FFFFFF"), s("#FF72F3", "#FF47F0", "#FFF36A")],
  "3": [
    ...[
      ["#FF595E", "#ED3733"],
      ["#FF78D5", "#FF49CE"],
      ["#BA61FF", "#9B18FF"],
      ["#73DBFF", "#1AB1E6"],
      ["#B8FF72", "#77D01A"],
      ["#D0F819", "#B5DB03"],
      ["#FFE41A", "#F7B100"],
      ["#FFB14B", "#FF9205"],
    ].map(([a, b]) => s(a, b, "#FFFFFF")),
    s("transparent", "transparent", "#FFFFFF", { glow: "#FFFFFF", outline: "#FEF0C0" }),
  ],
  "4": [
    s("#4A4A4A", "#111111", "#FFFFFF", { radial: true, outline: "#000000" }),
    s("#4A4A4A", "#111111", "#FFFFFF", { radial: true, outline: "#000000" }),
    s("#FFFAEF", "#FFF1D2", "rgba(39, 41, 52, 1)", { glow: "#FFFFFF" }),
  ],
  "8": [
    s("#FFFFFF", "#FFECD1", "#2D1000", { radial: true, outline: "#BA8A52" }),
    s("#FFFFFF", "#FFECD1", "#2D1000", { radial: true, outline: "#BA8A52" }),
    s("#FF0B0B", "#FF2226", "#FFFFFF", { radial: true, glow: "#FF0000", outline: "#BA8A52" }),
  ],
  "9": [
    s("#FF3A46", "#1F0000", "#FFD493", { radial: true, outline: "#000000" }),
    s("#FF3A46", "#1F0000", "#FFD493", { radial: true, outline: "#000000" }),
    s("#FFA52E", "#FF1313", "#FFFFFF", { radial: true, glow: "#FF0000", outline: "#000000" }),
  ],
};

/// The style of a sector: the skin's styles in turn, the last one for the winner.
export function sectorStyle(skin: Skin, sector: Sector): SectorStyle {
  const list = SKIN_STYLES[skin];
  if (sector.winner) return list[list.length - 1];
  return list[sector.index % (list.length - 1)];
}

/// The hosted image of a wheel part in a state.
export function wheelImage(skin: Skin, part: "wheel" | "topbar" | "centerstar", drawing: boolean): string {
  return `lucky_draw/widget_wheel_game_skin${skin}_${part}_${drawing ? "drawing" : "standby"}.png`;
}
