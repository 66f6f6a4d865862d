// The sticker panel's gift records as a CSV file: the cells guarded against
// spreadsheet formulas, quoted where needed, CR LF lines behind a byte order
// mark, written as UTF-8 through the save dialog and the file write.
import { chooseSavePath, csvText, fileNamePart, utf8Base64, withExtension, writeFileBase64 } from "../../../components/file_export";

export { csvCell, csvText, utf8Base64 } from "../../../components/file_export";

const pad = (n: number) => String(n).padStart(2, "0");
export const localStamp = (d: Date) =>
  `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;

/// The file name offered: the preset's name made safe for a file name, then
/// the reviewed round's text or "gift_records_" and the local time.
export function exportFileName(presetName: string | null | undefined, reviewedRound: string | null, now: Date): string {
  const safe = fileNamePart(presetName || "sticker");
  return `${safe}_${reviewedRound ?? `gift_records_${localStamp(now)}`}.csv`;
}

export const withCsvExtension = (path: string) => withExtension(path, "csv");

/// Asks where to save and writes the file; a cancelled dialog answers
/// neither saved nor an error.
export async function saveCsv(title: string, defaultPath: string, rows: unknown[][]): Promise<{ saved: boolean; error?: string }> {
  try {
    const path = await chooseSavePath(title, defaultPath, [{ name: "CSV", extensions: ["csv"] }]);
    if (!path) return { saved: false };
    await writeFileBase64(withCsvExtension(path), utf8Base64(csvText(rows)));
    return { saved: true };
  } catch (e) {
    return { saved: false, error: e instanceof Error ? e.message : String(e) };
  }
}
