// How a vendor gift record is shown in the assignment lists.
import type { ReportGiftRecord } from "../../api/reports";

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function reportGiftKey(g: ReportGiftRecord): string {
  return text(g.messageId) || text(g.recordId) || text(g.sourceId) || `${text(g.userId)}-${text(g.timestamp)}`;
}

/// The giver's two lines: the shown name, then an account id that differs
/// from it (or "-").
export function giverLines(g: ReportGiftRecord): [string, string] {
  const first = text(g.userProfileName) || text(g.userName) || text(g.senderTiktokId) || text(g.userId) || "-";
  let second = text(g.senderTiktokId) || text(g.userName) || text(g.userId) || "-";
  if (second === first) second = text(g.userId) && text(g.userId) !== first ? text(g.userId) : "-";
  return [first, second];
}

export const giftDiamonds = (g: ReportGiftRecord) =>
  g.totalCost !== undefined && g.totalCost !== null ? num(g.totalCost) : num(g.diamondCost) * num(g.quantity);

/// The combo's whole count when it runs past the record's quantity.
export const comboTotal = (g: ReportGiftRecord): number | null =>
  g.isCombo && num(g.comboTotal) > num(g.quantity) ? num(g.comboTotal) : null;

/// A gift's time in the interface locale's date and time; "-" when absent or
/// beyond what a date can hold.
export function giftTime(ms: unknown, locale: string): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "-";
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? "-" : d.toLocaleString(locale);
}
