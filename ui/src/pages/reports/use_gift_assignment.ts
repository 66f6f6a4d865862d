// The gift-assignment dialog's state: the room's recent live sessions, its
// anchors, and the assigned and unassigned gift pages of the chosen live
// session. Each of the four loads numbers its requests, so a late answer of
// an older one is dropped.
import { computed, ref, shallowRef, watch, type Ref } from "vue";
import { emptyGiftPage, envelopeError, reportsApi, type GiftPage, type ReportGiftRecord, type LiveSession, type RoomAnchor } from "../../api/reports";
import { t } from "../../i18n";
import { reportFailureText } from "./reports";

type Load = "rooms" | "anchors" | "assigned" | "unassigned";

/// The minimum value the filter's text asks for: a whole number of at least
/// 0, "clear" for an empty text, or "invalid".
export function parseMinDiamonds(text: string): number | "clear" | "invalid" {
  const trimmed = text.trim();
  if (!trimmed) return "clear";
  const n = Number(trimmed);
  if (!Number.isFinite(n) || n < 0) return "invalid";
  return Math.floor(n);
}

export interface GiftAssignmentNotices {
  success(text: string): void;
  failure(text: string): void;
}

export function useGiftAssignment(roomTiktokId: Ref<string>, notices: GiftAssignmentNotices) {
  const lives = shallowRef<LiveSession[]>([]);
  const liveId = ref<string | null>(null);
  const anchors = shallowRef<RoomAnchor[]>([]);
  const assigned = shallowRef<GiftPage>(emptyGiftPage());
  const unassigned = shallowRef<GiftPage>(emptyGiftPage());
  const busy = ref<Record<Load, boolean>>({ rooms: false, anchors: false, assigned: false, unassigned: false });
  const error = ref("");
  const minText = ref("");
  const minDiamonds = ref(0);
  const minInvalid = ref(false);
  const picked = shallowRef<ReportGiftRecord | null>(null);
  const pickerOpen = ref(false);
  const anchorId = ref<string | null>(null);
  const sending = ref(false);
  const seq: Record<Load, number> = { rooms: 0, anchors: 0, assigned: 0, unassigned: 0 };
  const loading = computed(() => Object.values(busy.value).some(Boolean));

  // Runs one numbered request; only the latest of its kind is applied and
  // clears the busy flag.
  async function run<T>(kind: Load, request: () => Promise<T>, apply: (answer: T) => void) {
    const mine = ++seq[kind];
    busy.value = { ...busy.value, [kind]: true };
    try {
      const answer = await request();
      if (mine === seq[kind]) apply(answer);
    } catch (e) {
      if (mine === seq[kind]) error.value = reportFailureText(e);
    } finally {
      if (mine === seq[kind]) busy.value = { ...busy.value, [kind]: false };
    }
  }

  function loadAssigned(page: number) {
    const room = roomTiktokId.value, live = liveId.value;
    if (!room || !live) return Promise.resolve();
    return run("assigned", () => reportsApi.assigned(room, live, page), (a) => {
      if (!a.success || !a.data) error.value = envelopeError(a, t("giftAssignment.loadAssignedFailed"));
      else assigned.value = a.data;
    });
  }
  function loadUnassigned(page: number) {
    const room = roomTiktokId.value, live = liveId.value;
    if (!room || !live) return Promise.resolve();
    return run("unassigned", () => reportsApi.unassigned(room, live, page, minDiamonds.value), (a) => {
      if (!a.success || !a.data) error.value = envelopeError(a, t("giftAssignment.loadUnassignedFailed"));
      else unassigned.value = a.data;
    });
  }
  function loadAnchors() {
    const room = roomTiktokId.value;
    return run("anchors", () => reportsApi.anchors(room), (a) => {
      if (!a.success) error.value = envelopeError(a, t("giftAssignment.loadAnchorsFailed"));
      else anchors.value = Array.isArray(a.data) ? a.data : [];
    });
  }
  function resetLists() {
    assigned.value = emptyGiftPage();
    unassigned.value = emptyGiftPage();
    // Answers still on their way belong to the lists just left.
    seq.assigned++;
    seq.unassigned++;
    busy.value = { ...busy.value, assigned: false, unassigned: false };
  }
  function loadLives() {
    error.value = "";
    minText.value = "";
    minDiamonds.value = 0;
    minInvalid.value = false;
    const room = roomTiktokId.value;
    return run("rooms", () => reportsApi.liveSessions(room), (a) => {
      if (!a.success) {
        error.value = envelopeError(a, t("giftAssignment.loadRoomsFailed"));
        return;
      }
      lives.value = Array.isArray(a.data) ? a.data : [];
      liveId.value = lives.value[0]?.roomId ?? null;
      resetLists();
      if (liveId.value) {
        void loadAssigned(0);
        void loadUnassigned(0);
      }
    });
  }

  function forgetPick() {
    picked.value = null;
    pickerOpen.value = false;
  }

  /// (Re)starts from the room: on opening and whenever the room changes.
  function start() {
    forgetPick();
    if (!roomTiktokId.value) {
      for (const k of Object.keys(seq) as Load[]) seq[k]++;
      busy.value = { rooms: false, anchors: false, assigned: false, unassigned: false };
      lives.value = [];
      liveId.value = null;
      anchors.value = [];
      resetLists();
      return;
    }
    void loadLives();
    void loadAnchors();
  }
  watch(roomTiktokId, start);

  function chooseLive(id: string) {
    if (id === liveId.value) return;
    const before = liveId.value;
    liveId.value = id;
    if (!before) return;
    minText.value = "";
    minDiamonds.value = 0;
    minInvalid.value = false;
    resetLists();
    forgetPick();
    void loadAssigned(0);
    void loadUnassigned(0);
  }

  function refresh() {
    void loadAnchors();
    void loadAssigned(assigned.value.page);
    void loadUnassigned(unassigned.value.page);
  }

  function applyMin() {
    const parsed = parseMinDiamonds(minText.value);
    // The input is marked and says why; nothing is loaded.
    if (parsed === "invalid") {
      minInvalid.value = true;
      return;
    }
    const next = parsed === "clear" ? 0 : parsed;
    if (parsed === "clear" && minDiamonds.value === 0) return;
    minDiamonds.value = next;
    void loadUnassigned(0);
  }
  watch(minText, () => (minInvalid.value = false));

  function pick(gift: ReportGiftRecord) {
    if (!gift.messageId) {
      notices.failure(t("giftAssignment.missingMessageId"));
      return;
    }
    picked.value = gift;
    anchorId.value = anchors.value[0]?.id ?? null;
    pickerOpen.value = true;
  }

  async function confirm() {
    const gift = picked.value, anchor = anchorId.value, live = liveId.value;
    if (!gift?.messageId || !anchor || !live || sending.value) return;
    sending.value = true;
    try {
      const body: Parameters<typeof reportsApi.assign>[0] = {
        roomTiktokId: roomTiktokId.value,
        tiktokRoomId: live,
        messageId: gift.messageId,
        assignedAnchorId: anchor,
      };
      if (gift.groupId) body.groupId = gift.groupId;
      const answer = await reportsApi.assign(body);
      if (!answer.success) throw new Error(envelopeError(answer, t("giftAssignment.assignFailed")));
      const name = answer.data?.record?.assignedAnchorName ?? gift.assignedAnchorName ?? "";
      notices.success(name);
      forgetPick();
      void loadAssigned(assigned.value.page);
      void loadUnassigned(unassigned.value.page);
    } catch (e) {
      notices.failure(reportFailureText(e));
    } finally {
      sending.value = false;
    }
  }

  return {
    lives, liveId, anchors, assigned, unassigned, busy, loading, error, minText, minDiamonds, minInvalid,
    picked, pickerOpen, anchorId, sending,
    start, chooseLive, refresh, applyMin, pick, confirm, loadAssigned, loadUnassigned,
    closePicker: () => (pickerOpen.value = false),
  };
}
