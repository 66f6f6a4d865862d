// The configuration page of each mode that has one, loaded on first use.
import { defineAsyncComponent } from "vue";
import { MENU_MODES, type GameMode } from "../domain/preset_record";

export const MODE_PAGES: Partial<Record<GameMode, ReturnType<typeof defineAsyncComponent>>> = {
  free: defineAsyncComponent(() => import("./free_mode/FreeMode.vue")),
  solo: defineAsyncComponent(() => import("./solo_mode/SoloMode.vue")),
  pk: defineAsyncComponent(() => import("./pk_mode/PKMode.vue")),
  multi_pk: defineAsyncComponent(() => import("./multi_pk_mode/MultiPkMode.vue")),
  sticker: defineAsyncComponent(() => import("./sticker_mode/StickerMode.vue")),
};

/// The modes a host can add a preset of, in menu order: only those whose
/// page exists, so that a new preset opens a page that can edit it.
export const ADDABLE_MODES: readonly GameMode[] = MENU_MODES.filter((m) => MODE_PAGES[m] !== undefined);
