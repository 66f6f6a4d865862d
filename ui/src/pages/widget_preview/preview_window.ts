// The widget preview window's rules: which targets it takes, the backdrop
// it keeps, and how the widget's debug readout is read and shown.
import type { PreviewTarget } from "../../bridge/api_types";

/// A target with at least one widget, its index kept inside the list; null
/// for anything else.
export function acceptedTarget(value: unknown): PreviewTarget | null {
  const v = value as Partial<PreviewTarget> | null;
  if (!v || typeof v !== "object" || !Array.isArray(v.widgets) || v.widgets.length === 0) return null;
  const widgets = v.widgets.map((w) => ({ label: String(w?.label ?? ""), url: String(w?.url ?? "") }));
  const raw = Number(v.index);
  const index = Number.isFinite(raw) ? Math.min(widgets.length - 1, Math.max(0, Math.trunc(raw))) : 0;
  return { title: String(v.title ?? ""), presetId: v.presetId === undefined || v.presetId === null ? "" : String(v.presetId), widgets, index };
}

/// Told on the window each time a message of the main window changed the
/// page's theme, language or font size, with what the page now shows; the
/// detail is {theme, language, fontSize} (language as the root's tag).
export const APPEARANCE_EVENT = "zelto:preview-appearance";

export function announceAppearance(win: Window, root: HTMLElement) {
  const detail = { theme: root.dataset.theme ?? "", language: root.lang, fontSize: root.dataset.fontSize ?? "" };
  win.dispatchEvent(new CustomEvent(APPEARANCE_EVENT, { detail }));
}

/// Whether an appearance message is to be taken: not when a message of its
/// kind with a later stamp was taken already (then it is an old one that
/// came late). Unstamped messages are always taken.
export function newerAppearance(taken: Map<string, number>, message: { type: string; seq?: unknown }): boolean {
  const seq = message.seq;
  if (typeof seq !== "number" || !Number.isFinite(seq)) return true;
  const last = taken.get(message.type);
  if (last !== undefined && seq <= last) return false;
  taken.set(message.type, seq);
  return true;
}

export type Backdrop = "checker" | "dark" | "light";
export const BACKDROPS: readonly Backdrop[] = ["checker", "dark", "light"];
export const BACKDROP_KEY = "ZELTOP:workbench:preview:v1";

export function readBackdrop(storage: Pick<Storage, "getItem">): Backdrop {
  try {
    const value = JSON.parse(storage.getItem(BACKDROP_KEY) ?? "null")?.background;
    return BACKDROPS.includes(value) ? value : "dark";
  } catch {
    return "dark";
  }
}

export function writeBackdrop(storage: Pick<Storage, "setItem">, background: Backdrop) {
  try {
    storage.setItem(BACKDROP_KEY, JSON.stringify({ background }));
  } catch {
    // Not kept.
  }
}

export interface Participant {
  label?: string;
  score?: number;
  rank?: number | null;
}
export interface PreviewLogEntry {
  seq: number | string;
  type: string;
  detail?: Record<string, unknown>;
}
export interface DebugReadout {
  active: boolean;
  status?: string;
  participants: Participant[];
  selected?: number;
  ranking?: boolean;
  target?: number | null;
  remainingSeconds?: number;
  roundSeconds?: number;
  clockRunning?: boolean;
  scripting?: boolean;
  revive?: { result?: string; score?: number; target?: number; remainingSeconds?: number } | null;
  fever?: { remainingSeconds?: number } | null;
  events?: string[];
  notice?: string;
  log: PreviewLogEntry[];
}

/// The readout when it has a boolean `active` and lists of participants and log lines.
export function acceptedReadout(value: unknown): DebugReadout | null {
  const v = value as DebugReadout | null;
  if (!v || typeof v !== "object" || typeof v.active !== "boolean" || !Array.isArray(v.participants) || !Array.isArray(v.log)) return null;
  return v;
}

/// Whether the widget ranks its participants: as it says, else when there
/// is more than one.
export const ranks = (r: DebugReadout) => (typeof r.ranking === "boolean" ? r.ranking : r.participants.length > 1);

/// Minutes and seconds, two digits each at least; whole seconds from 0.
export function clockText(seconds: unknown): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

/// A field's number: only digits (around blanks) count; anything else is NaN.
export const fieldNumber = (text: string) => (/^[0-9]+$/.test(text.trim()) ? Number(text.trim()) : NaN);

export const grouped = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? n.toLocaleString("en-US") : n === undefined || n === null ? "" : String(n));

export const KNOWN_EVENTS = [
  "overtake", "bigGift", "winStreak", "userBound", "revive", "rankFlip", "nextRound", "breakthrough", "fever", "avatarEffect", "reachTarget",
  "vote", "gameplayGift", "flipCoin",
];
export const LOG_TYPES = [
  "start", "reset", "add", "overtake", "eventOvertake", "alreadyFirst", "alreadyTop", "alreadyReached", "time", "clockStart", "clockPause",
  "zero", "end", "auto",
];

type Translate = (key: string, params?: Record<string, unknown>) => string;

export const eventLabel = (name: string, t: Translate) => (KNOWN_EVENTS.includes(name) ? t(`components.debugConsole.events.${name}`) : name);

/// One line of the widget's log.
export function logLine(entry: PreviewLogEntry, t: Translate): string {
  const d = entry.detail ?? {};
  if (entry.type === "event") {
    const parts = [eventLabel(String(d.name ?? ""), t)];
    if (d.target !== undefined) parts.push(String(d.target));
    if (d.amount !== undefined) parts.push(`+${grouped(d.amount)}`);
    if (d.count !== undefined) parts.push(grouped(d.count));
    if (d.score !== undefined) parts.push(grouped(d.score));
    if (d.level !== undefined) parts.push(`Lv${d.level}`);
    if (d.gift !== undefined) parts.push(String(d.gift));
    if (d.seconds !== undefined) parts.push(`${d.seconds}s`);
    if (d.on !== undefined) parts.push(t(d.on ? "components.debugConsole.on" : "components.debugConsole.off"));
    return parts.join(" · ");
  }
  if (entry.type === "reviveEnd")
    return t(d.result === "success" ? "components.debugConsole.log.reviveSuccess" : "components.debugConsole.log.reviveFailed");
  if (LOG_TYPES.includes(entry.type))
    return t(`components.debugConsole.log.${entry.type}`, { name: d.name ?? "", amount: grouped(d.amount), seconds: grouped(d.seconds) });
  return entry.type;
}
