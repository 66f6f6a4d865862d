// The gift details the PK and multi-PK panels list: the vendor's gift
// records read as the runtime's gift details (for rounds the runtime does
// not hold), the viewers of a round's gifts, their points, and the search
// over them.
import type { RuntimeGiftDetail, RuntimeUserContribution } from "../../../bridge/runtime_snapshot";
import { giftRecordOf, type GiftRecordTexts } from "./rankings";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const num = (v: unknown) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};
/// Readers of the vendor's loose JSON: an object, a trimmed text (numbers
/// as text), a finite number (else 0).
export { isObj, text as looseText, num as looseNumber };

/// The anchor a vendor gift record is booked to: its assigned anchor, else its anchor.
export const recordAnchorOf = (r: unknown) => (isObj(r) ? text(r.assignedAnchorId) || text(r.anchorId) || null : null);

/// A vendor gift record as a runtime gift detail of a rebuilt round.
export function giftDetailOfRecord(r: unknown, texts: GiftRecordTexts): RuntimeGiftDetail {
  const g = giftRecordOf(r, texts);
  return {
    messageId: g.messageId,
    messageTimestamp: Math.round(g.messageTimestamp),
    userId: g.userId,
    ...(typeof g.senderTiktokId === "string" && g.senderTiktokId ? { senderTiktokId: g.senderTiktokId } : {}),
    userName: g.userName,
    ...(g.userAvatar ? { userAvatar: g.userAvatar } : {}),
    ...(g.level ? { level: Math.round(g.level) } : {}),
    giftId: g.giftId,
    giftName: g.giftName,
    ...(g.giftIcon ? { giftIcon: g.giftIcon } : {}),
    unitPrice: g.unitPrice,
    quantity: g.quantity,
    displayQuantity: g.displayQuantity,
    repeatCount: Math.max(0, Math.round(num(g.repeatCount))),
    repeatEnd: g.repeatEnd === true,
    isCombo: g.isCombo,
    ...(text(g.groupId) ? { groupId: text(g.groupId) } : {}),
    totalPrice: g.totalPrice,
  };
}

/// The users of a round's gifts, by score, then gift count (descending).
export function contributionsOf(gifts: readonly RuntimeGiftDetail[]): RuntimeUserContribution[] {
  const users = new Map<string, RuntimeUserContribution>();
  for (const g of gifts) {
    const key = g.userId || `user-${g.messageId}`;
    const entry = users.get(key) ?? { rank: 0, userId: key, userName: g.userName, score: 0, giftCount: 0, ...(g.userAvatar ? { userAvatar: g.userAvatar } : {}) };
    entry.score += g.totalPrice;
    entry.giftCount += g.displayQuantity;
    users.set(key, entry);
  }
  return [...users.values()].sort((a, b) => b.score - a.score || b.giftCount - a.giftCount).map((u, i) => ({ ...u, rank: i + 1 }));
}

/// The points of `gifts`: each gift's price, a negative or unreadable one as 0.
export const giftScoreOf = (gifts: readonly { totalPrice: number }[]) =>
  gifts.reduce((sum, g) => sum + Math.max(0, Number(g.totalPrice) || 0), 0);

/// A gift the search keeps: its viewer's or its gift's name holds the
/// keyword, case-insensitive; an empty keyword keeps all.
export function giftMatches(g: { userName?: string; giftName?: string }, keyword: string): boolean {
  const k = keyword.trim().toLocaleLowerCase();
  if (!k) return true;
  return [g.userName, g.giftName].some((v) => typeof v === "string" && v.toLocaleLowerCase().includes(k));
}
