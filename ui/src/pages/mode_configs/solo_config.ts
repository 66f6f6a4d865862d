// The solo mode's configuration: the new preset, the normaliser, the score
// validation, the editing rules and the two save bodies.
import {
  MAX_SCORE,
  clamp,
  cutText,
  defaultInteractiveVote,
  defaultUserRank,
  isRecord,
  normaliseInteractiveVote,
  normaliseLeaderboardWidget,
  normaliseUserRank,
  numberOf,
  positiveOr,
  roundedIn,
} from "../../domain/sub_records";
import type { ConfigTexts } from "./free_config";
import { defaultLeaderboardWidget } from "../../components/config/leaderboard_widget";
import type { SoloConfig } from "../../domain/mode_configs";
export type { SoloConfig } from "../../domain/mode_configs";

export {
  editedItemsPerColumn,
  editedRangeEndFollows,
  editedShownItems,
  editedTitle,
  leaderboardShownItems as soloShownItems,
} from "../../components/config/leaderboard_widget";

export const STAGE_NAME_LENGTH = 16;
export const AVATAR_THRESHOLDS = [500, 1000, 2000, 5000] as const;

export function newSoloConfig(texts: ConfigTexts): SoloConfig {
  return normaliseSoloConfig({}, texts);
}

/// A score as stored: rounded from a number or numeric text, in low..MAX.
function score(value: unknown, low: number, fallback: number): number {
  return roundedIn(value, low, MAX_SCORE, clamp(fallback, low, MAX_SCORE));
}

export function normaliseSoloConfig(stored: unknown, texts: ConfigTexts): SoloConfig {
  const s: Record<string, unknown> = isRecord(stored) ? stored : {};
  const effect: Record<string, unknown> = isRecord(s.userAvatarEffect) ? s.userAvatarEffect : {};
  const free: Record<string, unknown> = isRecord(s.free) ? s.free : {};
  const stage: Record<string, unknown> = isRecord(s.stage) ? s.stage : {};
  const level2 = score(free.level2Score, 1, 5000);
  const stage1 = score(stage.level1Score, 1, 2500);
  const stage2 = score(stage.level2Score, stage1, 5000);
  return {
    ...s,
    subMode: s.subMode === "stage" ? "stage" : "free",
    roundDuration: positiveOr(s.roundDuration, 120),
    tenSecondsCountdownMode: s.tenSecondsCountdownMode === "manual" ? "manual" : "auto",
    numberStyle: s.numberStyle === 2 || s.numberStyle === 3 ? s.numberStyle : 1,
    autoPauseOnTimeout: s.autoPauseOnTimeout === true,
    scoreVisible: s.scoreVisible !== false,
    anchorNameVisible: s.anchorNameVisible !== false,
    anchorAvatarVisible: s.anchorAvatarVisible !== false,
    interactiveVote: normaliseInteractiveVote(s.interactiveVote ?? defaultInteractiveVote()),
    userAvatarEffect: {
      enabled: effect.enabled !== false,
      level1Threshold: positiveOr(effect.level1Threshold, AVATAR_THRESHOLDS[0], MAX_SCORE),
      level2Threshold: positiveOr(effect.level2Threshold, AVATAR_THRESHOLDS[1], MAX_SCORE),
      level3Threshold: positiveOr(effect.level3Threshold, AVATAR_THRESHOLDS[2], MAX_SCORE),
      level4Threshold: positiveOr(effect.level4Threshold, AVATAR_THRESHOLDS[3], MAX_SCORE),
    },
    free: { ...free, level2Score: level2, level3Score: score(free.level3Score, level2, 10000) },
    stage: {
      ...stage,
      level1Score: stage1,
      level2Score: stage2,
      level3Score: score(stage.level3Score, stage2, 10000),
      feverEnabled: stage.feverEnabled === true,
      overflowToFever: stage.overflowToFever === true,
      feverDuration: positiveOr(stage.feverDuration, 60),
      level1Name: cutText(stage.level1Name, STAGE_NAME_LENGTH),
      level2Name: cutText(stage.level2Name, STAGE_NAME_LENGTH),
      level3Name: cutText(stage.level3Name, STAGE_NAME_LENGTH),
      feverName: cutText(stage.feverName, STAGE_NAME_LENGTH),
    },
    leaderboardWidget: normaliseLeaderboardWidget(s.leaderboardWidget, defaultLeaderboardWidget(texts), texts.eliminationText),
    userRankWidget: normaliseUserRank(s.userRankWidget ?? defaultUserRank(texts.userRankTitle), texts.userRankTitle),
  };
}

function positiveWhole(value: unknown): boolean {
  return typeof value === "number" && Number.isInteger(value) && value > 0;
}

/// The message key of the first score rule the record breaks, or null.
export function soloScoreProblem(c: Pick<SoloConfig, "subMode" | "free" | "stage">): string | null {
  if (c.subMode === "stage") {
    const { level1Score: a, level2Score: b, level3Score: d } = c.stage;
    if (![a, b, d].every(positiveWhole)) return "stageScoreMustBePositive";
    return a < b && b < d ? null : "stageScoreOrder";
  }
  const { level2Score: a, level3Score: b } = c.free;
  if (![a, b].every(positiveWhole)) return "freeScoreMustBePositive";
  return a < b ? null : "freeScoreOrder";
}

/// The avatar-effect dialog's thresholds: the message key that keeps its
/// confirm button disabled, or null.
export function avatarThresholdProblem(values: unknown[]): string | null {
  if (!values.every(positiveWhole)) return "avatarEffectThresholdMustBePositive";
  for (let i = 1; i < values.length; i++) if ((values[i] as number) <= (values[i - 1] as number)) return "avatarEffectThresholdOrder";
  return null;
}

/// The record saved while a round runs: the stored one normalised, with only
/// the settings a round leaves editable taken from the page.
export function soloReducedConfig(stored: unknown, page: SoloConfig, texts: ConfigTexts): SoloConfig {
  const base = normaliseSoloConfig(stored, texts);
  return {
    ...base,
    numberStyle: page.numberStyle,
    userAvatarEffect: page.userAvatarEffect,
    stage: {
      ...base.stage,
      level1Name: page.stage.level1Name,
      level2Name: page.stage.level2Name,
      level3Name: page.stage.level3Name,
      feverName: page.stage.feverName,
    },
    leaderboardWidget: page.leaderboardWidget,
    userRankWidget: page.userRankWidget,
  };
}

// Editing rules.

/// Only a positive whole number replaces the old value.
export function editedSeconds(value: unknown, old: number): number {
  const n = numberOf(value);
  return n !== null && Number.isInteger(n) && n > 0 ? n : old;
}

/// Scores are rounded; validation decides whether they can be saved.
export function editedScore(value: unknown): number {
  const n = numberOf(value);
  return n === null ? NaN : Math.round(n);
}

export function editedStageName(value: unknown): string {
  return cutText(value, STAGE_NAME_LENGTH);
}

export function soloModeSettings(snapshot: { activeAnchorId?: unknown; free?: { selectedAnchorId?: unknown } } | null, firstAnchorId: string | null) {
  const text = (v: unknown) => (typeof v === "string" && v ? v : null);
  return { free: { selectedAnchorId: text(snapshot?.free?.selectedAnchorId) ?? text(snapshot?.activeAnchorId) ?? firstAnchorId } };
}

