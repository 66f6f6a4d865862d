// The deck's preset tabs reordered by the host: shown at once, saved on the
// vendor's side, whose answer replaces the list; the old order comes back
// when the room is unknown or the save fails.
import { ref } from "vue";
import { savePresetOrder } from "../../api/presets";
import { t } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useToasts } from "../../stores/toasts";
import { presetFromVendor } from "../team_settings/mode_defaults";
import { reorderedIds } from "../team_settings/preset_record";
import type { Drop } from "./reorder_drag";

export function usePresetTabOrder() {
  const store = useAppStore();
  const toasts = useToasts();
  const saving = ref(false);

  async function reorder({ dragged, target }: Drop) {
    if (saving.value) return;
    const before = store.presets;
    const ids = reorderedIds(before.map((p: any) => String(p?.id)), dragged, target);
    if (!ids) return;
    store.presets = ids.map((id) => before.find((p: any) => String(p?.id) === id));
    const room = String(store.currentRoom?.tiktokId ?? "").trim();
    if (!room) {
      store.presets = before;
      return void toasts.show("error", t("error"), t("presetOrderContextMissing"));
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
