// The manual binding of a timeline row to an anchor: the row the host
// picked, the scopes it may bind with, and the binding itself (the
// vendor's records first, then the runtime for the current round).
import { computed, ref, type Ref } from "vue";
import { sessionsApi } from "../../../api/sessions";
import type { Session } from "../../../domain/session";
import { isRecord } from "../../../domain/sub_records";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import { matchGiftRecords, type GiftDetailRef } from "../shared/gift_assignment";
import { runtimeCall, type RoundLifeCycle } from "../shared/use_round_life_cycle";
import { detailOfRecord, isBound, type StickerAnchor, type StickerDetail } from "./sticker_view";
import type { StickerTimeline } from "./use_sticker_timeline";

export interface StickerGiftBindingOptions {
  cycle: Pick<RoundLifeCycle, "caller" | "session">;
  timelineSession: Readonly<Ref<Session | null>>;
  anchors: Readonly<Ref<StickerAnchor[]>>;
  /// The anchors playing in the current round.
  active: Readonly<Ref<string[]>>;
  texts: () => { unknownUser: string; giftFallback: string };
  timeline: Pick<StickerTimeline, "timeline" | "shownRows" | "selectedKey" | "reviewing" | "currentRoundId" | "liveRows" | "loadRoundRecords">;
  tip: (text: string) => void;
  fail: (text: string) => void;
}

export function useStickerGiftBinding(options: StickerGiftBindingOptions) {
  const { cycle, timelineSession, anchors, active, texts, tip, fail } = options;
  const { timeline, shownRows, selectedKey, reviewing, currentRoundId, liveRows, loadRoundRecords } = options.timeline;
  const store = useAppStore();
  const toasts = useToasts();
  const assigning = ref<{ row: { key: string; detail: StickerDetail; outside: boolean }; scope: string; anchorId: string | null } | null>(null);
  const assigningBusy = ref(false);
  function select(key: string) {
    const row = shownRows.value.find((r) => r.key === key);
    if (!row || !row.clickable || reviewing.value) return;
    selectedKey.value = key;
    if (row.detail.sourceType === "anchor_exclusive") return;
    if (row.detail.pending) return tip(t("operationPanel.sticker.comboPendingAssignBlocked"));
    assigning.value = { row, scope: "single", anchorId: row.detail.anchorId };
  }
  const scopes = computed(() =>
    !assigning.value || assigning.value.row.outside || assigning.value.row.detail.sourceType === "gameplay" ? ["single"] : ["user_follow", "user_all_current_session", "single"],
  );
  const SCOPE_KEYS: Record<string, [string, string]> = {
    user_follow: ["operationPanel.sticker.assignUserFollow", "operationPanel.sticker.assignUserFollowDesc"],
    user_all_current_session: ["operationPanel.sticker.assignUserAllSession", "operationPanel.sticker.assignUserAllSessionDesc"],
    single: ["operationPanel.sticker.assignSingle", "operationPanel.sticker.assignSingleDesc"],
  };
  function chooseAnchor(id: string) {
    const a = assigning.value;
    if (!a) return;
    if (!a.row.outside && !active.value.includes(id)) return tip(t("operationPanel.sticker.anchorNotInRoundGiftAssign"));
    a.anchorId = id;
  }
  const refOf = (d: StickerDetail): GiftDetailRef => ({ recordId: d.recordId, messageId: d.messageId, groupId: d.groupId, isCombo: d.isCombo, userId: d.userId, giftId: d.giftId });
  const giftRef = (d: StickerDetail) => ({ recordId: d.recordId, messageId: d.messageId, msgId: d.msgId, logId: d.logId, userId: d.userId, giftId: d.giftId, groupId: d.groupId, isCombo: d.isCombo });

  /// Binds (or with a null anchor unbinds) the chosen row: the vendor's
  /// records first, shown at once and taken back when refused; then, for the
  /// current round, the runtime.
  async function assign(unbind = false) {
    const a = assigning.value;
    const s = timelineSession.value;
    if (!a || assigningBusy.value) return;
    const anchor = unbind ? null : anchors.value.find((x) => x.id === a.anchorId) ?? null;
    if (!unbind && !anchor) return;
    const scope = unbind ? "unbind" : a.scope;
    assigningBusy.value = true;
    try {
      if (!s || (!a.row.outside && !currentRoundId.value)) throw new Error(t("operationPanel.sticker.assignFailed"));
      const fetched = a.row.outside ? await sessionsApi.unattachedGifts(cycle.caller(), s.id, true) : await sessionsApi.roundGifts(cycle.caller(), s.id, currentRoundId.value!);
      if (!fetched.success || !Array.isArray(fetched.data)) throw new Error(fetched.error || t("operationPanel.sticker.giftRecordsLoadFailed"));
      let affected = [a.row.detail];
      if (scope === "user_all_current_session") {
        const same = (d: StickerDetail) => d.userId === a.row.detail.userId && d.sourceType !== "anchor_exclusive" && !isBound(d);
        const stored = fetched.data.filter(isRecord).map((r) => detailOfRecord(r, anchors.value, texts())).filter(same);
        affected = [...liveRows.value.filter((d) => same(d) && !d.pending), ...stored.filter((r) => !liveRows.value.some((l) => l.messageId === r.messageId))];
        if (!affected.some((d) => d.messageId === a.row.detail.messageId)) affected.unshift(a.row.detail);
      }
      const { ids, missing } = matchGiftRecords(affected.map(refOf), fetched.data);
      if (missing.length) {
        console.warn("[CC礼物分配诊断]", { details: missing, records: fetched.data.slice(0, 5) });
        throw new Error(t(store.uplinkStatus?.status === "error" ? "giftAssignment.uplinkNotConnected" : "giftAssignment.recordNotFound"));
      }
      const fields = unbind
        ? { assignedAnchorId: null, assignedAnchorName: null, anchorId: null, anchorName: null, bindType: "NONE" }
        : { assignedAnchorId: anchor!.id, assignedAnchorName: anchor!.name, bindType: scope === "single" ? "SINGLE" : "MANUAL" };
      const shown = timeline.patch(ids, fields);
      const answer = await sessionsApi.batchAssign(cycle.caller(), { assignedAnchorId: anchor?.id ?? "", assignedAnchorName: anchor?.name ?? "", scope, ids });
      if (!answer.success || !answer.data?.updated) {
        timeline.rollback(shown);
        throw new Error(answer.success ? t("giftAssignment.noRecordUpdated") : answer.error || t("giftAssignment.assignFailed"));
      }
      let untracked = false;
      if (!a.row.outside && cycle.session.value) {
        const reply = await runtimeCall("assignStickerGift", {
          giftDetailId: a.row.detail.messageId,
          anchorId: anchor?.id ?? "",
          scope,
          gift: giftRef(a.row.detail),
          ...(scope === "user_all_current_session" ? { scopeGifts: affected.map(giftRef) } : {}),
        });
        untracked = reply.untracked === true;
        void loadRoundRecords(currentRoundId.value);
      }
      timeline.requestRefresh();
      assigning.value = null;
      toasts.show("success", t("success"), t(untracked ? "operationPanel.sticker.giftAssignmentUntracked" : "operationPanel.sticker.giftAssignmentUpdated"));
    } catch (error) {
      console.warn("[CC礼物分配诊断]", error);
      fail(error instanceof Error && error.message ? error.message : t("operationPanel.sticker.assignFailed"));
    } finally {
      assigningBusy.value = false;
    }
  }

  return { assigning, assigningBusy, select, scopes, SCOPE_KEYS, chooseAnchor, assign };
}
