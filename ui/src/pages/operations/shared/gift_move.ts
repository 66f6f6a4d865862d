// Moving gifts of a PK or multi-PK round to another anchor: the vendor's
// records of them are found among the round's records and reassigned, then
// the runtime books them again when it plays that session.
import { logWrite } from "../../../api/native";
import { sessionsApi, type Caller } from "../../../api/sessions";
import { t } from "../../../i18n";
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
  /// Whether an anchor holds it already.
  assigned?: boolean;
}

/// How far a move reaches: the gift alone, every unassigned gift of its
/// viewer in the shown round, or the gift with the viewer's later gifts.
export type MoveScope = "single" | "user_all_current_session" | "user_follow";

/// The runtime's key of a gift: its own, else "<user>:<gift>:<group>" for a
/// combo with a group, else its message id.
export const giftDetailKey = (d: MovedGift) =>
  String(d.giftDetailKey ?? (d.isCombo && d.groupId ? `${d.userId}:${d.giftId}:${d.groupId}` : d.messageId));

/// The scopes a gift offers: an assigned gift moves alone; an unassigned one
/// may take its viewer's other unassigned gifts of the round, and, while the
/// current round is shown with single-gift binding or exclusive-gift follow
/// on, its viewer's later gifts.
export function moveScopes(gift: MovedGift, o: { currentRound: boolean; bindingOn: boolean }): MoveScope[] {
  if (gift.assigned) return ["single"];
  return o.currentRound && o.bindingOn ? ["user_all_current_session", "single", "user_follow"] : ["user_all_current_session", "single"];
}

/// The gifts a move takes: the chosen one (`assigned` when an anchor holds
/// it), and for "user_all_current_session" every other unassigned, settled
/// gift of the same viewer in `unassigned`.
export function movedGifts<G extends MovedGift>(chosen: G, assigned: boolean, scope: MoveScope, unassigned: readonly G[]): G[] {
  if (scope !== "user_all_current_session" || assigned || !chosen.userId) return [chosen];
  const key = giftDetailKey(chosen);
  return [chosen, ...unassigned.filter((g) => g.userId === chosen.userId && !g.pending && giftDetailKey(g) !== key)];
}

const SCOPE_TEXTS: Record<MoveScope, [string, string]> = {
  user_all_current_session: ["operationPanel.common.assignRoundAll", "operationPanel.common.assignRoundAllDesc"],
  single: ["operationPanel.sticker.assignSingle", "operationPanel.sticker.assignSingleDesc"],
  user_follow: ["operationPanel.sticker.assignUserFollow", "operationPanel.sticker.assignUserFollowDesc"],
};

/// The scopes as the move's choices show them.
export const scopeChoices = (scopes: readonly MoveScope[]) =>
  scopes.map((value) => ({ value, label: t(SCOPE_TEXTS[value][0]), hint: t(SCOPE_TEXTS[value][1]) }));

export interface GiftMove {
  caller: Caller;
  sessionId: string;
  /// The vendor's id of the round that holds the gifts; none refuses the move.
  roundId: string | null;
  /// The chosen gift first, then the others the scope takes.
  gifts: MovedGift[];
  scope: MoveScope;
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

/// Moves the gifts; throws a StepError with the text to show.
export async function moveGift(m: GiftMove): Promise<void> {
  if (!m.roundId) fail(t("operationPanel.sticker.assignFailed"));
  if (!m.gifts.length) fail(t("operationPanel.sticker.assignFailed"));
  const records = await sessionsApi.roundGifts(m.caller, m.sessionId, m.roundId!);
  if (!records.success || !Array.isArray(records.data)) fail(records.error || t("giftRecordsLoadFailed"));
  const found = records.data ?? [];
  const refs = m.gifts.map((g) => ({ messageId: g.messageId, groupId: g.groupId ?? null, isCombo: g.isCombo, userId: g.userId ?? null, giftId: g.giftId ?? null }));
  const { ids, missing } = matchGiftRecords(refs, found);
  if (missing.length) {
    logWrite("warn", "operations", "[CC礼物分配诊断]", { panel: m.panel, details: missing, records: found.slice(0, 5) });
    fail(t(m.uplinkDown ? "giftAssignment.uplinkNotConnected" : "giftAssignment.recordNotFound"));
  }
  const answer = await sessionsApi.batchAssign(m.caller, { assignedAnchorId: m.anchorId, assignedAnchorName: m.anchorName, scope: m.scope, ids });
  if (!answer.success) fail(answer.error || t("giftAssignment.assignFailed"));
  if (!answer.data?.updated) fail(t("giftAssignment.noRecordUpdated"));
  if (!m.runtime) return;
  const keys = m.gifts.map(giftDetailKey);
  const reply = await runtimeCall("assignGift", {
    giftDetailId: keys[0],
    giftDetailIds: keys,
    anchorId: m.anchorId,
    scope: m.scope,
    roundNumber: m.runtime.roundNumber,
    roundRecordId: m.runtime.roundRecordId,
    roundRecord: m.runtime.roundRecord,
  });
  if (!reply.success) fail(reply.error || t("operationPanel.sticker.assignFailed"));
}
