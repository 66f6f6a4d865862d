// Moving one gift of a PK or multi-PK round to another anchor: the vendor's
// record of it is found among the round's records and reassigned, then the
// runtime books it again when it plays that session.
import { logWrite } from "../../api/native";
import { sessionsApi, type Caller } from "../../api/sessions";
import { t } from "../../i18n";
import { matchGiftRecords } from "./gift_assignment";
import { runtimeCall, StepError } from "./use_round_life_cycle";

/// What a moved gift names of itself (a runtime gift detail or a vendor record).
export interface MovedGift {
  messageId: string;
  giftDetailKey?: string | null;
  groupId?: string | null;
  isCombo?: boolean;
  userId?: string | null;
  giftId?: string | null;
  pending?: boolean;
}

/// The runtime's key of a gift: its own, else "<user>:<gift>:<group>" for a
/// combo with a group, else its message id.
export const giftDetailKey = (d: MovedGift) =>
  String(d.giftDetailKey ?? (d.isCombo && d.groupId ? `${d.userId}:${d.giftId}:${d.groupId}` : d.messageId));

export interface GiftMove {
  caller: Caller;
  sessionId: string;
  /// The vendor's id of the round that holds the gift; none refuses the move.
  roundId: string | null;
  gift: MovedGift;
  anchorId: string;
  anchorName: string;
  /// Whether the uplink is known to be down (records then cannot have arrived).
  uplinkDown: boolean;
  /// The runtime's part: none when the runtime plays another session, which
  /// then only reloads the round's gifts.
  runtime: { roundNumber: number; roundRecordId: string | null; roundRecord: unknown } | null;
  /// Names the panel in the diagnostic log.
  panel: string;
}

const fail = (text: string): never => {
  throw new StepError(text);
};

/// Moves the gift; throws a StepError with the text to show.
export async function moveGift(m: GiftMove): Promise<void> {
  if (!m.roundId) fail(t("operationPanel.sticker.assignFailed"));
  const records = await sessionsApi.roundGifts(m.caller, m.sessionId, m.roundId!);
  if (!records.success || !Array.isArray(records.data)) fail(records.error || t("giftRecordsLoadFailed"));
  const found = records.data ?? [];
  const ref = { messageId: m.gift.messageId, groupId: m.gift.groupId ?? null, isCombo: m.gift.isCombo, userId: m.gift.userId ?? null, giftId: m.gift.giftId ?? null };
  const { ids, missing } = matchGiftRecords([ref], found);
  if (missing.length) {
    logWrite("warn", "operations", "[CC礼物分配诊断]", { panel: m.panel, details: [ref], records: found.slice(0, 5) });
    fail(t(m.uplinkDown ? "giftAssignment.uplinkNotConnected" : "giftAssignment.recordNotFound"));
  }
  const answer = await sessionsApi.batchAssign(m.caller, { assignedAnchorId: m.anchorId, assignedAnchorName: m.anchorName, scope: "single", ids });
  if (!answer.success) fail(answer.error || t("giftAssignment.assignFailed"));
  if (!answer.data?.updated) fail(t("giftAssignment.noRecordUpdated"));
  if (!m.runtime) return;
  const key = giftDetailKey(m.gift);
  const reply = await runtimeCall("assignGift", {
    giftDetailId: key,
    giftDetailIds: [key],
    anchorId: m.anchorId,
    scope: "single",
    roundNumber: m.runtime.roundNumber,
    roundRecordId: m.runtime.roundRecordId,
    roundRecord: m.runtime.roundRecord,
  });
  if (!reply.success) fail(reply.error || t("operationPanel.sticker.assignFailed"));
}
