// The vendor's rounds of a panel's session: read again whenever the session,
// its round or the round's status changes (older answers dropped); a failed
// read keeps the rounds read before.
import { shallowRef, watch, type ComputedRef } from "vue";
import { sessionsApi, type Caller } from "../../../api/sessions";
import { Generation } from "./lifecycle";
import { type Session } from "../../../domain/session";

export function useVendorRounds(cycle: { session: ComputedRef<Session | null>; caller: () => Caller }, status: ComputedRef<string>) {
  const rounds = shallowRef<unknown[]>([]);
  const generation = new Generation();
  async function load() {
    const s = cycle.session.value;
    const n = generation.next();
    if (!s) return void (rounds.value = []);
    const answer = await sessionsApi.rounds(cycle.caller(), s.id).catch(() => null);
    if (generation.isCurrent(n) && answer?.success && Array.isArray(answer.data)) rounds.value = answer.data;
  }
  watch(() => [cycle.session.value?.id, cycle.session.value?.currentRound, cycle.session.value?.currentRoundStatus, status.value], () => void load(), { immediate: true });
  return rounds;
}
