// The PK rounds the host can look into besides the current one: the
// runtime's records and the rounds only the vendor holds (after a restart),
// the one the host picked, and its gifts by side. A settled round without
// gift details of its own shows the vendor's gift records of the round,
// loaded when the gifts tab shows it.
import { computed, ref, shallowRef, watch, type Ref } from "vue";
import { sessionsApi } from "../../../api/sessions";
import type { RuntimeGiftDetail, RuntimePkRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { liveRoundOf } from "../shared/mode_rules";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { useVendorRounds } from "../shared/use_vendor_rounds";
import { CURRENT_ROUND, hasGiftDetails, pkRoundSides, pkSettledRounds, type PkRoundGifts, type PkSettledRound } from "./pk_round_gifts";

export interface SettledRoundsOptions {
  cycle: RoundLifeCycle;
  status: RoundLifeCycle["status"];
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  records: Readonly<Ref<RuntimePkRoundRecord[]>>;
  currentRound: Readonly<Ref<number>>;
  dataTab: Readonly<Ref<string>>;
}

export function usePkSettledRounds(options: SettledRoundsOptions) {
  const { cycle, status, snap, records, currentRound, dataTab } = options;
  const toasts = useToasts();
  const serverRounds = useVendorRounds(cycle, status);
  const settledRounds = computed(() =>
    pkSettledRounds({ own: records.value, serverRounds: serverRounds.value, currentRound: cycle.session.value?.currentRound ?? currentRound.value, liveRound: liveRoundOf(snap.value) }),
  );
  const selectedRoundKey = ref<string>(CURRENT_ROUND);
  const shownRound = computed(() => (selectedRoundKey.value === CURRENT_ROUND ? null : settledRounds.value.find((r) => r.key === selectedRoundKey.value) ?? null));
  watch(settledRounds, (list) => {
    if (selectedRoundKey.value !== CURRENT_ROUND && !list.some((r) => r.key === selectedRoundKey.value)) selectedRoundKey.value = CURRENT_ROUND;
  });

  // The vendor's gift records of a settled round without gift details of its
  // own: loaded once per round, again when the host picks the round again or
  // after a move in it; loads of another session's rounds are dropped.
  const vendorGifts = shallowRef<Record<string, unknown[]>>({});
  const triedGifts = new Set<string>();
  let giftsEpoch = 0;
  watch(() => cycle.session.value?.id, () => {
    giftsEpoch++;
    vendorGifts.value = {};
    triedGifts.clear();
    selectedRoundKey.value = CURRENT_ROUND;
  });
  async function loadRoundGifts(roundId: string) {
    const s = cycle.session.value;
    if (!s) return;
    triedGifts.add(roundId);
    const n = giftsEpoch;
    const answer = await sessionsApi.roundGifts(cycle.caller(), s.id, roundId).catch(() => null);
    if (n !== giftsEpoch || cycle.session.value?.id !== s.id) return;
    if (!answer?.success || !Array.isArray(answer.data)) return void toasts.show("error", t("error"), answer?.error || t("giftRecordsLoadFailed"));
    vendorGifts.value = { ...vendorGifts.value, [roundId]: answer.data };
  }
  const needsVendorGifts = (r: PkSettledRound | null): r is PkSettledRound & { vendorRoundId: string } => Boolean(r && r.vendorRoundId && !hasGiftDetails(r.record));
  function wantRoundGifts(again: boolean) {
    const r = shownRound.value;
    if (dataTab.value !== "gifts" || !needsVendorGifts(r) || (!again && triedGifts.has(r.vendorRoundId))) return;
    void loadRoundGifts(r.vendorRoundId);
  }
  watch(selectedRoundKey, () => wantRoundGifts(true));
  watch(() => [shownRound.value?.vendorRoundId, hasGiftDetails(shownRound.value?.record), dataTab.value], () => wantRoundGifts(false));

  const giftTexts = () => ({ unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") });
  // The shown settled round's gifts by side, and whether they are the vendor's.
  const settledGifts = computed<{ gifts: PkRoundGifts; scores: [number, number]; fromVendor: boolean } | null>(() => {
    const r = shownRound.value;
    if (!r) return null;
    if (r.record && hasGiftDetails(r.record))
      return { gifts: { defender: r.record.defenderGiftDetails, attacker: r.record.attackerGiftDetails, unassigned: r.record.unassignedGiftDetails },
        scores: [r.record.defenderScore, r.record.attackerScore], fromVendor: false };
    const loaded = r.vendorRoundId ? vendorGifts.value[r.vendorRoundId] : undefined;
    if (!loaded) return { gifts: { defender: [], attacker: [], unassigned: [] }, scores: [r.record?.defenderScore ?? 0, r.record?.attackerScore ?? 0], fromVendor: true };
    const gifts = pkRoundSides(loaded, r.defenderId, r.attackerId, giftTexts());
    const sum = (list: RuntimeGiftDetail[]) => list.reduce((total, g) => total + g.totalPrice, 0);
    return { gifts, scores: [sum(gifts.defender), sum(gifts.attacker)], fromVendor: true };
  });

  return { settledRounds, selectedRoundKey, shownRound, settledGifts, loadRoundGifts };
}
