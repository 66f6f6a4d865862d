// Texts of the update dialog derived from the update status.
import type { UpdateRecord, UpdateStatus } from "../bridge/api_types";

const UNITS = ["B", "KB", "MB", "GB"];

export function formatBytes(value: unknown): string {
  let n = typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(n)} B` : `${n.toFixed(1)} ${UNITS[unit]}`;
}

export function progressPercent(value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : 0;
  return Math.min(100, Math.max(0, n));
}

const LEADING_EMOJI = /^(\p{Extended_Pictographic}(?:\uFE0F|\u200D\p{Extended_Pictographic})*)\s*/u;

/// The release notes to show: the status's own selection, else the notes of
/// the language, else English, else Chinese; a leading emoji becomes the icon.
export function notesFor(status: UpdateStatus | null, language: string): { icon: string; text: string }[] {
  const update: UpdateRecord = status?.update ?? {};
  const notes: Record<string, unknown> = update.notes && typeof update.notes === "object" ? update.notes : {};
  const chosen = update.selectedNotes ?? notes[language] ?? notes.en_US ?? notes.zh_CN ?? [];
  const list: unknown[] = Array.isArray(chosen) ? chosen : typeof chosen === "string" ? chosen.split("\n") : [];
  return list
    .filter((n): n is string => typeof n === "string" && n.trim() !== "")
    .map((n) => {
      const m = LEADING_EMOJI.exec(n);
      return m ? { icon: m[1], text: n.slice(m[0].length) } : { icon: "•", text: n };
    });
}

/// The message of a failed update check for the host: the native side words
/// its failures for a log ("deadline has elapsed", the HTTP client's
/// transport text), which tells a host nothing. Whatever is not recognised
/// gets the general text; the native wording goes to the log.
export function updateCheckFailure(error: unknown): { key: string; params?: Record<string, unknown> } {
  const text = typeof error === "string" ? error : "";
  if (/deadline has elapsed|timed? ?out/i.test(text)) return { key: "appUpdate.checkTimedOut" };
  const status = /^update manifest request failed with status: (\d{3})/.exec(text);
  if (status) return { key: "appUpdate.checkServerError", params: { status: Number(status[1]) } };
  if (/^update manifest request failed: /.test(text)) return { key: "appUpdate.checkUnreachable" };
  return { key: "appUpdate.checkFailed" };
}
