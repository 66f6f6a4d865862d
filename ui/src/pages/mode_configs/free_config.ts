// The free mode's configuration: the new preset, the normalisation on load,
// the editing rules, the signature and the two save bodies.
import {
  MAX_SCORE,
  MAX_TITLE_LENGTH,
  boolOr,
  cutText,
  defaultElimination,
  defaultInteractiveVote,
  defaultUserRank,
  isRecord,
  normaliseElimination,
  normaliseInteractiveVote,
  normaliseRange,
  normaliseUserRank,
  numberOf,
  positiveOr,
  rangeValue,
  resolveAvatarSize,
  roundedIn,
  type AvatarSize,
} from "../../domain/sub_records";
import type { FreeConfig, FreeLeaderboard, FreeRules, Stored } from "../../domain/mode_configs";
export type { FreeLeaderboard, FreeRules } from "../../domain/mode_configs";

/// The default texts in the interface's language.
export interface ConfigTexts {
  leaderboardTitle: string;
  eliminationText: string;
  userRankTitle: string;
}

export const LEADERBOARD_FIELDS = [
  "leaderboardWidgetEnabled",
  "showAnchorName",
  "showAnchorAvatar",
  "leaderboardAvatarSize",
  "showTotalScore",
  "showGiftCount",
  "leaderboardTitle",
  "leaderboardLayoutDirection",
  "leaderboardItemsPerColumn",
  "leaderboardElimination",
] as const;
type LeaderboardField = (typeof LEADERBOARD_FIELDS)[number];

export interface FreeWorking {
  rules: FreeRules;
  leaderboard: FreeLeaderboard;
}

export function newFreeConfig(texts: ConfigTexts): Stored<FreeConfig> {
  return {
    type: "FREE",
    scoreVisible: true,
    anchorNameVisible: true,
    anchorAvatarVisible: true,
    roundDuration: 120,
    targetScoreEnabled: false,
    targetScore: 0,
    autoPauseOnTimeout: false,
    interactiveVote: defaultInteractiveVote(),
    showRoundNumber: true,
    displayRange: [1, 100],
    userRankWidget: defaultUserRank(texts.userRankTitle),
    leaderboardWidgetEnabled: true,
    showAnchorName: true,
    showTotalScore: true,
    leaderboardAvatarSize: "large",
    showAnchorAvatar: true,
    showGiftCount: true,
    leaderboardTitle: texts.leaderboardTitle,
    leaderboardLayoutDirection: "vertical",
    leaderboardItemsPerColumn: 20,
    leaderboardElimination: defaultElimination(texts.eliminationText),
  };
}

export function loadFreeConfig(stored: unknown, texts: ConfigTexts): FreeWorking {
  const s: Record<string, unknown> = isRecord(stored) ? stored : {};
  const rules: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(s)) if (!(LEADERBOARD_FIELDS as readonly string[]).includes(key)) rules[key] = value;
  Object.assign(rules, {
    scoreVisible: boolOr(s.scoreVisible, true),
    roundDuration: positiveOr(s.roundDuration, 180),
    targetScoreEnabled: s.targetScoreEnabled === true,
    targetScore: roundedIn(s.targetScore, 0, MAX_SCORE, 0),
    targetMode: s.targetMode === "chase" ? "chase" : "fixed",
    noChaseFallback: s.noChaseFallback === "free" ? "free" : "fixed",
    rankChaseTitleVisible: s.rankChaseTitleVisible !== false,
    autoPauseOnTimeout: boolOr(s.autoPauseOnTimeout, false),
    interactiveVote: normaliseInteractiveVote(s.interactiveVote),
    showRoundNumber: boolOr(s.showRoundNumber, true),
    displayRange: normaliseRange(s.displayRange, [1, 100]),
    userRankWidget: normaliseUserRank(s.userRankWidget, texts.userRankTitle),
  });
  const size = resolveAvatarSize(s.leaderboardAvatarSize ?? "large", typeof s.showAnchorAvatar === "boolean" ? s.showAnchorAvatar : s.showGiftCount);
  const leaderboard: FreeLeaderboard = {
    leaderboardWidgetEnabled: boolOr(s.leaderboardWidgetEnabled, true),
    showAnchorName: boolOr(s.showAnchorName, true),
    showTotalScore: boolOr(s.showTotalScore, true),
    leaderboardAvatarSize: size,
    showAnchorAvatar: size !== "none",
    showGiftCount: typeof s.showGiftCount === "boolean" ? s.showGiftCount : boolOr(s.showAnchorAvatar, true),
    leaderboardTitle: typeof s.leaderboardTitle === "string" ? s.leaderboardTitle : "",
    leaderboardLayoutDirection: s.leaderboardLayoutDirection === "horizontal" ? "horizontal" : "vertical",
    leaderboardItemsPerColumn: positiveOr(s.leaderboardItemsPerColumn, 20),
    leaderboardElimination: normaliseElimination(s.leaderboardElimination, texts.eliminationText),
    showProgressBar: s.showProgressBar !== false,
    showCountdown: s.showCountdown !== false,
    theme: s.theme === "neon" || s.theme === "minimal" ? s.theme : "default",
    layout: s.layout === "vertical" ? "vertical" : "horizontal",
  };
  return { rules: rules as FreeRules, leaderboard };
}

function leaderboardFields(l: FreeLeaderboard): Pick<FreeLeaderboard, LeaderboardField> {
  const out: Record<string, unknown> = {};
  for (const key of LEADERBOARD_FIELDS) out[key] = l[key];
  return out as Pick<FreeLeaderboard, LeaderboardField>;
}

/// What of the working copy goes into the save signature.
export function freeSignaturePart(w: FreeWorking) {
  const r = w.rules;
  return {
    rules: {
      roundDuration: r.roundDuration,
      targetScoreEnabled: r.targetScoreEnabled,
      targetScore: r.targetScore,
      targetMode: r.targetMode ?? "fixed",
      noChaseFallback: r.noChaseFallback ?? "fixed",
      rankChaseTitleVisible: r.rankChaseTitleVisible ?? true,
      autoPauseOnTimeout: r.autoPauseOnTimeout ?? false,
      interactiveVote: r.interactiveVote,
      showRoundNumber: r.showRoundNumber,
      displayRange: normaliseRange(r.displayRange, [1, 100]),
      userRankWidget: r.userRankWidget,
    },
    leaderboard: leaderboardFields(w.leaderboard),
  };
}

/// The record saved when the preset is not being played: the whole rules
/// part and the ten leaderboard fields.
export function freeFullConfig(w: FreeWorking): Stored<FreeConfig> {
  return { ...w.rules, displayRange: normaliseRange(w.rules.displayRange, [1, 100]), ...leaderboardFields(w.leaderboard) };
}

/// The record saved while a round runs: the stored one with only the
/// settings a round leaves editable taken from the page.
export function freeReducedConfig(stored: unknown, w: FreeWorking, texts: ConfigTexts): Stored<FreeConfig> {
  const base = isRecord(stored) && Object.keys(stored).length > 0 ? stored : newFreeConfig(texts);
  return {
    ...base,
    displayRange: normaliseRange(w.rules.displayRange, [1, 100]),
    showRoundNumber: w.rules.showRoundNumber,
    rankChaseTitleVisible: w.rules.rankChaseTitleVisible ?? true,
    ...leaderboardFields(w.leaderboard),
    userRankWidget: w.rules.userRankWidget,
  };
}

// Editing rules.

/// A new countdown: only a positive whole number replaces the old one.
export function editedRoundDuration(value: unknown, old: number): number {
  const n = numberOf(value);
  return n !== null && Number.isInteger(n) && n > 0 ? n : old;
}

export function editedTargetScore(value: unknown): number {
  return roundedIn(value, 0, MAX_SCORE, 0);
}

export function editedFreeItemsPerColumn(value: unknown): number {
  return roundedIn(value, 1, 25, 20);
}

/// A new range start is at most the end; a new end is at least the start.
export function editedRangeStartHeld(range: [number, number], which: "start" | "end", value: unknown): [number, number] {
  const v = rangeValue(value);
  return which === "start" ? [Math.min(v, range[1]), range[1]] : [range[0], Math.max(v, range[0])];
}

export function editedUserRankTitle(value: unknown): string {
  return cutText(value, MAX_TITLE_LENGTH);
}

/// How many of name, score and avatar the leaderboard shows.
export function shownItems(l: Pick<FreeLeaderboard, "showAnchorName" | "showTotalScore" | "leaderboardAvatarSize">): number {
  return Number(l.showAnchorName) + Number(l.showTotalScore) + Number(l.leaderboardAvatarSize !== "none");
}

/// A show-item change, or null when it would leave nothing shown.
export function editedShowItem(l: FreeLeaderboard, field: "showAnchorName" | "showTotalScore", value: boolean): FreeLeaderboard | null {
  const next = { ...l, [field]: value };
  return shownItems(next) === 0 ? null : next;
}

export function editedAvatarSize(l: FreeLeaderboard, size: AvatarSize): FreeLeaderboard | null {
  const next = { ...l, leaderboardAvatarSize: size, showAnchorAvatar: size !== "none", showGiftCount: size !== "none" };
  return shownItems(next) === 0 ? null : next;
}

export interface FreeSnapshotLike {
  activeAnchorId?: unknown;
  free?: { selectedAnchorId?: unknown; eliminatedAnchorIds?: unknown };
}

/// The free part of the runtime's mode settings.
export function freeModeSettings(
  snapshot: FreeSnapshotLike | null,
  deck: { selectedAnchorId?: string | null; eliminatedAnchorIds?: string[] } | null,
  firstAnchorId: string | null,
) {
  const f = snapshot?.free;
  const text = (v: unknown) => (typeof v === "string" && v ? v : null);
  return {
    free: {
      selectedAnchorId: text(f?.selectedAnchorId) ?? text(snapshot?.activeAnchorId) ?? deck?.selectedAnchorId ?? firstAnchorId ?? null,
      eliminatedAnchorIds: Array.isArray(f?.eliminatedAnchorIds) ? f!.eliminatedAnchorIds : deck?.eliminatedAnchorIds ?? [],
    },
  };
}
