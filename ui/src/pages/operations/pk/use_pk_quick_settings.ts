// The PK panel's quick settings: saved into the preset, shown as being saved
// until the preset comes back, and locked while a round is on. A revive set
// up but not yet counting takes its auto-pause switch with the preset's
// refresh, which gives the revive the preset's revive auto-pause.
import { computed, type ComputedRef, type Ref } from "vue";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import type { PanelPreset } from "../../../domain/preset_record";
import { useQuickSettings } from "../shared/use_quick_settings";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import type { PkConfig, Stored } from "../../../domain/mode_configs";

export interface PkQuickSettingsOptions {
  cycle: Pick<RoundLifeCycle, "session" | "snapshot" | "caller">;
  preset: ComputedRef<PanelPreset | null>;
  modeSettings: () => Record<string, unknown>;
  /// The preset's PK configuration, each switch read with a default.
  config: Readonly<Ref<Stored<PkConfig>>>;
  running: Readonly<Ref<boolean>>;
  locked: Readonly<Ref<boolean>>;
  reviveConfig: Readonly<Ref<{ autoPauseOnTimeout: boolean }>>;
  /// The revive's phase.
  phase: Readonly<Ref<string>>;
}

export function usePkQuickSettings(options: PkQuickSettingsOptions) {
  const { cycle, preset, modeSettings, config, running, locked, reviveConfig, phase } = options;
  const toasts = useToasts();
  const quick = useQuickSettings({ mode: "pk", preset, session: cycle.session, snapshot: cycle.snapshot, caller: cycle.caller, modeSettings });
  const quickLocked = computed(() => running.value || locked.value || quick.saving.value);
  const pendingRevive = computed(() => (quick.pending.value.revive ?? {}) as { autoPauseOnTimeout?: boolean });
  const autoPause = computed(() => (quick.pending.value.autoPauseOnTimeout ?? config.value.autoPauseOnTimeout) === true);
  const autoRotate = computed(() => (quick.pending.value.autoRotateRosterEnabled ?? config.value.autoRotateRosterEnabled) !== false);
  const reviveAutoPause = computed(() => (pendingRevive.value.autoPauseOnTimeout ?? reviveConfig.value.autoPauseOnTimeout) === true);
  function setQuick(change: Record<string, unknown>) {
    if (quickLocked.value) return void toasts.show("tip", t("tip"), t("operationPanel.common.configLockedDuringRound"));
    return quick.apply(change);
  }

  const reviveCounting = computed(() => phase.value === "running" || phase.value === "paused");
  async function setReviveAutoPause(on: boolean) {
    if (reviveCounting.value) return;
    await setQuick({ revive: { autoPauseOnTimeout: on } });
  }
  return { quick, quickLocked, autoPause, autoRotate, reviveAutoPause, reviveCounting, setQuick, setReviveAutoPause };
}
