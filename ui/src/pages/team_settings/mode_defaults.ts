// Each mode's configuration for a new preset, in the interface's language.
import { defaultElimination } from "../../components/config/sub_records";
import { t } from "../../i18n";
import { newFreeConfig, type ConfigTexts } from "../free_mode/free_config";
import { newSoloConfig } from "../solo_mode/solo_config";
import type { GameMode, PresetRecord } from "./preset_record";
import { presetOfVendor } from "./preset_record";
import type { Json } from "../../components/config/sub_records";

export function configTexts(): ConfigTexts {
  return {
    leaderboardTitle: t("defaultLeaderboardTitle"),
    eliminationText: t("leaderboardEliminationDefaultText"),
    userRankTitle: t("userRankDefaultTitle"),
  };
}

/// The free and solo records are complete; the other modes' pages fill in
/// their own defaults when they load the record.
export function modeDefaults(mode: GameMode): Json {
  const texts = configTexts();
  switch (mode) {
    case "free":
      return newFreeConfig(texts);
    case "solo":
      return newSoloConfig(texts);
    default:
      return { leaderboardWidget: { title: texts.leaderboardTitle, elimination: defaultElimination(texts.eliminationText) } };
  }
}

export function presetFromVendor(record: Json): PresetRecord {
  return presetOfVendor(record, modeDefaults);
}
