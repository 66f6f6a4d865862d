// The PK panel's view kept across a reload of the page in mid-session: the
// sides, the waiting order, whether the host set them, and whether the
// revive's view stays open. A roster read back is made whole against the
// preset's anchors; one not set by the host follows the runtime again.
import { computed, type Ref } from "vue";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { useAppStore } from "../../../stores/app";
import type { PanelPreset } from "../../../domain/preset_record";
import { usePanelViewCache } from "../shared/panel_view_cache";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { manualActiveOnRestore, normalizeRoster, type PkRoster } from "./pk_roster";

export interface PkViewCacheOptions {
  cycle: Pick<RoundLifeCycle, "session">;
  preset: Readonly<Ref<PanelPreset | null>>;
  pk: Readonly<Ref<NonNullable<RuntimeSnapshot["pk"]> | null>>;
  roster: Ref<PkRoster>;
  manualRoster: Ref<boolean>;
  manualActive: Ref<boolean>;
  reviveViewKept: Ref<boolean>;
  anchorIds: Readonly<Ref<string[]>>;
  /// Takes the runtime's roster again.
  adopt: () => void;
}

export function usePkViewCache(options: PkViewCacheOptions) {
  const { cycle, preset, pk, roster, manualRoster, manualActive, reviveViewKept, anchorIds, adopt } = options;
  const store = useAppStore();
  const cachedSides = {
    selectedDefenderId: computed({ get: () => roster.value.defenderId, set: (id: string | null) => (roster.value = { ...roster.value, defenderId: id }) }),
    selectedAttackerId: computed({ get: () => roster.value.attackerId, set: (id: string | null) => (roster.value = { ...roster.value, attackerId: id }) }),
    waitingOrderIds: computed({ get: () => roster.value.waitingOrderIds, set: (ids: string[]) => (roster.value = { ...roster.value, waitingOrderIds: ids }) }),
  };
  usePanelViewCache({
    scope: () => ({ mode: "pk", userId: store.user?.id, roomId: store.currentRoom?.id, presetId: preset.value?.id, sessionId: cycle.session.value?.id }),
    fields: { ...cachedSides, isManualRosterSet: manualRoster, isManualActiveRosterSet: manualActive, revivePanelOpen: reviveViewKept },
    anchorIds: () => anchorIds.value,
    restored: (ui) => {
      if (!ui) return;
      if (typeof ui.isManualActiveRosterSet !== "boolean") manualActive.value = manualActiveOnRestore(manualRoster.value, roster.value, pk.value);
      // The roster as read back, made whole against the preset's anchors.
      if (manualRoster.value) roster.value = normalizeRoster(roster.value, anchorIds.value);
      else adopt();
    },
  });
}
