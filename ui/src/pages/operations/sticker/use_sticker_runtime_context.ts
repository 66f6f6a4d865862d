// The runtime's context for a sticker preset: kept in step with the preset,
// the room and the session in the background, and pushed again with new
// mode settings when the host suspends bindings or flips an anchor.
import { computed, ref, watch, type Ref } from "vue";
import { serverBaseUrl } from "../../../api/client";
import { logWrite } from "../../../api/native";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { runtimePreset, type PanelPreset } from "../../../domain/preset_record";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { Generation } from "../shared/lifecycle";
import { runtimeCall, type RoundLifeCycle } from "../shared/use_round_life_cycle";

type ModeSettings = { sticker: { bindingsSuspended: boolean; autoSwitchAnchorIds: string[] } };

export interface StickerRuntimeContextOptions {
  preset: Readonly<Ref<PanelPreset | null>>;
  cycle: Pick<RoundLifeCycle, "session" | "operation">;
  /// The runtime's snapshot when it holds this preset's sticker game.
  presetSnap: Readonly<Ref<RuntimeSnapshot | null>>;
  live: Readonly<Ref<NonNullable<RuntimeSnapshot["sticker"]> | null>>;
  /// The panel's mode settings, with the fields a push changes.
  modeSettings: (override?: Partial<ModeSettings["sticker"]>) => ModeSettings;
  /// The anchors playing in the current round.
  active: Readonly<Ref<string[]>>;
  tip: (text: string) => void;
  fail: (text: string) => void;
}

export function useStickerRuntimeContext(options: StickerRuntimeContextOptions) {
  const { preset, cycle, presetSnap, live, modeSettings, active, tip, fail } = options;
  const store = useAppStore();
  // The background sync of the runtime's context with the preset and session.
  const syncGeneration = new Generation();
  async function syncRuntime(settings = modeSettings()): Promise<boolean> {
    const p = preset.value;
    const room = store.currentRoom;
    const s = cycle.session.value;
    if (!p || !room || !store.user?.accessToken || !s) return false;
    const n = syncGeneration.next();
    const own = presetSnap.value;
    if (own && String(own.sessionId ?? "") === s.id && Number(own.currentRound) === s.currentRound) {
      const reply = await runtimeCall("refreshPresetContext", { sessionStatus: s.status, currentRound: s.currentRound, preset: runtimePreset(p, store.userAnchors), modeSettings: settings });
      if (reply.success || !syncGeneration.isCurrent(n)) return reply.success;
    }
    const reply = await runtimeCall("configure", {
      roomId: room.id,
      roomTiktokId: room.tiktokId ?? null,
      sessionId: s.id,
      sessionStatus: s.status,
      currentRound: s.currentRound,
      accessToken: store.user?.accessToken ?? null,
      serverBaseUrl: serverBaseUrl(),
      preset: runtimePreset(p, store.userAnchors),
      modeSettings: settings,
    });
    if (!reply.success) logWrite("warn", "operations", "[StickerOperationPanel] Failed to sync runtime context", { error: reply.error ?? null });
    return reply.success;
  }
  watch(
    () => {
      const p = preset.value;
      const s = cycle.session.value;
      const list = p?.anchors ?? [];
      return JSON.stringify([p?.id, p?.updatedAt, list.map((a) => [a.id, a.name, a.avatar, a.exclusiveGiftId, a.exclusiveGiftIconUrl]), s?.id, s?.status, s?.currentRound, store.currentRoom?.id, store.user?.accessToken]);
    },
    () => {
      if (cycle.operation.value !== "start") void syncRuntime();
    },
    { immediate: true },
  );

  const suspended = computed(() => live.value?.bindingsSuspended === true);
  const savingSuspension = ref(false);
  async function setSuspended(on: boolean) {
    if (savingSuspension.value) return;
    savingSuspension.value = true;
    try {
      if (!(await syncRuntime(modeSettings({ bindingsSuspended: on })))) fail(t("operationPanel.common.updateSettingsFailed"));
    } finally {
      savingSuspension.value = false;
    }
  }

  const flipping = computed(() => new Set(live.value?.autoSwitchAnchorIds ?? []));
  async function toggleFlip(id: string) {
    if (!active.value.includes(id)) return tip(t("operationPanel.sticker.inactiveAnchorAutoSwitchToast"));
    const next = flipping.value.has(id) ? [...flipping.value].filter((x) => x !== id) : [...flipping.value, id];
    if (!(await syncRuntime(modeSettings({ autoSwitchAnchorIds: next })))) fail(t("operationPanel.sticker.updateAutoSwitchFailed"));
  }

  return { syncRuntime, suspended, savingSuspension, setSuspended, flipping, toggleFlip };
}
