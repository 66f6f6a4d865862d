// Files the host saves: the save dialog, then the file write with the bytes
// as Base64. One CSV rule for every table the pages export: UTF-8 behind a
// byte order mark, CR LF lines, and cells a spreadsheet would run as a
// formula kept as text.
import { callGroup } from "../api/native";
import type { FileFilter } from "../bridge/api_types";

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

/// Bytes as Base64, converted in slices of 32,768 bytes.
export function bytesBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export const utf8Base64 = (text: string) => bytesBase64(new TextEncoder().encode(text));

/// A text made safe as part of a file name: path and reserved characters
/// become "_"; an empty result is "unknown".
export const fileNamePart = (text: string) => text.replace(/[\\/:*?"<>|\r\n]/g, "_").trim() || "unknown";

/// `path` ending in ".ext" (any letter case), appended when it does not.
export function withExtension(path: string, ext: string): string {
  return path.toLowerCase().endsWith(`.${ext.toLowerCase()}`) ? path : `${path}.${ext}`;
}


/// The path the host chose; null when the dialog was cancelled or answered
/// no path. A failed dialog throws its error.
export async function chooseSavePath(title: string, defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  const chosen = await callGroup("dialog", "showSaveDialog", { title, defaultPath, filters });
  if ("filePath" in chosen) return chosen.filePath || null;
  if ("error" in chosen && chosen.error) throw new Error(String(chosen.error));
  return null;
}

/// Writes the Base64 bytes; throws `failure` (or the write's error) when the
/// write does not answer success.
export async function writeFileBase64(path: string, base64: string, failure = "write failed"): Promise<void> {
  const answer = await callGroup("files", "write", { path, base64 });
  if (!answer?.success) throw new Error(String((answer as { error?: unknown })?.error ?? "") || failure);
}
