// The CSV export of the timeline's rows as shown (filtered, current round
// or the reviewed one), one export at a time.
import { ref, type Ref } from "vue";
import type { PanelPreset } from "../../../domain/preset_record";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { exportFileName, saveCsv } from "./sticker_csv";
import { exportRows, type StickerDetail } from "./sticker_view";

export interface StickerExportOptions {
  preset: Readonly<Ref<PanelPreset | null>>;
  shownRows: Readonly<Ref<readonly { detail: StickerDetail }[]>>;
  reviewing: Readonly<Ref<boolean>>;
  /// The round the file is named for while reviewing.
  shownRoundNumber: Readonly<Ref<number>>;
  fail: (text: string) => void;
}

export function useStickerExport(options: StickerExportOptions) {
  const { preset, shownRows, reviewing, shownRoundNumber, fail } = options;
  const toasts = useToasts();
  const exporting = ref(false);
  async function exportRecords() {
    if (exporting.value || !shownRows.value.length) return;
    exporting.value = true;
    try {
      const header = ["timelineUser", "timelineStreamer", "timelineGift", "timelineQuantity", "timelineVotes"].map((k) => t(`operationPanel.sticker.${k}`));
      const round = reviewing.value ? t("operationPanel.common.roundNumberCompact", { number: shownRoundNumber.value }) : null;
      const result = await saveCsv(t("operationPanel.sticker.exportGiftRecords"), exportFileName(preset.value?.name, round, new Date()), exportRows(header, shownRows.value.map((r) => r.detail)));
      if (result.saved) toasts.show("success", t("success"), t("reportsPage.exportComplete"));
      else if (result.error !== undefined) fail(t("reportsPage.exportFailed"));
    } finally {
      exporting.value = false;
    }
  }

  return { exporting, exportRecords };
}
