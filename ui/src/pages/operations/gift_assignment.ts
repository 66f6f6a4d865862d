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

const text = (v: unknown) => (v === undefined || v === null || v === "" ? null : String(v));

/// The record ids of each detail, or the details without a record.
export function matchGiftRecords(details: GiftDetailRef[], records: any[]): { ids: string[]; missing: GiftDetailRef[] } {
  const ids = new Set<string>();
  const missing: GiftDetailRef[] = [];
  for (const d of details) {
    let found: any[] = [];
    if (text(d.recordId)) found = records.filter((r) => text(r?.id) === text(d.recordId));
    else if (text(d.messageId))
      found = records.filter((r) => [r?.id, r?.messageId, r?.msgId, r?.logId].some((v) => text(v) === text(d.messageId)));
    if (!found.length && d.isCombo && text(d.groupId))
      found = records.filter(
        (r) => text(r?.groupId) === text(d.groupId) && text(r?.userId) === text(d.userId) && text(r?.giftId) === text(d.giftId),
      );
    if (!found.length) missing.push(d);
    for (const r of found) if (text(r?.id)) ids.add(String(r.id));
  }
  return { ids: [...ids], missing };
}
