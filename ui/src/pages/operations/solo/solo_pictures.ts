// The solo stage's pictures, hosted on the asset host: the avatar frame of
// each level and rank, the upgrade picture of each level, the stand-by
// picture of each language, and the countdown digits and clock.
import { countdownDigitImage, resolveHostedImage } from "../../../components/config/hosted_image";
import type { SoloPhase } from "../shared/mode_rules";

export const STANDBY_LANGUAGES = ["zh_CN", "en_US", "ja_JP", "ko_KR", "vi_VN", "th_TH", "es_419", "id_ID"];

/// Fever keeps the third level's frames; breakthrough has its own.
const framePhase = (phase: SoloPhase) => (phase === "fever" ? "lv3" : phase);

/// The avatar frame of a level for the anchor's rank (1 to 3; others and
/// unknown count as 3).
export function soloFramePicture(phase: SoloPhase, rank: number | null): string {
  const top = rank === 1 || rank === 2 ? rank : 3;
  return resolveHostedImage(`solo/widget_solo_frame_${framePhase(phase)}_top${top}.png`);
}

/// The picture shown when a level is reached; fever shows the
/// breakthrough's, and the first three levels have a variant without the
/// anchor's name for when names are hidden.
export function soloUpgradePicture(phase: SoloPhase, namesHidden: boolean): string {
  if (phase === "breakthrough" || phase === "fever") return resolveHostedImage("solo/widget_solo_upgrade_breakthrough.png");
  return resolveHostedImage(`solo/widget_solo_upgrade_${phase}${namesHidden ? "_noname" : ""}.png`);
}

export function soloStandbyPicture(language: string): string {
  const code = STANDBY_LANGUAGES.includes(language) ? language : "en_US";
  return resolveHostedImage(`solo/widget_solo_standby_${code}.png`);
}

export interface StagePictureInput {
  prepared: boolean;
  status: string;
  phase: SoloPhase;
  /// The solo part's end transition: "none", "zero" or "clock".
  transition: unknown;
  remainingSeconds: number;
  numberStyle: number;
  language: string;
}

/// The stage's picture, or none (the stage shows its text).
export function soloStagePicture(s: StagePictureInput): string | null {
  const fever = s.phase === "fever";
  if (s.prepared) return soloStandbyPicture(s.language);
  if (s.transition === "zero" && !fever) return countdownDigitImage(s.numberStyle, 0);
  if (s.transition === "clock" && !fever) return resolveHostedImage("countdown/icon_clock.png");
  const live = s.status === "running" || s.status === "paused";
  if (live && s.remainingSeconds <= 10 && s.phase !== "breakthrough" && !fever)
    return countdownDigitImage(s.numberStyle, Math.ceil(s.remainingSeconds));
  return null;
}
