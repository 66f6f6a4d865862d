// The runtime snapshot and the interactive tools' states as the engine
// writes them. Each record is a schema first: the type is inferred from it
// and `isRuntimeSnapshot` and friends are its guards, so the page's picture
// of the snapshot and the engine's golden files are checked against one
// source. Objects are strict: a key the engine writes that the page does
// not know fails the guard, so drift shows up in the tests instead of as an
// `undefined` on screen.
import * as v from "valibot";

const text = v.string();
const int = v.pipe(v.number(), v.integer());
const bool = v.boolean();
// Floats that are not finite arrive as null.
const float = v.nullable(v.number());
const texts = v.array(text);
const intMap = v.record(v.string(), int);
/// Written only in its false state; absent means true.
const onlyFalse = v.optional(v.literal(false));

export const GAME_MODES = ["free", "pk", "sticker", "solo", "multi_pk"] as const;
export const SNAPSHOT_STATUSES = ["idle", "connecting", "connected", "running", "paused", "ended", "error"] as const;
export const ROUND_STATUSES = ["idle", "running", "paused", "ended"] as const;

// Records every mode shares.

export const RuntimeClockSnapshotSchema = v.strictObject({
  remainingSeconds: v.nullable(int),
  syncedAt: int,
  endsAt: v.nullable(int),
});

export const RuntimeAnchorSnapshotSchema = v.strictObject({
  id: text,
  tiktokId: v.optional(text),
  name: text,
  avatar: v.optional(text),
  exclusiveGiftId: v.optional(text),
  exclusiveGiftIconUrl: v.optional(text),
  exclusiveGiftName: v.optional(text),
  displayOrder: int,
  score: int,
  roundScore: int,
  roundCount: int,
  isActive: bool,
  isEliminated: bool,
  team: v.optional(text),
});

// A ranked anchor: the leaderboard entry and the sticker ranking start alike.
const rankedAnchorEntries = {
  id: text,
  name: text,
  avatar: v.optional(text),
  score: int,
  rank: int,
  roundCount: int,
};

export const RuntimeLeaderboardEntrySchema = v.strictObject({
  ...rankedAnchorEntries,
  isActive: bool,
  isEliminated: bool,
  commentVotes: v.optional(int),
  likeVotes: v.optional(int),
});

export const RuntimeRoundRosterSchema = v.strictObject({
  participatingAnchorIds: texts,
  waitingAnchorIds: texts,
  groups: v.array(
    v.strictObject({ key: text, labelKey: v.optional(text), label: text, anchorIds: texts }),
  ),
});

export const RuntimeTargetGiftSchema = v.strictObject({
  giftId: text,
  giftName: text,
  giftIcon: v.optional(text),
});

const contributionEntries = {
  rank: int,
  userId: text,
  senderTiktokId: v.optional(text),
  userName: text,
  userAvatar: v.optional(text),
  score: int,
  giftCount: int,
};
export const RuntimeUserContributionSchema = v.strictObject(contributionEntries);

// The gift fields every gift record carries; the flat gift lists of the
// PK, multi-PK and sticker parts add their binding keys to these.
const giftDetailEntries = {
  giftDetailKey: v.optional(text),
  comboKey: v.optional(text),
  messageId: text,
  msgId: v.optional(text),
  logId: v.optional(text),
  groupId: v.optional(text),
  tiktokRoomId: v.optional(text),
  messageTimestamp: int,
  userId: text,
  senderTiktokId: v.optional(text),
  userName: text,
  userAvatar: v.optional(text),
  level: v.optional(int),
  giftId: text,
  giftName: text,
  giftIcon: v.optional(text),
  unitPrice: int,
  quantity: int,
  displayQuantity: int,
  repeatCount: int,
  repeatEnd: bool,
  isCombo: bool,
  sendType: v.optional(int),
  pending: v.optional(bool),
  finalizationReason: v.optional(text),
  totalPrice: int,
  toMemberId: v.optional(text),
  toMemberNickname: v.optional(text),
  assignedAnchorId: v.optional(text),
  assignedAnchorName: v.optional(text),
};

export const RuntimeGiftDetailSchema = v.strictObject(giftDetailEntries);

// Free and solo.

export const FreeRoundRecordSchema = v.strictObject({
  id: text,
  roundNumber: int,
  anchorId: text,
  anchorName: text,
  startedAt: int,
  endedAt: int,
  score: int,
  targetScoreEnabled: v.optional(bool),
  targetScore: v.optional(int),
  progressAtEnd: v.optional(float),
  targetReached: bool,
  contributions: v.array(RuntimeUserContributionSchema),
  giftDetails: v.array(RuntimeGiftDetailSchema),
  phaseAtEnd: v.nullable(text),
  commentVotes: v.optional(int),
  likeVotes: v.optional(int),
});

export const FreeModeSnapshotSchema = v.strictObject({
  targetScoreEnabled: bool,
  targetScore: int,
  scoreVisible: onlyFalse,
  anchorNameVisible: onlyFalse,
  anchorAvatarVisible: onlyFalse,
  interactiveVote: v.optional(
    v.strictObject({
      enabled: bool,
      showVotes: bool,
      bubbleEnabled: bool,
      commentVotes: int,
      likeVotes: int,
      countedInScore: v.optional(v.literal(true)),
    }),
  ),
  currentRoundScore: int,
  currentRoundContributions: v.array(RuntimeUserContributionSchema),
  currentRoundGiftDetails: v.optional(v.array(RuntimeGiftDetailSchema)),
  lastRoundResult: v.optional(
    v.strictObject({
      roundNumber: int,
      anchorId: text,
      anchorName: text,
      score: int,
      targetScoreEnabled: bool,
      targetScore: int,
      progressAtEnd: float,
      targetReached: bool,
    }),
  ),
  roundRecords: v.array(FreeRoundRecordSchema),
  selectedAnchorId: v.nullable(text),
  eliminatedAnchorIds: texts,
  autoPausedAtZero: v.optional(bool),
});

export const SoloModeSnapshotSchema = v.strictObject({
  subMode: v.picklist(["stage", "free"]),
  phase: v.picklist(["lv1", "lv2", "lv3", "breakthrough", "fever"]),
  countdownPhase: v.picklist(["main", "fever"]),
  endTransitionPhase: v.picklist(["none", "zero", "clock"]),
  endTransitionClockDurationSeconds: int,
  endTransitionClockRemainingSeconds: int,
  feverEnabled: bool,
  feverDuration: int,
  overflowToFever: bool,
  targetReached: bool,
  carriedCountdown: int,
  currentRoundGiftDetails: v.array(RuntimeGiftDetailSchema),
  feverTotalSeconds: int,
  feverRemainingSeconds: int,
  feverClock: v.nullable(RuntimeClockSnapshotSchema),
  anchorNameVisible: bool,
  anchorAvatarVisible: bool,
  numberStyle: int,
  countdownHold: bool,
});

// PK.

const PkReviveConfigSchema = v.strictObject({
  enabled: bool,
  requiredWinStreak: int,
  countdownSeconds: int,
  delayRules: v.array(v.strictObject({ triggerPercent: int, delaySeconds: int })),
});

const PkReviveDelayTriggerSchema = v.strictObject({
  triggerPercent: int,
  delaySeconds: int,
  triggeredAt: int,
  score: int,
});

const REVIVE_RESULTS = ["success", "failed", "cancelled"] as const;

export const RuntimePkReviveRecordSchema = v.strictObject({
  id: text,
  roundId: v.optional(v.nullable(text)),
  roundNumber: int,
  startedAt: int,
  endedAt: int,
  anchorId: v.nullable(text),
  anchorName: text,
  targetScore: int,
  score: int,
  configSnapshot: PkReviveConfigSchema,
  delayTriggers: v.array(PkReviveDelayTriggerSchema),
  result: v.picklist(REVIVE_RESULTS),
});

export const RuntimePkReviveSnapshotSchema = v.strictObject({
  roundId: v.optional(v.nullable(text)),
  roundNumber: v.optional(v.nullable(int)),
  enabled: bool,
  available: bool,
  active: bool,
  phase: v.picklist(["idle", "available", "configured", "prepared", "running", "paused", "ended"]),
  anchorId: v.nullable(text),
  anchorName: text,
  targetScore: int,
  score: int,
  countdownSeconds: int,
  remainingSeconds: int,
  startedAt: v.nullable(int),
  endedAt: v.nullable(int),
  continueWinStreak: bool,
  previousWinStreak: v.optional(int),
  triggeredByNormalRoundNumber: v.nullable(int),
  configSnapshot: PkReviveConfigSchema,
  delayTriggers: v.array(PkReviveDelayTriggerSchema),
  records: v.array(RuntimePkReviveRecordSchema),
  giftDetails: v.optional(v.array(RuntimeGiftDetailSchema)),
  userContributions: v.optional(v.array(RuntimeUserContributionSchema)),
  participantCount: v.optional(int),
  result: v.optional(v.picklist(REVIVE_RESULTS)),
  autoPauseOnTimeout: v.optional(bool),
});

export const RuntimePkRoundRecordSchema = v.strictObject({
  id: text,
  roundNumber: int,
  startedAt: int,
  endedAt: int,
  participantCount: int,
  defenderAnchorId: v.nullable(text),
  defenderAnchorName: text,
  attackerAnchorId: v.nullable(text),
  attackerAnchorName: text,
  defenderScore: int,
  attackerScore: int,
  winner: text,
  defenderGiftDetails: v.array(RuntimeGiftDetailSchema),
  attackerGiftDetails: v.array(RuntimeGiftDetailSchema),
  unassignedGiftDetails: v.array(RuntimeGiftDetailSchema),
  contributions: v.array(RuntimeUserContributionSchema),
  scoringMethod: v.optional(text),
  defenderWinStreakAtStart: v.optional(int),
});

const PkTargetGiftSchema = v.strictObject({
  giftId: v.optional(text),
  giftName: v.optional(text),
  giftIcon: v.optional(text),
});

export const PkModeSnapshotSchema = v.strictObject({
  defenderIds: texts,
  attackerIds: texts,
  defenderScore: int,
  attackerScore: int,
  scoreVisible: onlyFalse,
  participantCount: int,
  defenderWinStreak: int,
  countdownEnabled: bool,
  singleGiftBindEnabled: bool,
  exclusiveGiftFollowEnabled: bool,
  defenderAnchorName: text,
  attackerAnchorName: text,
  defenderAnchorAvatar: text,
  attackerAnchorAvatar: text,
  defenderTargetGifts: v.array(PkTargetGiftSchema),
  attackerTargetGifts: v.array(PkTargetGiftSchema),
  display: v.strictObject({
    showCurrentRound: bool,
    showParticipantCount: bool,
    showWinStreak: bool,
    showAvatar: bool,
    showRightAvatar: v.optional(bool),
    showAnchorName: bool,
    showUserAvatar: bool,
    showPkScore: bool,
    showLeftWinStreak: bool,
    countdownDarkBackground: bool,
    useFixedSideName: bool,
    defenderFixedName: text,
    attackerFixedName: text,
  }),
  countdownPhase: text,
  settlingRemainingSeconds: int,
  defenderGiftIds: texts,
  attackerGiftIds: texts,
  defenderTopSupporters: v.array(RuntimeUserContributionSchema),
  attackerTopSupporters: v.array(RuntimeUserContributionSchema),
  defenderGiftDetails: v.array(RuntimeGiftDetailSchema),
  attackerGiftDetails: v.array(RuntimeGiftDetailSchema),
  currentUnassignedGiftDetails: v.array(RuntimeGiftDetailSchema),
  roundRecords: v.array(RuntimePkRoundRecordSchema),
  reviveRecords: v.optional(v.array(RuntimePkReviveRecordSchema)),
  revive: v.optional(RuntimePkReviveSnapshotSchema),
  winner: v.optional(v.picklist(["defender", "attacker", "draw"])),
  roundAdjustments: v.optional(intMap),
});

// Multi-PK.

export const RuntimeMultiPkGiftDetailSchema = v.strictObject({
  ...giftDetailEntries,
  position: v.nullable(int),
  anchorId: v.nullable(text),
  anchorName: v.optional(text),
  bindType: text,
});

export const MultiPkPositionSnapshotSchema = v.strictObject({
  position: int,
  anchorId: v.nullable(text),
  label: text,
  color: text,
  giftIds: texts,
  targetGifts: v.array(RuntimeTargetGiftSchema),
  targetGift: v.nullable(RuntimeTargetGiftSchema),
  score: int,
  roundScore: int,
  rank: int,
  winCount: int,
  winStreak: int,
  topSupporters: v.array(RuntimeUserContributionSchema),
  giftDetails: v.array(RuntimeMultiPkGiftDetailSchema),
});

export const RuntimeMultiPkRoundRecordSchema = v.strictObject({
  id: text,
  roundNumber: int,
  startedAt: int,
  endedAt: int,
  participantCount: int,
  positions: v.array(
    v.strictObject({
      position: int,
      anchorId: v.nullable(text),
      label: text,
      color: text,
      score: int,
      giftDetails: v.array(RuntimeMultiPkGiftDetailSchema),
    }),
  ),
  unassignedGiftDetails: v.array(RuntimeMultiPkGiftDetailSchema),
  contributions: v.array(RuntimeUserContributionSchema),
  winnerAnchorId: v.nullable(text),
  winnerAnchorIds: texts,
  winnerCount: int,
});

export const MultiPkModeSnapshotSchema = v.strictObject({
  playerCount: int,
  participantCount: int,
  countdownEnabled: bool,
  countdownPhase: text,
  endTransitionClockDurationSeconds: int,
  endTransitionClockRemainingSeconds: int,
  singleGiftBindEnabled: bool,
  exclusiveGiftFollowEnabled: bool,
  scoreVisible: onlyFalse,
  positions: v.array(MultiPkPositionSnapshotSchema),
  currentUserContributions: v.array(RuntimeUserContributionSchema),
  currentUnassignedGiftDetails: v.array(RuntimeMultiPkGiftDetailSchema),
  roundRecords: v.array(RuntimeMultiPkRoundRecordSchema),
  roundAdjustments: v.optional(intMap),
});

// Sticker.

export const StickerGiftDetailSchema = v.strictObject({
  ...giftDetailEntries,
  bindType: text,
  sourceType: text,
  anchorId: v.nullable(text),
  anchorName: v.optional(text),
  gameplayGiftId: v.nullable(text),
  gameplayGiftName: v.optional(text),
});

export const StickerAnchorRankSchema = v.strictObject({
  ...rankedAnchorEntries,
  gapToPrevious: int,
  supporterCount: int,
  exclusiveGiftQuantity: int,
  giftCount: int,
  giftScore: int,
  commentVotes: int,
  likeVotes: int,
  otherGifts: v.array(
    v.strictObject({ giftId: text, giftName: text, giftIcon: v.optional(text), quantity: int, score: int }),
  ),
});

export const StickerUserContributionSchema = v.strictObject({
  ...contributionEntries,
  anchors: v.array(
    v.strictObject({ anchorId: text, anchorName: text, anchorAvatar: v.optional(text), score: int }),
  ),
});

export const StickerSlotSnapshotSchema = v.strictObject({
  slotIndex: int,
  sourceType: text,
  anchorId: v.optional(text),
  gameplayGiftId: v.optional(text),
  label: text,
  giftId: v.optional(text),
  giftName: v.optional(text),
  giftIcon: v.optional(text),
  dynamicGiftIcon: v.optional(text),
  dynamicAssetKey: v.optional(text),
  effectImageUrl: v.optional(text),
  effectId: v.optional(int),
  anchorName: v.optional(text),
  anchorAvatar: v.optional(text),
  autoSwitchEnabled: v.optional(bool),
  quantity: int,
  roundScore: int,
  score: int,
  commentVotes: int,
  likeVotes: int,
  effectRank: int,
  decayProgress: float,
  decayEndsAt: v.nullable(int),
  lastTriggeredAt: v.nullable(int),
});

export const StickerModeSnapshotSchema = v.strictObject({
  type: v.picklist(["normal", "scoring"]),
  layoutPreset: text,
  danceModel: v.optional(v.literal("team")),
  // Team styling is the settings' own value, handed through untouched.
  teamStyle: v.optional(v.unknown()),
  interactiveVote: v.optional(
    v.strictObject({
      enabled: bool,
      commentsPerVote: int,
      commentCooldownSeconds: int,
      commentKeywordMode: v.picklist(["anchor_name", "custom"]),
      commentKeywords: v.array(v.strictObject({ anchorId: text, text })),
      likeEnabled: bool,
      likesPerVote: int,
      showVotes: bool,
      showIntervalSeconds: int,
      showDurationSeconds: int,
      bubbleEnabled: bool,
    }),
  ),
  pages: v.array(v.strictObject({ page: text, slots: v.array(StickerSlotSnapshotSchema) })),
  activeAnchorIds: texts,
  currentPage: text,
  scoreDisplay: text,
  scoreBarEnabled: bool,
  scoreBarTargetScore: int,
  countdownEnabled: bool,
  countdownDuration: int,
  decayEnabled: bool,
  decayDuration: int,
  dynamicIconEnabled: bool,
  backgroundEffect: v.strictObject({ enabled: bool, basis: v.picklist(["recent", "score"]), range: text, color: text }),
  countdownDarkBackground: bool,
  countdownAlign: v.picklist(["center", "left", "right"]),
  gameplayQuantityVisible: bool,
  gamesWidgetEnabled: bool,
  scoreVisible: onlyFalse,
  autoFlipEnabled: bool,
  flipInterval: int,
  currentGiftDetails: v.array(StickerGiftDetailSchema),
  currentRoundGiftDetails: v.array(StickerGiftDetailSchema),
  currentAnchorLeaderboard: v.array(StickerAnchorRankSchema),
  currentRoundAnchorLeaderboard: v.array(StickerAnchorRankSchema),
  currentUserContributions: v.array(StickerUserContributionSchema),
  currentRoundUserContributions: v.array(StickerUserContributionSchema),
  currentRoundGameplayGiftQuantities: v.optional(intMap),
  roundRecords: v.array(
    v.strictObject({
      id: text,
      roundNumber: int,
      startedAt: int,
      endedAt: int,
      totalDiamonds: int,
      giftDetails: v.array(StickerGiftDetailSchema),
      anchorLeaderboard: v.array(StickerAnchorRankSchema),
      userContributions: v.array(StickerUserContributionSchema),
      activeAnchorIds: v.optional(texts),
      gameplayGiftQuantities: v.optional(intMap),
    }),
  ),
  activeGameplayEffect: v.nullable(
    v.strictObject({
      giftId: text,
      gameplayGiftId: text,
      giftName: text,
      displayName: text,
      effectImageUrl: text,
      effectId: v.optional(int),
      expiresAt: int,
      durationSeconds: int,
      startedAt: int,
      endsAt: int,
    }),
  ),
  gameplayGifts: v.optional(
    v.array(
      v.strictObject({
        giftId: text,
        giftName: text,
        displayName: text,
        giftIcon: text,
        effectId: v.optional(int),
        effectImageUrl: text,
        durationSeconds: int,
        gridIndex: v.optional(int),
        endsAt: v.nullable(int),
      }),
    ),
  ),
  exclusiveGiftAutoBindEnabled: bool,
  bindingsSuspended: bool,
  autoSwitchAnchorIds: texts,
});

// The whole snapshot.

export const RuntimeSnapshotSchema = v.strictObject({
  roomId: v.nullable(text),
  roomTiktokId: v.nullable(text),
  sessionId: v.nullable(text),
  configId: v.nullable(text),
  widgetToken: v.optional(text),
  title: text,
  mode: v.picklist(GAME_MODES),
  status: v.picklist(SNAPSHOT_STATUSES),
  roundStatus: v.optional(v.picklist(ROUND_STATUSES)),
  roundPrepared: v.optional(bool),
  currentRound: int,
  totalDiamonds: int,
  countdown: int,
  progress: float,
  activeAnchorId: v.nullable(text),
  anchors: v.array(RuntimeAnchorSnapshotSchema),
  leaderboard: v.array(RuntimeLeaderboardEntrySchema),
  roundRoster: RuntimeRoundRosterSchema,
  roundClock: RuntimeClockSnapshotSchema,
  // The mode settings the round was configured with, as the page sent them.
  config: v.record(v.string(), v.unknown()),
  userRanking: v.optional(v.array(RuntimeUserContributionSchema)),
  free: v.optional(FreeModeSnapshotSchema),
  solo: v.optional(SoloModeSnapshotSchema),
  pk: v.optional(PkModeSnapshotSchema),
  multiPk: v.optional(MultiPkModeSnapshotSchema),
  sticker: v.optional(StickerModeSnapshotSchema),
});

export type GameMode = (typeof GAME_MODES)[number];
export type RuntimeSnapshotStatus = (typeof SNAPSHOT_STATUSES)[number];
export type RuntimeRoundStatus = (typeof ROUND_STATUSES)[number];
export type RuntimeClockSnapshot = v.InferOutput<typeof RuntimeClockSnapshotSchema>;
export type RuntimeAnchorSnapshot = v.InferOutput<typeof RuntimeAnchorSnapshotSchema>;
export type RuntimeLeaderboardEntry = v.InferOutput<typeof RuntimeLeaderboardEntrySchema>;
export type RuntimeRoundRoster = v.InferOutput<typeof RuntimeRoundRosterSchema>;
export type RuntimeTargetGift = v.InferOutput<typeof RuntimeTargetGiftSchema>;
export type RuntimeUserContribution = v.InferOutput<typeof RuntimeUserContributionSchema>;
export type RuntimeGiftDetail = v.InferOutput<typeof RuntimeGiftDetailSchema>;
export type FreeRoundRecord = v.InferOutput<typeof FreeRoundRecordSchema>;
export type FreeModeSnapshot = v.InferOutput<typeof FreeModeSnapshotSchema>;
export type SoloModeSnapshot = v.InferOutput<typeof SoloModeSnapshotSchema>;
export type RuntimePkReviveRecord = v.InferOutput<typeof RuntimePkReviveRecordSchema>;
export type RuntimePkReviveSnapshot = v.InferOutput<typeof RuntimePkReviveSnapshotSchema>;
export type RuntimePkRoundRecord = v.InferOutput<typeof RuntimePkRoundRecordSchema>;
export type PkModeSnapshot = v.InferOutput<typeof PkModeSnapshotSchema>;
export type RuntimeMultiPkGiftDetail = v.InferOutput<typeof RuntimeMultiPkGiftDetailSchema>;
export type MultiPkPositionSnapshot = v.InferOutput<typeof MultiPkPositionSnapshotSchema>;
export type RuntimeMultiPkRoundRecord = v.InferOutput<typeof RuntimeMultiPkRoundRecordSchema>;
export type MultiPkModeSnapshot = v.InferOutput<typeof MultiPkModeSnapshotSchema>;
export type StickerGiftDetail = v.InferOutput<typeof StickerGiftDetailSchema>;
export type StickerAnchorRank = v.InferOutput<typeof StickerAnchorRankSchema>;
export type StickerUserContribution = v.InferOutput<typeof StickerUserContributionSchema>;
export type StickerSlotSnapshot = v.InferOutput<typeof StickerSlotSnapshotSchema>;
export type StickerModeSnapshot = v.InferOutput<typeof StickerModeSnapshotSchema>;
export type RuntimeSnapshot = v.InferOutput<typeof RuntimeSnapshotSchema>;

/// One snapshot per mode: the part of its mode is there.
export type FreeRuntimeSnapshot = RuntimeSnapshot & { mode: "free"; free: FreeModeSnapshot };
export type SoloRuntimeSnapshot = RuntimeSnapshot & { mode: "solo"; solo: SoloModeSnapshot };
export type PkRuntimeSnapshot = RuntimeSnapshot & { mode: "pk"; pk: PkModeSnapshot };
export type MultiPkRuntimeSnapshot = RuntimeSnapshot & { mode: "multi_pk"; multiPk: MultiPkModeSnapshot };
export type StickerRuntimeSnapshot = RuntimeSnapshot & { mode: "sticker"; sticker: StickerModeSnapshot };

export function isRuntimeSnapshot(value: unknown): value is RuntimeSnapshot {
  return v.is(RuntimeSnapshotSchema, value);
}

/// The guard's first complaint as "path: message", for logs and tests.
export function snapshotIssue(value: unknown): string | null {
  return firstIssue(RuntimeSnapshotSchema, value);
}

export function firstIssue(schema: v.GenericSchema, value: unknown): string | null {
  const result = v.safeParse(schema, value);
  if (result.success) return null;
  const issue = result.issues[0];
  const path = v.getDotPath(issue) ?? "(root)";
  return `${path}: ${issue.message}`;
}

export const isFreeSnapshot = (s: RuntimeSnapshot): s is FreeRuntimeSnapshot => s.mode === "free" && !!s.free;
export const isSoloSnapshot = (s: RuntimeSnapshot): s is SoloRuntimeSnapshot => s.mode === "solo" && !!s.solo;
export const isPkSnapshot = (s: RuntimeSnapshot): s is PkRuntimeSnapshot => s.mode === "pk" && !!s.pk;
export const isMultiPkSnapshot = (s: RuntimeSnapshot): s is MultiPkRuntimeSnapshot =>
  s.mode === "multi_pk" && !!s.multiPk;
export const isStickerSnapshot = (s: RuntimeSnapshot): s is StickerRuntimeSnapshot =>
  s.mode === "sticker" && !!s.sticker;

// The interactive tools' states, as their events and commands carry them.

const toolStamps = {
  configId: v.optional(text),
  roomTiktokId: v.optional(text),
};

export const VotingToolSnapshotSchema = v.strictObject({
  ...toolStamps,
  status: v.picklist(["idle", "running", "ended"]),
  remainingSeconds: int,
  startedAt: v.nullable(int),
  endedAt: v.nullable(int),
  updatedAt: int,
  results: v.array(v.strictObject({ optionId: text, votes: int })),
  seq: v.optional(int),
});

const toolOptions = v.array(v.strictObject({ id: text, text }));

const configEntry = <T extends v.GenericSchema>(config: T) =>
  v.strictObject({ widgetToken: v.optional(text), roomTiktokId: text, config });

// The voting form keeps more switches than the page reads today; they are
// the configuration the page itself registered.
const VotingConfigSchema = v.looseObject({ title: text, durationSeconds: int, options: toolOptions });
const LuckyDrawConfigSchema = v.strictObject({
  title: text,
  skin: text,
  pointerPosition: v.picklist(["left", "right", "bottom", "top"]),
  durationSeconds: int,
  options: toolOptions,
});

export const VotingToolRuntimeStateSchema = v.strictObject({
  roomTiktokId: v.optional(text),
  runtimes: v.record(v.string(), VotingToolSnapshotSchema),
  configs: v.optional(v.record(v.string(), configEntry(VotingConfigSchema))),
  runningConfigId: v.optional(text),
});

export const LuckyDrawSnapshotSchema = v.strictObject({
  ...toolStamps,
  status: v.picklist(["idle", "drawing", "ended"]),
  winnerIndex: v.nullable(int),
  winnerOptionId: v.nullable(text),
  rotationDeg: float,
  durationSeconds: int,
  startedAt: v.nullable(int),
  endedAt: v.nullable(int),
  updatedAt: int,
  seq: v.optional(int),
  activeConfigId: v.optional(text),
});

export const LuckyDrawRuntimeStateSchema = v.strictObject({
  roomTiktokId: v.optional(text),
  runtimes: v.record(v.string(), LuckyDrawSnapshotSchema),
  configs: v.optional(v.record(v.string(), configEntry(LuckyDrawConfigSchema))),
});

export const LikeBoardSnapshotSchema = v.strictObject({
  ...toolStamps,
  status: v.picklist(["idle", "running", "ended"]),
  startedAt: v.nullable(int),
  endedAt: v.nullable(int),
  updatedAt: int,
  participantCount: int,
  totalValue: int,
  likers: v.array(v.strictObject({ userId: text, name: text, avatar: text, count: int, rank: int })),
  seq: v.optional(int),
});

export const LikeBoardRuntimeStateSchema = v.strictObject({
  roomTiktokId: v.optional(text),
  configId: v.optional(text),
  widgetToken: v.optional(text),
  config: v.optional(
    v.looseObject({ title: text, displayRange: v.strictTuple([int, int]) }),
  ),
  snapshot: v.optional(LikeBoardSnapshotSchema),
});

export type VotingToolSnapshot = v.InferOutput<typeof VotingToolSnapshotSchema>;
export type VotingToolRuntimeState = v.InferOutput<typeof VotingToolRuntimeStateSchema>;
export type LuckyDrawSnapshot = v.InferOutput<typeof LuckyDrawSnapshotSchema>;
export type LuckyDrawRuntimeState = v.InferOutput<typeof LuckyDrawRuntimeStateSchema>;
export type LikeBoardSnapshot = v.InferOutput<typeof LikeBoardSnapshotSchema>;
export type LikeBoardRuntimeState = v.InferOutput<typeof LikeBoardRuntimeStateSchema>;

export const isVotingToolState = (value: unknown): value is VotingToolRuntimeState =>
  v.is(VotingToolRuntimeStateSchema, value);
export const isLuckyDrawState = (value: unknown): value is LuckyDrawRuntimeState =>
  v.is(LuckyDrawRuntimeStateSchema, value);
export const isLikeBoardState = (value: unknown): value is LikeBoardRuntimeState =>
  v.is(LikeBoardRuntimeStateSchema, value);
