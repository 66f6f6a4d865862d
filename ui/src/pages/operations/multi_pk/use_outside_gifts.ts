// The gifts that came outside every round of a multi-PK session, from the
// vendor: loaded when the host opens them on the gifts tab, one load at a
// time; a load of another session is dropped.
import { ref, watch, type Ref } from "vue";
import { sessionsApi } from "../../../api/sessions";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { giftRecordOf, type GiftRecord } from "../shared/rankings";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { SerialLoad } from "./multi_pk_gifts";

export function useOutsideGifts(cycle: Pick<RoundLifeCycle, "session" | "caller">, outside: Readonly<Ref<boolean>>, dataTab: Readonly<Ref<string>>) {
  const toasts = useToasts();
  const outsideRecords = ref<GiftRecord[]>([]);
  const outsideLoad = new SerialLoad(async () => {
    const s = cycle.session.value;
    if (!s) return void (outsideRecords.value = []);
    const answer = await sessionsApi.unattachedGifts(cycle.caller(), s.id, true).catch(() => null);
    if (cycle.session.value?.id !== s.id) return;
    if (!answer?.success || !Array.isArray(answer.data))
      return void toasts.show("error", t("error"), answer?.error || t("operationPanel.common.outOfRoundLoadFailed"));
    const texts = { unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") };
    outsideRecords.value = answer.data.map((g) => giftRecordOf(g, texts));
  });
  watch([outside, () => cycle.session.value?.id, dataTab], ([now, , tab]) => {
    if (!now || tab !== "gifts") return;
    outsideRecords.value = [];
    void outsideLoad.request();
  });

  return outsideRecords;
}
