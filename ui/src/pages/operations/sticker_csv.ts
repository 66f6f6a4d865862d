// The sticker panel's gift records as a CSV file: the cells guarded against
// spreadsheet formulas, quoted where needed, CR LF lines behind a byte order
// mark, written as UTF-8 through the save dialog and the file write.
import { callGroup } from "../../api/native";

/// A cell as written: a leading "=", "+", "-", "@", tab or carriage return
/// gets an apostrophe (a spreadsheet would run it as a formula); quotes,
/// commas and line breaks put the cell in double quotes.
export function csvCell(value: unknown): string {
  let text = value === null || value === undefined ? "" : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function csvText(rows: unknown[][]): string {
  return "\uFEFF" + rows.map((row) => row.map(csvCell).join(",")).join("\r\n");
}

export function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const pad = (n: number) => String(n).padStart(2, "0");
export const localStamp = (d: Date) =>
  `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;

/// The file name offered: the preset's name made safe for a file name, then
/// the reviewed round's text or "gift_records_" and the local time.
export function exportFileName(presetName: string | null | undefined, reviewedRound: string | null, now: Date): string {
  const safe = (presetName || "sticker").replace(/[\\/:*?"<>|\r\n]/g, "_").trim() || "unknown";
  return `${safe}_${reviewedRound ?? `gift_records_${localStamp(now)}`}.csv`;
}

export const withCsvExtension = (path: string) => (/\.csv$/i.test(path) ? path : `${path}.csv`);

/// Asks where to save and writes the file; a cancelled dialog answers
/// neither saved nor an error.
export async function saveCsv(title: string, defaultPath: string, rows: unknown[][]): Promise<{ saved: boolean; error?: string }> {
  const chosen = await callGroup("dialog", "showSaveDialog", { title, defaultPath, filters: [{ name: "CSV", extensions: ["csv"] }] });
  if (!("filePath" in chosen)) return "error" in chosen ? { saved: false, error: chosen.error } : { saved: false };
  const answer = await callGroup("files", "write", { path: withCsvExtension(chosen.filePath), base64: utf8Base64(csvText(rows)) });
  return answer?.success ? { saved: true } : { saved: false, error: String(answer?.error ?? "") || "write failed" };
}
