// The host's score corrections of the open session: loaded whenever the
// session changes (older answers dropped), summed per anchor and per round,
// handed to the runtime for the widgets.
import { computed, ref, shallowRef, watch, type ComputedRef } from "vue";
import { logWrite } from "../../../api/native";
import { sessionsApi, type Caller } from "../../../api/sessions";
import { t } from "../../../i18n";
import { Generation } from "./lifecycle";
import { gameModeOf, type Mode, type Session } from "../../../domain/session";
import { runtimeCall } from "./use_round_life_cycle";
import { useAppStore, type Room } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import { adjustmentsAffectProgress } from "./panel_support";
import { pendingCarryOver } from "./carry_over";

export interface Adjustment {
  id: string;
  anchorId: string;
  anchorName?: string;
  amount: number;
  roundNumber: number | null;
  roundLabel: string;
  affectsProgress: boolean;
  createdAt?: number;
}

/// The amount typed by the host, or none when it is not a finite number.
export function parseAmount(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?\d+(\.\d+)?$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

export function sumsByAnchor(list: Adjustment[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const a of list) out[a.anchorId] = (out[a.anchorId] ?? 0) + a.amount;
  return out;
}

export function useTicketAdjustments(opts: {
  mode: Mode;
  presetId: ComputedRef<string | null>;
  session: ComputedRef<Session | null>;
  caller: () => Caller;
  affectsProgressDefault: ComputedRef<boolean>;
}) {
  const list = shallowRef<Adjustment[]>([]);
  const failed = ref(false);
  const saving = ref(false);
  const generation = new Generation();

  async function load() {
    const s = opts.session.value;
    const n = generation.next();
    if (!s) {
      list.value = [];
      return;
    }
    const answer = await sessionsApi.adjustments(opts.caller(), s.id);
    if (!generation.isCurrent(n)) return;
    if (!answer.success || !Array.isArray(answer.data)) {
      failed.value = true;
      return;
    }
    failed.value = false;
    // Untyped: the vendor's adjustment rows before they are read into typed entries.
    const anyFlag = answer.data.some((r: any) => typeof r?.affectsProgress === "boolean");
    list.value = answer.data.map((r: any) => ({
      id: String(r.id),
      anchorId: String(r.anchorId),
      anchorName: r.anchorName,
      amount: Number(r.amount) || 0,
      roundNumber: typeof r.roundNumber === "number" ? r.roundNumber : null,
      roundLabel:
        r.roundLabel ||
        (typeof r.roundNumber === "number" ? t("operationPanel.common.roundNumberCompact", { number: r.roundNumber }) : t("hooks.ticketAdjustment.unknownRound")),
      affectsProgress: anyFlag ? Boolean(r.affectsProgress) : opts.affectsProgressDefault.value,
      createdAt: r.createdAt,
    }));
    void runtimeCall("syncTicketAdjustments", {
      sessionId: s.id,
      configId: opts.presetId.value,
      gameMode: opts.mode,
      scoreAdjustments: list.value.map((a) => ({
        id: a.id,
        anchorId: a.anchorId,
        scoreDelta: a.amount,
        roundNumber: a.roundNumber,
        affectsProgress: a.affectsProgress,
      })),
    }).then((reply) => {
      if (!reply?.success) console.warn("[ticket-adjust] runtime sync failed", reply?.error);
    });
  }

  // The room's setting decides the records' flag when the vendor sends none.
  watch(
    () => [opts.session.value?.id, opts.session.value?.status, opts.presetId.value, opts.affectsProgressDefault.value],
    () => void load(),
    { immediate: true },
  );

  const byAnchor = computed(() => sumsByAnchor(list.value));
  const byAnchorRound = computed(() => {
    const out: Record<string, number> = {};
    for (const a of list.value)
      if (a.affectsProgress && a.roundNumber !== null) out[`${a.anchorId}:${a.roundNumber}`] = (out[`${a.anchorId}:${a.roundNumber}`] ?? 0) + a.amount;
    return out;
  });

  /// Posts one correction of the current round; answers the error text or null.
  async function confirm(anchorId: string, anchorName: string, round: number | null, text: string): Promise<string | null> {
    if (saving.value) return null;
    const amount = parseAmount(text);
    if (amount === null) return t("hooks.ticketAdjustment.invalidAmount");
    const s = opts.session.value;
    if (!s) return t("hooks.ticketAdjustment.noAvailableSession");
    if (s.presetId !== opts.presetId.value || s.mode !== opts.mode) return t("hooks.ticketAdjustment.sessionMismatch");
    if (round === null || round !== s.currentRound) return t("hooks.ticketAdjustment.selectRound");
    saving.value = true;
    try {
      const roundLabel = t("operationPanel.common.roundNumberCompact", { number: round });
      const answer = await sessionsApi.addAdjustment(opts.caller(), s.id, {
        presetId: opts.presetId.value,
        gameMode: gameModeOf(opts.mode),
        roundNumber: round,
        roundLabel,
        anchorId,
        anchorName,
        amount,
      });
      if (!answer.success)
        return answer.transport ? t("hooks.ticketAdjustment.requestFailedRetry") : answer.error || t("hooks.ticketAdjustment.adjustRequestFailed");
      logWrite("info", "ticket-adjust", "ticket adjusted", {
        cfg: opts.presetId.value,
        mode: opts.mode,
        sid: s.id,
        round,
        anchor: anchorId,
        name: anchorName,
        delta: `${amount >= 0 ? "+" : ""}${amount}`,
        prog: opts.affectsProgressDefault.value ? 1 : 0,
        rec: answer.data?.id ?? null,
      });
      await load();
      return null;
    } finally {
      saving.value = false;
    }
  }

  // A pending carry-over for this preset is posted once, as soon as the
  // session has a round.
  const toasts = useToasts();
  watch(
    () => [opts.session.value?.id, opts.session.value?.currentRound, pendingCarryOver.value],
    async () => {
      const s = opts.session.value;
      const carry = pendingCarryOver.value;
      if (!s || s.status === "ended" || !(s.currentRound > 0) || !carry || carry.presetId !== opts.presetId.value) return;
      if (s.mode !== opts.mode) return;
      pendingCarryOver.value = null;
      const roundLabel = t(carry.source === "archive" ? "hooks.ticketAdjustment.archiveCarryoverRoundLabel" : "hooks.ticketAdjustment.carryoverRoundLabel");
      const answers = await Promise.all(
        carry.entries.map((e) =>
          sessionsApi.addAdjustment(opts.caller(), s.id, {
            presetId: opts.presetId.value,
            gameMode: gameModeOf(opts.mode),
            roundNumber: null,
            roundLabel,
            anchorId: e.anchorId,
            anchorName: e.anchorName,
            amount: e.amount,
            sourceSessionId: carry.sourceSessionId,
          }),
        ),
      );
      await load();
      const failures = answers.filter((a) => !a.success).length;
      if (failures) toasts.show("error", t("hooks.ticketAdjustment.adjustFailedTitle"), t("hooks.ticketAdjustment.carryoverPartiallyFailed", { count: failures }));
      else toasts.show("success", t("hooks.ticketAdjustment.adjustSuccessTitle"), t("hooks.ticketAdjustment.carryoverApplied", { count: answers.length }));
    },
    { immediate: true },
  );

  return { list, failed, saving, byAnchor, byAnchorRound, load, confirm };
}

/// The room's "adjustments count toward progress" setting: read again
/// whenever the room changes and when the dialog opens, changed by the
/// dialog's switch at once; a change the vendor refuses goes back.
export function useRoomAdjustmentSetting(caller: () => Caller) {
  const store = useAppStore();
  const toasts = useToasts();
  const updating = ref(false);
  const value = computed(() => adjustmentsAffectProgress(store.currentRoom));
  function keep(roomId: string, flag: boolean) {
    const patch = (r: Room) => (r.id === roomId ? { ...r, ticketAdjustmentAffectsProgress: flag } : r);
    if (store.currentRoom?.id === roomId) store.currentRoom = patch(store.currentRoom);
    store.userRooms = store.userRooms.map(patch);
  }
  async function refresh() {
    const id = store.currentRoom?.id;
    if (!id) return;
    const answer = await sessionsApi.room(caller(), id);
    // A change on its way wins over what was read before it.
    if (answer.success && answer.data && !updating.value) keep(id, adjustmentsAffectProgress(answer.data));
  }
  async function set(flag: boolean) {
    const id = store.currentRoom?.id;
    if (!id || updating.value || flag === value.value) return;
    const before = value.value;
    updating.value = true;
    keep(id, flag);
    try {
      const answer = await sessionsApi.updateRoom(caller(), id, { ticketAdjustmentAffectsProgress: flag });
      if (!answer.success) {
        keep(id, before);
        toasts.show("error", t("error"), t("hooks.ticketAdjustment.updateProgressSettingFailed"));
      }
    } finally {
      updating.value = false;
    }
  }
  watch(() => store.currentRoom?.id, () => void refresh(), { immediate: true });
  return { value, updating, refresh, set };
}

/// The round a correction may go to: the session's current round, none
/// before the first one.
export const adjustableRound = (session: Session | null) => (session && session.currentRound > 0 ? session.currentRound : null);

/// The anchor whose score the host is correcting in the dialog: a refused
/// correction keeps the dialog open and says why; a taken one closes it and
/// says by how much.
export function useAdjustingAnchor(
  adjustments: ReturnType<typeof useTicketAdjustments>,
  round: () => number | null,
  setting: ReturnType<typeof useRoomAdjustmentSetting>,
) {
  const toasts = useToasts();
  const target = ref<{ id: string; name: string; round: number } | null>(null);
  const history = computed(() => (target.value ? adjustments.list.value.filter((a) => a.anchorId === target.value!.id) : []));
  async function submit(text: string, chosenRound: number | null) {
    const at = target.value;
    if (!at) return;
    const error = await adjustments.confirm(at.id, at.name, chosenRound === at.round ? chosenRound : null, text);
    if (error) return void toasts.show("error", t("hooks.ticketAdjustment.adjustFailedTitle"), error);
    const amount = text.trim();
    toasts.show("success", t("hooks.ticketAdjustment.adjustSuccessTitle"), `${at.name} ${amount.startsWith("-") ? amount : "+" + amount}`);
    target.value = null;
  }
  return {
    target,
    history,
    submit,
    setting,
    saving: adjustments.saving,
    open(id: string, name: string) {
      const now = round();
      if (now === null) return void toasts.show("error", t("hooks.ticketAdjustment.adjustFailedTitle"), t("hooks.ticketAdjustment.noAvailableRound"));
      target.value = { id, name, round: now };
      void setting.refresh();
    },
    close: () => (target.value = null),
  };
}
