// The vendor's gift records of the round the free panel shows: loaded for a
// round whose record carries no gift details, and for the live round as its
// score moves (until the vendor holds as many as the runtime counted).
import { watch, type ComputedRef, type Ref } from "vue";
import { jsonAt } from "../../../bridge/native";
import type { Caller } from "../../../api/sessions";
import type { RoundEntry } from "./free_rankings";
import type { Session } from "../../../domain/session";
import { useRoundGiftRecords } from "../shared/round_gifts";

export interface RoundGiftsOptions {
  entry: ComputedRef<RoundEntry | null>;
  session: ComputedRef<Session | null>;
  serverRounds: Ref<unknown[]>;
  caller: () => Caller;
  /// Whether the list is on screen: the records are loaded only to show.
  shown: Ref<boolean>;
}

export function useFreeRoundGifts(o: RoundGiftsOptions) {
  const gifts = useRoundGiftRecords({ session: o.session, caller: o.caller, panel: "FreeModeOperationPanel" });

  // Read when the load runs: a round no longer shown is not loaded, nor any
  // round once the deck is behind another page (a load that waited out the
  // quiet time runs after the host left).
  const roundIdOf = (key: string) => (s: Session): string | null => {
    const entry = o.entry.value;
    if (!o.shown.value || !entry || entry.key !== key) return null;
    if (entry.live) return s.currentRoundId ?? null;
    const id = jsonAt(o.serverRounds.value.find((r) => Number(jsonAt(r, "roundNumber")) === entry.roundNumber), "id");
    return id === undefined || id === null ? null : String(id);
  };
  // The vendor receives the live round's gifts after the runtime counted
  // them: ask again until it has as many.
  const short = (key: string) => (loaded: number) => {
    const now = o.entry.value;
    return o.shown.value && now?.key === key && now.live && loaded < (now.giftDetails?.length ?? 0);
  };

  watch(
    () => {
      const e = o.entry.value;
      if (!o.shown.value) return null;
      return e && (e.live || !e.giftDetails) ? `${e.key}|${e.live ? e.baseScore : ""}|${o.serverRounds.value.length}` : null;
    },
    (signature) => {
      const key = signature && o.entry.value?.key;
      if (key) gifts.request(key, { roundId: roundIdOf(key), again: short(key) });
    },
    { immediate: true },
  );

  return gifts.records;
}
