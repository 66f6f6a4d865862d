// The anchor leaderboard widget record of the solo and PK modes: its new
// value and the rules its editor applies.
import {
  MAX_TITLE_LENGTH,
  cutText,
  defaultElimination,
  rangeValue,
  roundedIn,
  type LeaderboardWidgetConfig,
} from "../../domain/sub_records";

export function defaultLeaderboardWidget(texts: { leaderboardTitle: string; eliminationText: string }): LeaderboardWidgetConfig {
  return {
    title: texts.leaderboardTitle,
    enabled: true,
    layoutDirection: "vertical",
    itemsPerColumn: 20,
    showAnchorName: true,
    showTotalScore: true,
    showRoundCount: true,
    avatarSize: "large",
    showAnchorAvatar: true,
    displayRange: [1, 100],
    elimination: defaultElimination(texts.eliminationText),
  };
}

/// Trimmed and cut to 30 characters; an empty title takes the default.
export function editedTitle(value: unknown, fallback: string): string {
  return cutText(value, MAX_TITLE_LENGTH) || fallback;
}

export function editedItemsPerColumn(value: unknown): number {
  return roundedIn(value, 1, 25, 1);
}

/// A new start above the end moves the end with it; a new end below the
/// start becomes the start.
export function editedRangeEndFollows(range: [number, number], which: "start" | "end", value: unknown): [number, number] {
  const v = rangeValue(value);
  return which === "start" ? [v, Math.max(v, range[1])] : [range[0], Math.max(v, range[0])];
}

/// How many of name, score and avatar the leaderboard shows.
export function leaderboardShownItems(l: Pick<LeaderboardWidgetConfig, "showAnchorName" | "showTotalScore" | "avatarSize">): number {
  return Number(l.showAnchorName) + Number(l.showTotalScore) + Number(l.avatarSize !== "none");
}

/// A change of the leaderboard's shown items (name, score, avatar size), or
/// null when it would leave none of the three shown.
export function editedShownItems(
  l: LeaderboardWidgetConfig,
  patch: Partial<Pick<LeaderboardWidgetConfig, "showAnchorName" | "showTotalScore" | "avatarSize">>,
): LeaderboardWidgetConfig | null {
  const next = { ...l, ...patch };
  next.showAnchorAvatar = next.avatarSize !== "none";
  return leaderboardShownItems(next) === 0 ? null : next;
}
