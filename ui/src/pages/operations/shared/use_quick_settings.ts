// A panel's quick settings: switches and fields that change the preset it
// plays. One change at a time; the new value shows while it is saved and
// the old one returns when the save fails; a saved change reaches the
// runtime when it plays this preset's open session.
import { jsonAt } from "../../../bridge/native";
import { computed, nextTick, ref, shallowRef, type ComputedRef } from "vue";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import { presetFromVendor } from "../../mode_configs/mode_defaults";
import { pendingPresetSaves } from "../../mode_page_kit/save_pipeline";
import type { Caller } from "../../../api/sessions";
import { syncRuntime } from "../../mode_page_kit/runtime_sync";
import type { Mode, Session } from "../../../domain/session";
import { saveQuickSetting } from "./quick_settings";
import { CONFIG_KEYS } from "../../../domain/preset_record";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import type { PanelPreset } from "../../../domain/preset_record";

export type VisibilityKey = "scoreVisible" | "anchorNameVisible" | "anchorAvatarVisible";
export const VISIBILITY_KEYS: VisibilityKey[] = ["scoreVisible", "anchorNameVisible", "anchorAvatarVisible"];

export interface QuickSettingsOptions {
  mode: Mode;
  preset: ComputedRef<PanelPreset | null>;
  session: ComputedRef<Session | null>;
  snapshot: ComputedRef<RuntimeSnapshot | null>;
  caller: () => Caller;
  modeSettings: () => Record<string, unknown>;
}

/// The visibility shown: the runtime's while a session is open, else the
/// preset's; on unless set to false.
export function shownVisibility(mode: Mode, snapshot: RuntimeSnapshot | null, sessionOpen: boolean, config: unknown, key: VisibilityKey): boolean {
  // The solo part has no score switch; such a key reads as not given.
  const solo = snapshot?.solo as Partial<Record<VisibilityKey, boolean>> | undefined;
  const part = (mode === "pk" ? snapshot?.pk : mode === "multi_pk" ? snapshot?.multiPk : snapshot?.free) as Partial<Record<VisibilityKey, boolean>> | null | undefined;
  const fromSnapshot = sessionOpen && snapshot ? (mode === "solo" ? solo?.[key] ?? part?.[key] : part?.[key]) : undefined;
  const value = typeof fromSnapshot === "boolean" ? fromSnapshot : jsonAt(config, key);
  return value !== false;
}

export function useQuickSettings(o: QuickSettingsOptions) {
  const store = useAppStore();
  const toasts = useToasts();
  const saving = ref(false);
  /// The values being saved, shown in place of the stored ones.
  const pending = shallowRef<Record<string, unknown>>({});
  const configKey = CONFIG_KEYS[o.mode];
  const config = computed(() => o.preset.value?.config?.[configKey] ?? {});

  /// Saves `change` into the preset's mode part; answers the error text, or
  /// null once saved.
  async function apply(change: Record<string, unknown>, fallbackError = "operationPanel.common.updateSettingsFailed"): Promise<string | null> {
    const preset = o.preset.value;
    if (!preset || saving.value) return null;
    const id = String(preset.id);
    const roomId = store.currentRoom?.id;
    saving.value = true;
    pending.value = change;
    try {
      await pendingPresetSaves.get(id)?.catch(() => {});
      const result = await saveQuickSetting(o.caller(), o.preset.value ?? preset, configKey, change);
      if (!result.preset) {
        const error = result.error || t(fallbackError);
        toasts.show("error", t("error"), error);
        return error;
      }
      if (store.currentRoom?.id === roomId) {
        const mapped = presetFromVendor(result.preset);
        store.presets = store.presets.map((p) => (String(p?.id) === id ? mapped : p));
        if (String(store.currentPreset?.id ?? "") === id) store.makePresetCurrent(mapped);
        await syncRuntime(store, mapped, o.modeSettings(), (text) => toasts.show("error", t("error"), text));
        // The panel's preset follows the container on the next render.
        await nextTick();
      }
      return null;
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : t(fallbackError);
      toasts.show("error", t("error"), text);
      return text;
    } finally {
      pending.value = {};
      saving.value = false;
    }
  }

  // The same object while the switches read the same: every state changes
  // the snapshot, and the switches (their icons) are drawn again only when
  // one of them changes.
  const visibility = computed<Record<VisibilityKey, boolean>>((before) => {
    const open = Boolean(o.session.value);
    const out = {} as Record<VisibilityKey, boolean>;
    for (const key of VISIBILITY_KEYS)
      out[key] = key in pending.value ? pending.value[key] !== false : shownVisibility(o.mode, o.snapshot.value, open, config.value, key);
    return before && VISIBILITY_KEYS.every((key) => before[key] === out[key]) ? before : out;
  });

  return { saving, pending, config, apply, visibility, setVisibility: (key: VisibilityKey, visible: boolean) => apply({ [key]: visible }) };
}
