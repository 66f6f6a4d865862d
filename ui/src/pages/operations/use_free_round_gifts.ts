// The vendor's gift records of the round the free panel shows: loaded for a
// round whose record carries no gift details, and for the live round as its
// score moves (until the vendor holds as many as the runtime counted); at
// most once per 3000 ms per round.
import { onScopeDispose, shallowRef, watch, type ComputedRef, type Ref } from "vue";
import { logWrite } from "../../api/native";
import { sessionsApi, type Caller } from "../../api/sessions";
import { t } from "../../i18n";
import { giftRecordOf, RoundGiftThrottle, type RoundEntry } from "./free_rankings";
import type { Session } from "./lifecycle";

export const ROUND_GIFTS_QUIET_MS = 3000;

export interface RoundGiftsOptions {
  entry: ComputedRef<RoundEntry | null>;
  session: ComputedRef<Session | null>;
  serverRounds: Ref<any[]>;
  caller: () => Caller;
}

export function useFreeRoundGifts(o: RoundGiftsOptions) {
  const records = shallowRef<Record<string, any[]>>({});
  const throttle = new RoundGiftThrottle(ROUND_GIFTS_QUIET_MS, () => Date.now(), {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  });
  const asked = new Map<string, number>();
  onScopeDispose(() => throttle.dispose());

  function roundIdOf(entry: RoundEntry, s: Session): string | null {
    if (entry.live) return s.currentRoundId ?? null;
    const round = o.serverRounds.value.find((r) => Number(r?.roundNumber) === entry.roundNumber);
    return round?.id === undefined || round?.id === null ? null : String(round.id);
  }

  function load(key: string) {
    const entry = o.entry.value;
    const s = o.session.value;
    if (!entry || entry.key !== key || !s) return;
    const roundId = roundIdOf(entry, s);
    if (!roundId) return;
    const n = (asked.get(key) ?? 0) + 1;
    asked.set(key, n);
    const texts = { unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") };
    void sessionsApi
      .roundGifts(o.caller(), s.id, roundId)
      .then((answer) => {
        if (asked.get(key) !== n) return;
        if (!answer.success || !Array.isArray(answer.data)) {
          logWrite("warn", "operations", "[FreeModeOperationPanel] round gift records failed", { roundId, error: answer.error ?? null });
          return;
        }
        records.value = { ...records.value, [key]: answer.data.map((r) => giftRecordOf(r, texts)) };
        // The vendor receives the live round's gifts after the runtime
        // counted them: ask again until it has as many.
        const now = o.entry.value;
        if (now?.key === key && now.live && answer.data.length < (now.giftDetails?.length ?? 0)) throttle.request(key, () => load(key));
      })
      .catch((error) => logWrite("warn", "operations", "[FreeModeOperationPanel] round gift records failed", { roundId, error: String(error) }));
  }

  watch(
    () => {
      const e = o.entry.value;
      return e && (e.live || !e.giftDetails) ? `${e.key}|${e.live ? e.baseScore : ""}|${o.serverRounds.value.length}` : null;
    },
    (signature) => {
      const key = signature && o.entry.value?.key;
      if (key) throttle.request(key, () => load(key));
    },
    { immediate: true },
  );

  watch(
    () => o.session.value?.id,
    () => {
      records.value = {};
      asked.clear();
    },
  );

  return records;
}
