// The multi-PK countdown as the deck shows it: its text, or the countdown's
// picture where it has one (a picture the asset host cannot deliver leaves
// the text).
import { computed, ref, type Ref } from "vue";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { remainingSeconds, useTicker } from "../shared/panel_support";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { multiPkCountdownPicture, pkCountdownText } from "../pk/pk_roster";

export interface MultiPkCountdownOptions {
  cycle: Pick<RoundLifeCycle, "prepared">;
  status: RoundLifeCycle["status"];
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  part: Readonly<Ref<NonNullable<RuntimeSnapshot["multiPk"]> | null>>;
  running: Readonly<Ref<boolean>>;
  countdownOn: Readonly<Ref<boolean>>;
  /// The preset's configured countdown, in seconds.
  duration: Readonly<Ref<number>>;
}

export function useMultiPkCountdown(options: MultiPkCountdownOptions) {
  const { cycle, status, snap, part, running, countdownOn, duration } = options;
  const ticker = useTicker(250, snap);
  const countdown = computed(() => ({
    prepared: cycle.prepared.value,
    over: status.value === "ended",
    shown: countdownOn.value,
    live: running.value,
    phase: part.value?.countdownPhase,
    left: running.value ? remainingSeconds(snap.value, ticker.value, duration.value) : duration.value,
  }));
  const countdownText = computed(() => pkCountdownText(countdown.value, { standby: t("operationPanel.common.standby"), complete: t("operationPanel.common.complete") }));
  const failedPictures = ref<string[]>([]);
  const countdownPicture = computed(() => {
    const picture = multiPkCountdownPicture(countdown.value);
    return picture && !failedPictures.value.includes(picture) ? picture : null;
  });

  return { ticker, countdownText, failedPictures, countdownPicture };
}
