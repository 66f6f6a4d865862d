// The reports page's rules: room labels, filters, the diamond trend, times
// and durations, and the name an exported report is offered under.
import { roomDisplayName } from "../../live/collect_rules";
import { fileNamePart } from "../../components/file_export";
import { MODE_NAME_KEYS } from "../../domain/preset_record";
import { initialOf } from "../../i18n/initial";
import type { RoomRecord, SessionReport } from "../../domain/reports";

export type ReportMode = "STICKER" | "PK" | "FREE" | "SOLO" | "MULTI_PK";
export const REPORT_MODES: readonly ReportMode[] = ["STICKER", "PK", "FREE", "SOLO", "MULTI_PK"];
/// The account feature that offers the gift-assignment dialog.
export const GIFT_ASSIGNMENT_FEATURE = "GIFT_ASSIGNMENT";

const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export const startOf = (r: SessionReport): number | null =>
  typeof r.startedAt === "number" ? r.startedAt : typeof r.createdAt === "number" ? r.createdAt : null;

export function roomLabel(r: SessionReport, rooms: readonly RoomRecord[]): string {
  const own = rooms.find((room) => room.id === text(r.roomId));
  if (own) return roomDisplayName(own);
  if (text(r.roomTiktokId)) return roomDisplayName({ tiktokId: text(r.roomTiktokId), title: r.roomTitle ?? undefined });
  return text(r.roomTitle) || "-";
}

export function roomInitial(label: string): string {
  const bare = label.replace(/^@/, "");
  return initialOf(bare, "-");
}

export interface Filters {
  mode: "all" | string;
  room: "all" | string;
  search: string;
}

export function filterReports(list: readonly SessionReport[], f: Filters, rooms: readonly RoomRecord[]): SessionReport[] {
  const search = f.search.trim().toLowerCase();
  return list.filter(
    (r) =>
      (f.mode === "all" || f.mode === r.gameMode) &&
      (f.room === "all" || f.room === text(r.roomId)) &&
      (!search || roomLabel(r, rooms).toLowerCase().includes(search)),
  );
}

/// "all" and every distinct room of the list, in order of first appearance.
export function roomOptions(list: readonly SessionReport[], rooms: readonly RoomRecord[]): { value: string; label: string }[] {
  const seen = new Set<string>();
  const out: { value: string; label: string }[] = [];
  for (const r of list) {
    const id = text(r.roomId);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    out.push({ value: id, label: roomLabel(r, rooms) });
  }
  return out;
}

/// The mode's message key, or null for a mode shown as it comes.
export const modeKey = (mode: unknown): string | null =>
  (MODE_NAME_KEYS as Record<string, string>)[text(mode).toLowerCase()] ?? null;

const two = (n: number) => String(n).padStart(2, "0");

/// Local "YYYY-MM-DD HH:MM:SS", "-" without a time or for one no date can
/// hold.
export function timeStampText(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "-";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "-";
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/// A span as whole minutes (at least one): hours and the rest, or minutes alone.
export function durationParts(ms: number): { hours: number; minutes: number } {
  const minutes = Math.max(1, Math.round(ms / 60_000));
  return { hours: Math.floor(minutes / 60), minutes: minutes % 60 };
}

export interface TrendBar {
  key: string;
  label: string;
  value: number;
  height: number;
  peak: boolean;
}

/// The last eight sessions with a start time, oldest first, each bar's height
/// in percent of the peak (at least 6).
export function trendBars(list: readonly SessionReport[]): { bars: TrendBar[]; peak: number; shown: boolean } {
  const picked = list.filter((r) => startOf(r) !== null).slice(0, 8).reverse();
  const peak = picked.reduce((m, r) => Math.max(m, count(r.totalDiamonds)), 0);
  const bars = picked.map((r) => {
    const d = new Date(startOf(r)!);
    const value = count(r.totalDiamonds);
    return {
      key: r.sessionId,
      label: `${two(d.getMonth() + 1)}-${two(d.getDate())}`,
      value,
      height: peak > 0 ? Math.max(6, Math.round((value / peak) * 100)) : 0,
      peak: value === peak,
    };
  });
  return { bars, peak, shown: bars.length >= 2 && peak > 0 };
}

/// The name an exported report is offered under.
export function reportFileName(r: SessionReport, modeLabel: string): string {
  const start = startOf(r);
  let stamp: string;
  if (start === null) stamp = fileNamePart(r.sessionId);
  else {
    const d = new Date(start);
    stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}_${two(d.getMinutes())}_${two(d.getSeconds())}`;
  }
  const preset = text(r.presetName) ? `_${fileNamePart(text(r.presetName))}` : "";
  return `${stamp}_${fileNamePart(modeLabel)}${preset}.xlsx`;
}

/// A failure's text: a text that parses as a JSON object shows its `error`,
/// else its `message`, else the text itself.
export function reportFailureText(error: unknown): string {
  const raw = error instanceof Error ? error.message : String(error ?? "");
  try {
    const parsed = JSON.parse(raw);
    if (parsed && typeof parsed === "object") return text(parsed.error) || text(parsed.message) || raw;
  } catch {
    // Plain text.
  }
  return raw;
}

/// The local IANA time zone, or undefined when it cannot be told.
export function localTimeZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}
