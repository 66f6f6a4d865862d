// The defender's win streak as the host edits it: a value typed while it
// cannot apply (no live collection, no defender, a revive on, or a round
// of another defender) waits for the round to run with the same defender.
import { computed, ref, watch, type Ref } from "vue";
import { logWrite } from "../../../api/native";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import type { PanelPreset } from "../../../domain/preset_record";
import { runtimeCall, type RoundLifeCycle } from "../shared/use_round_life_cycle";
import type { PkRoster } from "./pk_roster";

export interface PkWinStreakOptions {
  cycle: Pick<RoundLifeCycle, "session" | "prepared">;
  preset: Readonly<Ref<PanelPreset | null>>;
  pk: Readonly<Ref<NonNullable<RuntimeSnapshot["pk"]> | null>>;
  status: RoundLifeCycle["status"];
  locked: Readonly<Ref<boolean>>;
  roster: Readonly<Ref<PkRoster>>;
}

export function usePkWinStreak(options: PkWinStreakOptions) {
  const { cycle, preset, pk, status, locked, roster } = options;
  const store = useAppStore();
  const toasts = useToasts();
  const streakText = ref<string | null>(null);
  const pendingStreak = ref<{ defenderId: string; value: number } | null>(null);
  const liveStreak = computed(() => Number(pk.value?.defenderWinStreak) || 0);
  const shownStreak = computed(() => {
    if (pendingStreak.value && pendingStreak.value.defenderId === roster.value.defenderId) return pendingStreak.value.value;
    if (pk.value?.defenderIds?.[0] !== roster.value.defenderId) return 0;
    return liveStreak.value;
  });
  const streakLock = computed(() => {
    if (store.liveWs.status !== "connected") return "operationPanel.pk.streakNotCollecting";
    if (!roster.value.defenderId) return "operationPanel.pk.defenderUnset";
    const phase = pk.value?.revive?.phase;
    if (phase && ["available", "configured", "prepared", "running", "paused"].includes(phase)) return "operationPanel.pk.streakLocked";
    return null;
  });
  const streakApplies = () =>
    cycle.session.value?.status === "running" && pk.value?.defenderIds?.[0] === roster.value.defenderId && !locked.value;
  async function sendStreak(value: number) {
    if (value === liveStreak.value) return;
    const reply = await runtimeCall("setPkWinStreak", value);
    if (!reply.success) {
      logWrite("warn", "operations", "[PKOperationPanel] set win streak rejected:", { error: reply.error ?? null });
      toasts.show("error", t("error"), reply.error || t("operationPanel.pk.streakSetFailed"));
    }
  }
  async function commitStreak() {
    const text = streakText.value;
    streakText.value = null;
    if (text === null || text === "") return;
    const value = Number(text);
    if (value === shownStreak.value) return;
    if (streakLock.value) return void toasts.show("tip", t("tip"), t(streakLock.value));
    if (streakApplies()) {
      pendingStreak.value = null;
      return sendStreak(value);
    }
    pendingStreak.value = { defenderId: roster.value.defenderId!, value };
  }
  watch(
    () => [pendingStreak.value, status.value, pk.value?.defenderIds?.[0], locked.value],
    () => {
      const p = pendingStreak.value;
      if (!p) return;
      if (p.defenderId !== roster.value.defenderId) return void (pendingStreak.value = null);
      if (streakApplies() && (status.value === "running" || cycle.prepared.value)) {
        pendingStreak.value = null;
        void sendStreak(p.value);
      }
    },
  );
  watch(() => preset.value?.id, () => (pendingStreak.value = null));

  return { streakText, pendingStreak, liveStreak, shownStreak, streakLock, commitStreak };
}
