// The configuration each mode stores in a preset, as the configuration
// pages edit it and the deck's panels read it.
import type { InteractiveVoteConfig, LeaderboardWidgetConfig, UserRankWidgetConfig, AvatarSize, EliminationLineConfig } from "./sub_records";

/// The keys a record keeps as stored beside the ones its mode names: a
/// record read back is saved back with them.
export interface StoredExtras {
  [extra: string]: unknown;
}

/// A configuration as a preset holds it: written by the configuration pages
/// but possibly by an older version or the vendor's own tools, so any field
/// at any depth may be missing. The pages normalise it on load; the panels
/// read it field by field with their own fallbacks.
export type Stored<T> = T extends readonly (infer E)[] ? Stored<E>[] : T extends object ? { [K in keyof T]?: Stored<T[K]> } : T;

// The PK effect widget: a scene shown by score ratio and a divider between the sides.

export type Animation = "phases" | "sprite" | "dual";

export interface SceneRecord {
  effectId: string;
  effectName: string;
  levelCount: 1 | 3;
  levelImages: string[];
  animation: Animation;
  phaseImages: { start: string; loop: string; end: string }[];
  spriteImage: string;
  dualImages: { breakdown: string; proud: string } | null;
  phaseDurations: { start: number; end: number };
  thresholds: number[];
  minScoreToShow: number;
}

export interface DividerRecord {
  effectId: string;
  effectName: string;
  imageUrl: string;
  topInsetPercent: number;
  bottomInsetPercent: number;
}

/// A null scene or divider is "none".
export interface EffectWidgetConfig {
  enabled: boolean;
  scene: SceneRecord | null;
  divider: DividerRecord | null;
}

// The two-anchor PK mode.

export const PK_SKINS = ["classic", "tiktok", "simple", "fifa", "zelto", "arcade", "cute", "energy", "arcade2"] as const;
export type PkSkin = (typeof PK_SKINS)[number];

export interface GiftEntry {
  giftId: string;
  giftName: string;
  giftIcon: string;
}

export interface PkDisplay {
  showCurrentRound: boolean;
  showParticipantCount: boolean;
  showWinStreak: boolean;
  showAvatar: boolean;
  showAnchorName: boolean;
  showUserAvatar: boolean;
  showPkScore: boolean;
  showLeftWinStreak: boolean;
  countdownDarkBackground: boolean;
  useFixedSideName: boolean;
  showRightAvatar: boolean;
  defenderFixedName: string;
  attackerFixedName: string;
}

export interface DelayRule {
  triggerPercent: number;
  delaySeconds: number;
}

export interface PkRevive {
  enabled: boolean;
  requiredWinStreak: number;
  countdownSeconds: number;
  delayRules: DelayRule[];
  autoPauseOnTimeout: boolean;
}

export interface PkConfig extends StoredExtras {
  scoreVisible: boolean;
  display: PkDisplay;
  widgetStyle: PkSkin;
  advantage: "defender" | "attacker" | "draw";
  autoRotateRosterEnabled: boolean;
  scoringMethod: "individual" | "split" | "defender";
  countdownEnabled: boolean;
  countdownDuration: number;
  autoPauseOnTimeout: boolean;
  singleGiftBindEnabled: boolean;
  exclusiveGiftFollowEnabled: boolean;
  defenderGiftIds: GiftEntry[];
  attackerGiftIds: GiftEntry[];
  revive: PkRevive;
  leaderboardWidget: LeaderboardWidgetConfig;
  userRankWidget: UserRankWidgetConfig;
  effectWidget: EffectWidgetConfig;
}

// The multi-anchor PK mode.

export const PLAYER_COUNTS = [3, 4, 5] as const;
export type PlayerCount = (typeof PLAYER_COUNTS)[number];

export const POSITION_COLORS = ["pink", "cyan", "amber", "violet", "emerald"] as const;
export type PositionColor = (typeof POSITION_COLORS)[number];

export interface MultiPkPosition {
  position: number;
  anchorId: string | null;
  label: string;
  color: PositionColor;
  giftIds: string[];
}

export interface MultiPkDisplay {
  showCurrentRound: boolean;
  showParticipantCount: boolean;
  showNickname: boolean;
  showWinStreak: boolean;
  showUserAvatar: boolean;
  countdownDarkBackground: boolean;
  countdownPositionFlip: boolean;
}

export interface MultiPkConfig extends StoredExtras {
  scoreVisible: boolean;
  playerCount: PlayerCount;
  winnerCount: number;
  rotationMode: "manual" | "auto";
  theme: "zelto";
  widgetStyle: "style1" | "style2";
  display: MultiPkDisplay;
  countdownEnabled: boolean;
  countdownDuration: number;
  autoPauseOnTimeout: boolean;
  singleGiftBindEnabled: boolean;
  exclusiveGiftLimitEnabled: boolean;
  cumulativeWinsEnabled: boolean;
  positions: MultiPkPosition[];
  leaderboardWidget: LeaderboardWidgetConfig;
  userRankWidget: UserRankWidgetConfig;
}

// The solo mode.

export interface SoloConfig extends StoredExtras {
  subMode: "free" | "stage";
  roundDuration: number;
  tenSecondsCountdownMode: "auto" | "manual";
  numberStyle: 1 | 2 | 3;
  autoPauseOnTimeout: boolean;
  scoreVisible: boolean;
  anchorNameVisible: boolean;
  anchorAvatarVisible: boolean;
  interactiveVote: InteractiveVoteConfig;
  userAvatarEffect: { enabled: boolean; level1Threshold: number; level2Threshold: number; level3Threshold: number; level4Threshold: number };
  free: { level2Score: number; level3Score: number };
  stage: {
    level1Score: number;
    level2Score: number;
    level3Score: number;
    feverEnabled: boolean;
    overflowToFever: boolean;
    feverDuration: number;
    level1Name: string;
    level2Name: string;
    level3Name: string;
    feverName: string;
  };
  leaderboardWidget: LeaderboardWidgetConfig;
  userRankWidget: UserRankWidgetConfig;
}

// The sticker mode.

export const LAYOUTS = ["8x3", "7x3", "6x3", "5x3", "4x3", "vertical"] as const;
export type Layout = (typeof LAYOUTS)[number];

export const COLOURS = {
  gold: "#FFBA5A",
  gray: "#B3B9C4",
  green: "#4ADE80",
  pink: "#FF6BBA",
  purple: "#A666FB",
  red: "#F87171",
  white: "#FFFFFF",
  blue: "#23C8F5",
} as const;
export type Colour = keyof typeof COLOURS;

export const EFFECT_RANGES = ["none", "top1", "top2", "top3", "top4", "top5", "top6", "all"] as const;

export type SourceType = "gameplay" | "anchor_exclusive";
export interface StickerSlot {
  slotIndex: number;
  sourceType: SourceType;
  anchorId?: string;
  gameplayGiftId?: string;
  label: string;
}
export interface StickerPage {
  page: "A" | "B";
  slots: StickerSlot[];
}
export interface GameplayGift {
  giftId: string;
  giftName: string;
  giftIcon: string;
  effectImageUrl: string;
  effectId: number;
  durationSeconds: number;
  displayName: string;
  gridIndex: number;
}
export interface StickerTeam {
  name: string;
  color: Colour;
}
export interface TeamStyle {
  teamCount: number;
  columnCount: number;
  rowCount: number;
  teamIconBk: 0 | 1 | 2;
  hidePkBar: boolean;
  teams: StickerTeam[];
}
export interface StickerLeaderboard extends LeaderboardWidgetConfig {
  showAvatar: boolean;
  showExclusiveGift: boolean;
}

export interface StickerConfig extends StoredExtras {
  type: "scoring" | "normal";
  layoutPreset: Layout;
  danceModel: "timing" | "team";
  teamStyle: TeamStyle;
  countdownEnabled: boolean;
  countdownDuration: number;
  decayEnabled: boolean;
  decayDuration: number;
  dynamicIconEnabled: boolean;
  backgroundEffect: { enabled: boolean; basis: "score" | "recent"; range: (typeof EFFECT_RANGES)[number]; color: Colour };
  interactiveVote: InteractiveVoteConfig & { showIntervalSeconds: number; showDurationSeconds: number };
  countdownDarkBackground: boolean;
  countdownAlign: "center" | "left" | "right";
  gameplayQuantityVisible: boolean;
  gamesWidgetEnabled: boolean;
  scoreVisible: boolean;
  exclusiveGiftAutoBindEnabled: boolean;
  autoFlipEnabled: boolean;
  flipInterval: number;
  scoreDisplay: "quantity" | "round_score";
  scoreBarEnabled: boolean;
  scoreBarTargetScore: number;
  autoPauseOnTimeout: boolean;
  gameplayGifts: GameplayGift[];
  pages: StickerPage[];
  leaderboardWidget: StickerLeaderboard;
  userRankWidget: UserRankWidgetConfig;
}

// The free mode: the rules part and the leaderboard part of one flat record.

export interface FreeLeaderboard {
  leaderboardWidgetEnabled: boolean;
  showAnchorName: boolean;
  showAnchorAvatar: boolean;
  leaderboardAvatarSize: AvatarSize;
  showTotalScore: boolean;
  showGiftCount: boolean;
  leaderboardTitle: string;
  leaderboardLayoutDirection: "vertical" | "horizontal";
  leaderboardItemsPerColumn: number;
  leaderboardElimination: EliminationLineConfig;
  // Read for the widgets; no control edits them.
  showProgressBar: boolean;
  showCountdown: boolean;
  theme: "default" | "neon" | "minimal";
  layout: "vertical" | "horizontal";
}

/// The rules part: every stored key other than the leaderboard's, kept.
export type FreeRules = StoredExtras & {
  roundDuration: number;
  targetScoreEnabled: boolean;
  targetScore: number;
  targetMode: "fixed" | "chase";
  noChaseFallback: "fixed" | "free";
  rankChaseTitleVisible: boolean;
  autoPauseOnTimeout: boolean;
  showRoundNumber: boolean;
  displayRange: [number, number];
  interactiveVote: InteractiveVoteConfig;
  userRankWidget: UserRankWidgetConfig;
};

/// The free mode stores one flat record: the rules part and the leaderboard
/// part side by side.
export type FreeConfig = FreeRules & FreeLeaderboard;

/// A mode's own part of a preset, as the configuration pages hold it.
export type StoredModeConfig = Stored<FreeConfig> | Stored<SoloConfig> | Stored<PkConfig> | Stored<MultiPkConfig> | Stored<StickerConfig>;

/// A preset's configuration as the panels read it: each mode's part under
/// its key (the sticker mode's also under an older key). A record of the
/// older flat layout carries the mode's fields at the top instead.
export interface PanelConfig extends StoredExtras {
  free?: Stored<FreeConfig>;
  solo?: Stored<SoloConfig>;
  pk?: Stored<PkConfig>;
  multiPk?: Stored<MultiPkConfig>;
  sticker?: Stored<StickerConfig>;
  stickerMode?: Stored<StickerConfig>;
}
