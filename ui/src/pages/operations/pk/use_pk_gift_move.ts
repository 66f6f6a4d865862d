// Moving a gift of the shown round to the other side: the gift the host
// holds, the scopes it may move by (the gift alone, the sender's gifts of
// the session, or the sender's from now on, as the binding switches allow),
// the sides it may go to, and the move itself, kept on the vendor's side and
// in the runtime.
import { computed, ref, watch, type Ref } from "vue";
import type { RuntimeGiftDetail, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import { moveGift, movedGifts, moveScopes, scopeChoices, type MoveScope } from "../shared/gift_move";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { loadedPkRecord } from "./pk_round_gifts";
import type { usePkSettledRounds } from "./use_pk_settled_rounds";
import type { PkConfig, Stored } from "../../../domain/mode_configs";

type Side = "defender" | "attacker" | "none";

export interface PkGiftMoveOptions {
  cycle: Pick<RoundLifeCycle, "session" | "caller">;
  pk: Readonly<Ref<NonNullable<RuntimeSnapshot["pk"]> | null>>;
  /// The preset's PK configuration (its binding switches), each switch read with a default.
  config: Readonly<Ref<Stored<PkConfig>>>;
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  currentRound: Readonly<Ref<number>>;
  /// True while any step of the panel runs; `busy` names the panel's own.
  locked: Readonly<Ref<boolean>>;
  busy: Ref<string | null>;
  nameOf: (id: string | null | undefined) => string;
  sideLabel: (side: string) => string;
  /// The round shown (null for the current one) and its gifts.
  rounds: Pick<ReturnType<typeof usePkSettledRounds>, "shownRound" | "settledGifts" | "selectedRoundKey" | "loadRoundGifts">;
}

export function usePkGiftMove(options: PkGiftMoveOptions) {
  const { cycle, pk, config, snap, currentRound, locked, busy, nameOf, sideLabel } = options;
  const { shownRound, settledGifts, selectedRoundKey, loadRoundGifts } = options.rounds;
  const store = useAppStore();
  const toasts = useToasts();
  const assigning = ref<{ gift: RuntimeGiftDetail; side: Side } | null>(null);
  const moveScope = ref<MoveScope>("single");
  watch(assigning, () => (moveScope.value = "single"));
  watch(selectedRoundKey, () => (assigning.value = null));
  const bindingOn = computed(() =>
    (pk.value?.singleGiftBindEnabled ?? config.value.singleGiftBindEnabled) === true || (pk.value?.exclusiveGiftFollowEnabled ?? config.value.exclusiveGiftFollowEnabled) === true,
  );
  const moveChoices = computed(() => {
    const a = assigning.value;
    return a ? scopeChoices(moveScopes({ ...a.gift, assigned: a.side !== "none" }, { currentRound: shownRound.value === null, bindingOn: bindingOn.value })) : [];
  });
  const assignTargets = computed(() => {
    const a = assigning.value;
    if (!a) return [];
    const r = shownRound.value;
    const ids = { defender: r ? r.defenderId : pk.value?.defenderIds?.[0], attacker: r ? r.attackerId : pk.value?.attackerIds?.[0] };
    return (["defender", "attacker"] as const).filter((s) => s !== a.side).map((s) => ({ side: s, id: ids[s] }))
      .filter((x): x is { side: "defender" | "attacker"; id: string } => Boolean(x.id))
      .map((x) => ({ ...x, label: `${sideLabel(x.side)} · ${nameOf(x.id) || (x.side === "defender" ? r?.defenderName : r?.attackerName) || x.id}` }));
  });
  async function reassign(anchorId: string) {
    const a = assigning.value;
    const s = cycle.session.value;
    if (!a || !s || locked.value) return;
    busy.value = "assign";
    const scope = moveChoices.value.some((c) => c.value === moveScope.value) ? moveScope.value : "single";
    const r = shownRound.value;
    const settled = settledGifts.value;
    const unassigned = r && settled ? settled.gifts.unassigned : pk.value?.currentUnassignedGiftDetails ?? [];
    const gifts = movedGifts(a.gift, a.side !== "none", scope, unassigned);
    // A settled round goes to the runtime as shown, so that a round it does
    // not hold (or holds without its gifts) is taken in as the vendor has it.
    const roundRecord = r && settled ? (settled.fromVendor ? loadedPkRecord(r, settled.gifts, r.record?.scoringMethod) : r.record) : null;
    try {
      await moveGift({
        caller: cycle.caller(), sessionId: s.id, roundId: r ? r.vendorRoundId : s.currentRoundId ? String(s.currentRoundId) : null, gifts, scope, anchorId,
        anchorName: nameOf(anchorId), uplinkDown: store.uplinkStatus?.status === "error", panel: "PKOperationPanel",
        runtime: String(snap.value?.sessionId ?? "") === s.id
          ? { roundNumber: r ? r.roundNumber : currentRound.value, roundRecordId: roundRecord?.id ?? null, roundRecord }
          : null,
      });
      if (r?.vendorRoundId && settled?.fromVendor) void loadRoundGifts(r.vendorRoundId);
      assigning.value = null;
      toasts.show("success", t("success"), t("operationPanel.sticker.giftAssignmentUpdated"));
    } catch (error) {
      toasts.show("error", t("error"), error instanceof Error && error.message ? error.message : t("operationPanel.sticker.assignFailed"));
    } finally {
      busy.value = null;
    }
  }

  return { assigning, moveScope, moveChoices, assignTargets, reassign };
}
