// Each mode's configuration for a new preset, in the interface's language.
import { defaultElimination } from "../../domain/sub_records";
import { t } from "../../i18n";
import { newFreeConfig, type ConfigTexts } from "./free_config";
import { newSoloConfig } from "./solo_config";
import { newPkConfig } from "./pk_config";
import { newMultiPkConfig } from "./multi_pk_config";
import type { GameMode, PresetRecord } from "../../domain/preset_record";
import { presetOfVendor } from "../../domain/preset_record";
import type { StoredModeConfig } from "../../domain/mode_configs";
import { isRecord } from "../../domain/sub_records";

export function configTexts(): ConfigTexts {
  return {
    leaderboardTitle: t("defaultLeaderboardTitle"),
    eliminationText: t("leaderboardEliminationDefaultText"),
    userRankTitle: t("userRankDefaultTitle"),
  };
}

export const positionLabel = (n: number) => t("positionLabel", { n });

/// The sticker page fills in its own defaults when it loads the record. The
/// PK defaults leave the right avatar open: a stored display without it
/// follows its own left avatar.
export function modeDefaults(mode: GameMode): StoredModeConfig {
  const texts = configTexts();
  switch (mode) {
    case "free":
      return newFreeConfig(texts);
    case "solo":
      return newSoloConfig(texts);
    case "pk": {
      const pk = newPkConfig(texts);
      const { showRightAvatar: _right, ...display } = pk.display;
      return { ...pk, display };
    }
    case "multi_pk":
      return newMultiPkConfig(texts, positionLabel);
    default:
      return { leaderboardWidget: { title: texts.leaderboardTitle, elimination: defaultElimination(texts.eliminationText) } };
  }
}

/// A vendor's answer read as a preset; what is not a record reads as an empty one.
export function presetFromVendor(record: unknown): PresetRecord {
  return presetOfVendor(isRecord(record) ? record : {}, modeDefaults);
}
