// Manual assignment of gift records: details of the runtime matched to the
// vendor's records, and the records read for display.

export interface GiftDetailRef {
  recordId?: string | null;
  messageId?: string | null;
  groupId?: string | null;
  isCombo?: boolean;
  userId?: string | null;
  giftId?: string | null;
}

import { jsonAt } from "../../../bridge/native";

const text = (v: unknown) => (v === undefined || v === null || v === "" ? null : String(v));

/// The record ids of each detail, or the details without a record.
export function matchGiftRecords(details: GiftDetailRef[], records: readonly unknown[]): { ids: string[]; missing: GiftDetailRef[] } {
  const ids = new Set<string>();
  const missing: GiftDetailRef[] = [];
  for (const d of details) {
    let found: unknown[] = [];
    if (text(d.recordId)) found = records.filter((r) => text(jsonAt(r, "id")) === text(d.recordId));
    else if (text(d.messageId))
      found = records.filter((r) => [jsonAt(r, "id"), jsonAt(r, "messageId"), jsonAt(r, "msgId"), jsonAt(r, "logId")].some((v) => text(v) === text(d.messageId)));
    if (!found.length && d.isCombo && text(d.groupId))
      found = records.filter(
        (r) => text(jsonAt(r, "groupId")) === text(d.groupId) && text(jsonAt(r, "userId")) === text(d.userId) && text(jsonAt(r, "giftId")) === text(d.giftId),
      );
    if (!found.length) missing.push(d);
    for (const r of found) if (text(jsonAt(r, "id"))) ids.add(String(jsonAt(r, "id")));
  }
  return { ids: [...ids], missing };
}
