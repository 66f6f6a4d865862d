// The side tools of the additional-features page, in their fixed order, and
// the rules of the list: search, the stored active item.
import type { Component } from "vue";
import {
  CalendarCheck,
  Clover,
  Dices,
  Droplets,
  Gift,
  Printer,
  Sparkles,
  SquareUser,
  Target,
  ThumbsUp,
  Timer,
  Users,
  Vote,
} from "lucide-vue-next";

export type ToolGroupId = "common" | "interactive" | "data" | "aux" | "future";
export type ToolId =
  | "profile_border"
  | "voting_tool"
  | "lucky_draw"
  | "lucky_fans"
  | "check_in"
  | "interaction_goal"
  | "fountain"
  | "label_printer"
  | "like_board"
  | "gift_rank"
  | "merge_rank"
  | "timer"
  | "future";

/// A panel component, loaded when its item is first shown.
export type PanelLoader = () => Promise<{ default: Component }>;

export interface ToolItem {
  id: ToolId;
  group: ToolGroupId;
  labelKey: string;
  icon: Component;
  /// null: the tool has only its list entry (and the placeholder) for now.
  panel: PanelLoader | null;
}

export interface ToolGroup {
  id: ToolGroupId;
  /// null: the group has no heading.
  labelKey: string | null;
}

export const TOOL_GROUPS: readonly ToolGroup[] = [
  { id: "common", labelKey: "additionalFeaturesPage.groupCommon" },
  { id: "interactive", labelKey: "additionalFeaturesPage.groupInteractive" },
  { id: "data", labelKey: "additionalFeaturesPage.groupData" },
  { id: "aux", labelKey: "additionalFeaturesPage.groupAux" },
  { id: "future", labelKey: null },
];

const item = (id: ToolId, group: ToolGroupId, labelKey: string, icon: Component, panel: PanelLoader | null = null): ToolItem => ({
  id,
  group,
  labelKey,
  icon,
  panel,
});

export const TOOLS: readonly ToolItem[] = [
  item("profile_border", "common", "additionalFeaturesPage.profileBorder", SquareUser, () => import("./profile_border/ProfileBorderConfigPanel.vue")),
  item("voting_tool", "common", "additionalFeaturesPage.votingTool", Vote, () => import("./voting_tool/VotingToolConfigPanel.vue")),
  item("lucky_draw", "interactive", "additionalFeaturesPage.luckyDraw", Dices, () => import("./lucky_draw/LuckyDrawConfigPanel.vue")),
  item("lucky_fans", "interactive", "additionalFeaturesPage.luckyFans", Clover, () => import("./lucky_fans/LuckyFansConfigPanel.vue")),
  item("check_in", "interactive", "additionalFeaturesPage.checkIn", CalendarCheck, () => import("./check_in/CheckInConfigPanel.vue")),
  item("interaction_goal", "interactive", "additionalFeaturesPage.interactionGoal", Target, () => import("./interaction_goal/InteractionGoalConfigPanel.vue")),
  item("fountain", "interactive", "additionalFeaturesPage.fountain", Droplets, () => import("./fountain/FountainConfigPanel.vue")),
  item("label_printer", "interactive", "additionalFeaturesPage.labelPrinter", Printer, () => import("./label_printer/LabelPrinterConfigPanel.vue")),
  item("like_board", "data", "additionalFeaturesPage.likeBoard", ThumbsUp, () => import("./like_board/LikeBoardConfigPanel.vue")),
  item("gift_rank", "data", "additionalFeaturesPage.giftRank", Gift, () => import("./gift_rank/GiftRankConfigPanel.vue")),
  item("merge_rank", "data", "additionalFeaturesPage.mergeRank", Users, () => import("./merge_rank/MergeRankConfigPanel.vue")),
  item("timer", "aux", "additionalFeaturesPage.timer", Timer, () => import("./timer/TimerConfigPanel.vue")),
  item("future", "future", "additionalFeaturesPage.future", Sparkles),
];

export const DEFAULT_TOOL: ToolId = "profile_border";

export function findTool(id: unknown): ToolItem | null {
  return TOOLS.find((tool) => tool.id === id) ?? null;
}

/// The groups with the items whose translated label holds the search text
/// (trimmed, any case); groups left empty are dropped.
export function searchTools(query: string, translate: (key: string) => string): { group: ToolGroup; items: ToolItem[] }[] {
  const needle = query.trim().toLocaleLowerCase();
  return TOOL_GROUPS.map((group) => ({
    group,
    items: TOOLS.filter((tool) => tool.group === group.id && (!needle || translate(tool.labelKey).toLocaleLowerCase().includes(needle))),
  })).filter((entry) => entry.items.length > 0);
}

/// The account's stored active item, under a key of its own; none without an account id.
export function activeToolKey(accountId: unknown): string | null {
  const id = accountId == null ? "" : String(accountId).trim();
  return id ? `ZELTOP:additional-features:active-tab:v1:${encodeURIComponent(id)}` : null;
}

export function readActiveTool(storage: Pick<Storage, "getItem"> | undefined, accountId: unknown): ToolId {
  const key = activeToolKey(accountId);
  let stored: string | null = null;
  try {
    stored = key && storage ? storage.getItem(key) : null;
  } catch {
    stored = null;
  }
  return findTool(stored)?.id ?? DEFAULT_TOOL;
}

export function storeActiveTool(storage: Pick<Storage, "setItem"> | undefined, accountId: unknown, id: ToolId) {
  const key = activeToolKey(accountId);
  if (!key || !storage) return;
  try {
    storage.setItem(key, id);
  } catch {
    // A full or closed storage only loses the remembered item.
  }
}
