// The room's presets reordered by the host (the deck's tabs, the workbench's
// rail): shown at once, saved on the vendor's side, whose answer replaces the
// list; the old order comes back when the room is unknown or the save fails.
import { ref } from "vue";
import { savePresetOrder } from "../../api/presets";
import { t } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useToasts } from "../../stores/toasts";
import { presetFromVendor } from "../mode_configs/mode_defaults";
import type { PresetRecord } from "../../domain/preset_record";
import { reorderedIds } from "../../components/reorder_drag";

/// `missingRoom`: the kind of the notice when no room is chosen.
export function usePresetOrder(missingRoom: "tip" | "error" = "error") {
  const store = useAppStore();
  const toasts = useToasts();
  const saving = ref(false);

  async function reorder(dragged: string, target: string | null) {
    if (saving.value) return;
    const before = store.presets;
    const ids = reorderedIds(before.map((p) => String(p?.id)), dragged, target);
    if (!ids) return;
    store.presets = ids
      .map((id) => before.find((p) => String(p?.id) === id))
      .filter((p): p is PresetRecord => p !== undefined);
    const room = String(store.currentRoom?.tiktokId ?? "").trim();
    if (!room) {
      store.presets = before;
      return void toasts.show(missingRoom, t(missingRoom), t("presetOrderContextMissing"));
    }
    saving.value = true;
    try {
      const answer = await savePresetOrder({ language: store.settings.language }, room, ids);
      if (answer.success && Array.isArray(answer.data)) store.presets = answer.data.map(presetFromVendor);
      else {
        store.presets = before;
        toasts.show("error", t("error"), answer.error || t("presetOrderSaveFailed"));
      }
    } finally {
      saving.value = false;
    }
  }
  return { saving, reorder };
}
