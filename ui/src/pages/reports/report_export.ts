// Saving one report: the vendor's spreadsheet written as it comes, or, when
// the host picks a .csv name, its sheets as one CSV table.
import { reportsApi } from "../../api/reports";
import { bytesBase64, chooseSavePath, csvText, utf8Base64, withExtension, writeFileBase64 } from "../../components/file_export";
import { localTimeZone, reportFileName } from "./reports";
import { type SessionReport } from "../../domain/reports";

export const SAVE_FAILED = "Failed to save the report";

export interface Sheet {
  name: string;
  rows: unknown[][];
}

// A cell of the workbook reader as the text a CSV holds.
function cellValue(value: unknown): unknown {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) return value.toISOString();
  if (typeof value !== "object") return value;
  const v = value as { richText?: { text?: string }[]; text?: unknown; result?: unknown; error?: unknown };
  if (Array.isArray(v.richText)) return v.richText.map((part) => part.text ?? "").join("");
  if (v.text !== undefined) return cellValue(v.text);
  if (v.result !== undefined) return cellValue(v.result);
  if (v.error !== undefined) return String(v.error);
  return "";
}

/// The sheets one after the other; with more than one sheet each begins
/// with a row of its name and a blank row parts them.
export function csvRowsOf(sheets: Sheet[]): unknown[][] {
  const out: unknown[][] = [];
  sheets.forEach((sheet, i) => {
    if (i > 0) out.push([]);
    if (sheets.length > 1) out.push([sheet.name]);
    for (const row of sheet.rows) out.push(row.map(cellValue));
  });
  return out;
}

/// The sheets of an .xlsx file, each row's cells from column A on.
export async function readSheets(bytes: ArrayBuffer): Promise<Sheet[]> {
  const ExcelJS = (await import("exceljs")).default;
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(bytes);
  return book.worksheets.map((ws) => {
    const rows: unknown[][] = [];
    for (let r = 1; r <= ws.rowCount; r++) {
      const row = ws.getRow(r);
      const cells: unknown[] = [];
      for (let c = 1; c <= row.cellCount; c++) cells.push(row.getCell(c).value);
      rows.push(cells);
    }
    return { name: ws.name, rows };
  });
}

/// Asks where to save, downloads and writes the report. Answers false when
/// the host cancelled; throws the failure otherwise.
export async function exportReport(report: SessionReport, modeLabel: string, title: string): Promise<boolean> {
  const path = await chooseSavePath(title, reportFileName(report, modeLabel), [
    { name: "Excel", extensions: ["xlsx"] },
    { name: "CSV", extensions: ["csv"] },
  ]);
  if (!path) return false;
  const download = await reportsApi.exportFile(report.sessionId, localTimeZone());
  if (!download.success || !download.file) throw new Error(download.error || SAVE_FAILED);
  const bytes = await download.file.arrayBuffer();
  if (/\.csv$/i.test(path)) {
    await writeFileBase64(path, utf8Base64(csvText(csvRowsOf(await readSheets(bytes)))), SAVE_FAILED);
  } else {
    await writeFileBase64(withExtension(path, "xlsx"), bytesBase64(new Uint8Array(bytes)), SAVE_FAILED);
  }
  return true;
}
