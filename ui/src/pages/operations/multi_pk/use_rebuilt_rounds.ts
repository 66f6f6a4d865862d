// The multi-PK rounds the vendor ended that the runtime does not hold (after
// a restart), rebuilt from the vendor's round records and their gift
// records, merged with the runtime's own rounds.
import { computed, shallowRef, watch, type Ref } from "vue";
import { sessionsApi } from "../../../api/sessions";
import type { RuntimeMultiPkRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { liveRoundOf } from "../shared/mode_rules";
import { useVendorRounds } from "../shared/use_vendor_rounds";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { mergedRecords, rebuiltMultiPkRecords, rebuiltScores, type MultiPkRecord } from "./multi_pk_records";

export interface RebuiltRoundsOptions {
  cycle: RoundLifeCycle;
  status: RoundLifeCycle["status"];
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  ownRecords: Readonly<Ref<RuntimeMultiPkRoundRecord[]>>;
  currentRound: Readonly<Ref<number>>;
}

export function useRebuiltRounds(options: RebuiltRoundsOptions) {
  const { cycle, status, snap, ownRecords, currentRound } = options;
  const toasts = useToasts();
  const serverRounds = useVendorRounds(cycle, status);
  const rebuiltGifts = shallowRef<Record<string, unknown[]>>({});
  // Loads of another session's gifts are dropped.
  let giftsEpoch = 0;
  watch(() => cycle.session.value?.id, () => {
    giftsEpoch++;
    rebuiltGifts.value = {};
    triedGifts.clear();
  });
  const giftTexts = () => ({ unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") });
  // What the rebuild reads of the runtime, as one text: a state that changes
  // neither rebuilds nothing.
  const heldRounds = computed(() => `${ownRecords.value.map((r) => r.roundNumber).join(",")}|${liveRoundOf(snap.value) ?? ""}`);
  const rebuilt = computed<MultiPkRecord[]>(() => {
    const [known, live] = heldRounds.value.split("|");
    return rebuiltMultiPkRecords({
      serverRounds: serverRounds.value,
      known: known ? known.split(",").map((n) => ({ roundNumber: Number(n) })) : [],
      currentRound: cycle.session.value?.currentRound ?? currentRound.value,
      liveRound: live ? Number(live) : null,
      gifts: rebuiltGifts.value,
      texts: giftTexts(),
      positionLabel: (position) => t("operationPanel.common.positionLabel", { position }),
    });
  });
  // A rebuilt round's gifts are loaded once per session (a failed load is
  // not tried again by itself), and again after a move in it.
  const loadingGifts = new Set<string>();
  const triedGifts = new Set<string>();
  async function loadRebuiltGifts(roundId: string) {
    const s = cycle.session.value;
    if (!s || loadingGifts.has(roundId)) return;
    loadingGifts.add(roundId);
    triedGifts.add(roundId);
    const n = giftsEpoch;
    try {
      const answer = await sessionsApi.roundGifts(cycle.caller(), s.id, roundId).catch(() => null);
      if (n !== giftsEpoch || cycle.session.value?.id !== s.id) return;
      if (!answer?.success || !Array.isArray(answer.data)) return void toasts.show("error", t("error"), answer?.error || t("giftAssignment.loadAssignedFailed"));
      rebuiltGifts.value = { ...rebuiltGifts.value, [roundId]: answer.data };
    } finally {
      loadingGifts.delete(roundId);
    }
  }
  watch(rebuilt, (list) => {
    for (const r of list) if (r.vendorRoundId && !r.giftsLoaded && !triedGifts.has(r.vendorRoundId)) void loadRebuiltGifts(r.vendorRoundId);
  }, { immediate: true });
  const records = computed<MultiPkRecord[]>(() => mergedRecords(ownRecords.value, rebuilt.value));
  const rebuiltByAnchor = computed(() => rebuiltScores(rebuilt.value));

  return { rebuilt, records, rebuiltByAnchor, loadRebuiltGifts };
}
