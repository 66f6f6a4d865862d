// The sub-records every mode configuration shares (elimination line,
// user-rank widget, leaderboard widget, interactive vote): their defaults,
// the normalisation of a stored value and the small value rules the editors
// apply.

/// Ranking display ranges reach at most this rank, on load and when edited.
export const MAX_VISIBLE_RANK = 100;
export const MAX_SCORE = 999_999_999;
export const MAX_TITLE_LENGTH = 30;

/// A finite number, or a text that reads as one; else null.
export function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/// Rounded and clamped; `fallback` when the value is not a number.
export function roundedIn(value: unknown, low: number, high: number, fallback: number): number {
  const n = numberOf(value);
  return n === null ? fallback : clamp(Math.round(n), low, high);
}

/// Rounded when positive; else `fallback`.
export function positiveOr(value: unknown, fallback: number, high = Number.MAX_SAFE_INTEGER): number {
  const n = numberOf(value);
  if (n === null) return fallback;
  const r = Math.round(n);
  return r > 0 ? Math.min(r, high) : fallback;
}

export function boolOr(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/// Trimmed and cut to `max` characters; non-text gives "".
export function cutText(value: unknown, max: number): string {
  return typeof value === "string" ? [...value.trim()].slice(0, max).join("") : "";
}

/// A stored [start, end] with start in 1..max and end in start..max; the
/// defaults stand in for what is not a number.
export function normaliseRange(value: unknown, defaults: [number, number], max = MAX_VISIBLE_RANK): [number, number] {
  const list = Array.isArray(value) ? value : [];
  const start = roundedIn(list[0], 1, max, defaults[0]);
  const end = roundedIn(list[1], start, max, Math.max(start, defaults[1]));
  return [start, end];
}

/// An edited range value: rounded (a non-number counts as 0), in 1..max.
export function rangeValue(value: unknown, max = MAX_VISIBLE_RANK): number {
  return roundedIn(value, 1, max, 1);
}

/// Avatar size from a stored size and a stored show flag: a boolean flag
/// decides whether an avatar shows, else it shows unless the size is "none".
export type AvatarSize = "small" | "large" | "none";
export function resolveAvatarSize(size: unknown, shown: unknown): AvatarSize {
  const visible = typeof shown === "boolean" ? shown : size !== "none";
  if (!visible) return "none";
  return size === "large" ? "large" : "small";
}

export interface EliminationLineConfig {
  enabled: boolean;
  text: string;
  condition: "rank" | "score";
  rankThreshold: number;
  scoreThreshold: number;
  dangerMarkEnabled: boolean;
}

export function defaultElimination(text: string): EliminationLineConfig {
  return { enabled: false, text, condition: "rank", rankThreshold: 5, scoreThreshold: 10000, dangerMarkEnabled: true };
}

export function normaliseElimination(value: unknown, defaultText: string): EliminationLineConfig {
  const v = isRecord(value) ? value : {};
  const d = defaultElimination(defaultText);
  return {
    enabled: boolOr(v.enabled, d.enabled),
    text: typeof v.text === "string" ? v.text : d.text,
    condition: v.condition === "score" ? "score" : "rank",
    rankThreshold: roundedIn(v.rankThreshold, 1, Number.MAX_SAFE_INTEGER, d.rankThreshold),
    scoreThreshold: roundedIn(v.scoreThreshold, 0, Number.MAX_SAFE_INTEGER, d.scoreThreshold),
    dangerMarkEnabled: boolOr(v.dangerMarkEnabled, d.dangerMarkEnabled),
  };
}

/// The editor's thresholds: rank at least 1 (a non-number gives 1), score at
/// least 0 (a non-number gives 0).
export function editedRankThreshold(value: unknown): number {
  return roundedIn(value, 1, Number.MAX_SAFE_INTEGER, 1);
}
export function editedScoreThreshold(value: unknown): number {
  return roundedIn(value, 0, Number.MAX_SAFE_INTEGER, 0);
}

export interface UserRankWidgetConfig {
  enabled: boolean;
  title: string;
  showUserName: boolean;
  showUserAvatar: boolean;
  showUserScore: boolean;
  displayRange: [number, number];
}

export function defaultUserRank(title: string): UserRankWidgetConfig {
  return { enabled: false, title, showUserName: true, showUserAvatar: true, showUserScore: true, displayRange: [1, 10] };
}

export function normaliseUserRank(value: unknown, defaultTitle: string): UserRankWidgetConfig {
  const v = isRecord(value) ? value : {};
  const d = defaultUserRank(defaultTitle);
  let flags = [boolOr(v.showUserName, true), boolOr(v.showUserAvatar, true), boolOr(v.showUserScore, true)];
  if (!flags.some(Boolean)) flags = [true, true, true];
  return {
    enabled: boolOr(v.enabled, d.enabled),
    title: cutText(v.title, MAX_TITLE_LENGTH) || defaultTitle,
    showUserName: flags[0],
    showUserAvatar: flags[1],
    showUserScore: flags[2],
    displayRange: normaliseRange(v.displayRange, d.displayRange),
  };
}

export interface InteractiveVoteConfig {
  enabled: boolean;
  commentsPerVote: number;
  commentCooldownSeconds: number;
  commentKeywordMode: "anchor_name" | "custom";
  commentKeywords: { anchorId: string; text: string }[];
  likeEnabled: boolean;
  likesPerVote: number;
  showVotes: boolean;
  bubbleEnabled: boolean;
  [extra: string]: unknown;
}

export function defaultInteractiveVote(): InteractiveVoteConfig {
  return {
    enabled: false,
    commentsPerVote: 1,
    commentCooldownSeconds: 5,
    commentKeywordMode: "anchor_name",
    commentKeywords: [],
    likeEnabled: true,
    likesPerVote: 100,
    showVotes: true,
    bubbleEnabled: true,
  };
}

export function normaliseKeywords(value: unknown): { anchorId: string; text: string }[] {
  const out: { anchorId: string; text: string }[] = [];
  const seen = new Set<string>();
  for (const entry of Array.isArray(value) ? value : []) {
    if (!isRecord(entry) || typeof entry.anchorId !== "string") continue;
    const anchorId = entry.anchorId.trim();
    if (!anchorId || seen.has(anchorId)) continue;
    seen.add(anchorId);
    out.push({ anchorId, text: typeof entry.text === "string" ? [...entry.text].slice(0, MAX_TITLE_LENGTH).join("") : "" });
  }
  return out;
}

export function normaliseInteractiveVote(value: unknown): InteractiveVoteConfig {
  const v = isRecord(value) ? value : {};
  const d = defaultInteractiveVote();
  return {
    ...v,
    enabled: boolOr(v.enabled, d.enabled),
    commentsPerVote: positiveOr(v.commentsPerVote, d.commentsPerVote),
    commentCooldownSeconds: roundedIn(v.commentCooldownSeconds, 0, 3600, d.commentCooldownSeconds),
    commentKeywordMode: v.commentKeywordMode === "custom" ? "custom" : "anchor_name",
    commentKeywords: normaliseKeywords(v.commentKeywords),
    likeEnabled: boolOr(v.likeEnabled, d.likeEnabled),
    likesPerVote: roundedIn(v.likesPerVote, 50, 1000, d.likesPerVote),
    showVotes: boolOr(v.showVotes, d.showVotes),
    bubbleEnabled: boolOr(v.bubbleEnabled, d.bubbleEnabled),
  };
}

/// Likes per vote as the field applies it when left: an empty field keeps
/// the old value, else rounded and clamped to 50..1000.
export function editedLikesPerVote(text: string, old: number): number {
  if (text.trim() === "") return old;
  return roundedIn(text, 50, 1000, old);
}

/// The keyword list for custom mode: one entry per anchor, an existing text
/// kept, the anchor's name otherwise.
export function customKeywords(
  current: { anchorId: string; text: string }[],
  anchors: { id: string; name?: string }[],
): { anchorId: string; text: string }[] {
  return anchors.map((a) => {
    const existing = current.find((k) => k.anchorId === a.id);
    return { anchorId: a.id, text: existing ? existing.text : a.name ?? "" };
  });
}

export interface LeaderboardWidgetConfig {
  title: string;
  enabled: boolean;
  layoutDirection: "vertical" | "horizontal";
  itemsPerColumn: number;
  showAnchorName: boolean;
  showTotalScore: boolean;
  showRoundCount: boolean;
  avatarSize: AvatarSize;
  showAnchorAvatar: boolean;
  displayRange: [number, number];
  elimination: EliminationLineConfig;
  [extra: string]: unknown;
}

/// A stored leaderboard widget over a mode's defaults: the title trimmed and
/// cut (empty: the default), booleans kept when booleans, the avatar size
/// rule, items per column in 1..25, the range in 1..100.
export function normaliseLeaderboardWidget(value: unknown, defaults: LeaderboardWidgetConfig, defaultEliminationText: string): LeaderboardWidgetConfig {
  const v = isRecord(value) ? value : {};
  const avatarSize = resolveAvatarSize(v.avatarSize ?? defaults.avatarSize, v.showAnchorAvatar);
  return {
    ...v,
    title: cutText(v.title, MAX_TITLE_LENGTH) || defaults.title,
    enabled: boolOr(v.enabled, defaults.enabled),
    layoutDirection: v.layoutDirection === "horizontal" ? "horizontal" : v.layoutDirection === "vertical" ? "vertical" : defaults.layoutDirection,
    itemsPerColumn: roundedIn(v.itemsPerColumn, 1, 25, defaults.itemsPerColumn),
    showAnchorName: boolOr(v.showAnchorName, defaults.showAnchorName),
    showTotalScore: boolOr(v.showTotalScore, defaults.showTotalScore),
    showRoundCount: boolOr(v.showRoundCount, defaults.showRoundCount),
    avatarSize,
    showAnchorAvatar: avatarSize !== "none",
    displayRange: normaliseRange(v.displayRange, defaults.displayRange),
    elimination: normaliseElimination(v.elimination, defaultEliminationText),
  };
}

/// A write body with the room's unique id (left out when empty).
export function withUniqueId<T extends object>(body: T, uniqueId: string): T & { tiktokUniqueId?: string } {
  const id = uniqueId.trim();
  return id ? { ...body, tiktokUniqueId: id } : { ...body };
}
