import { describe, expect, it } from "vitest";
import {
  editedAvatarSize,
  editedFreeItemsPerColumn,
  editedRangeStartHeld,
  editedRoundDuration,
  editedShowItem,
  editedTargetScore,
  freeFullConfig,
  freeReducedConfig,
  loadFreeConfig,
  newFreeConfig,
} from "../../src/pages/mode_configs/free_config";
import {
  avatarThresholdProblem,
  editedRangeEndFollows as soloRange,
  editedItemsPerColumn as soloItems,
  editedShownItems,
  editedStageName,
  editedTitle,
  newSoloConfig,
  normaliseSoloConfig,
  soloReducedConfig,
  soloScoreProblem,
} from "../../src/pages/mode_configs/solo_config";

const texts = { leaderboardTitle: "Ranking List", eliminationText: "Danger Zone", userRankTitle: "User Round Ranking" };

describe("free configuration", () => {
  it("a new preset counts down 120 s; a stored 0 loads as 180 s", () => {
    expect(newFreeConfig(texts).roundDuration).toBe(120);
    expect(loadFreeConfig({ roundDuration: 0 }, texts).rules.roundDuration).toBe(180);
    expect(loadFreeConfig(newFreeConfig(texts), texts).rules.roundDuration).toBe(120);
  });

  it.each([
    ["targetScore", "-5", 0], ["targetScore", "1e10", 999999999], ["targetScore", 12.6, 13],
    ["targetMode", "CHASE", "fixed"], ["targetMode", "chase", "chase"], ["noChaseFallback", "free", "free"],
    ["noChaseFallback", 1, "fixed"], ["rankChaseTitleVisible", 0, true], ["rankChaseTitleVisible", false, false],
    ["targetScoreEnabled", "true", false], ["displayRange", [0, 500], [1, 100]], ["displayRange", undefined, [1, 100]],
    ["displayRange", [30, 10], [30, 30]], ["autoPauseOnTimeout", undefined, false],
  ])("on load %s %j becomes %j", (field, stored, expected) => {
    expect(loadFreeConfig({ [field]: stored }, texts).rules[field]).toEqual(expected);
  });

  it.each([
    ["a stored size with no flags", { leaderboardAvatarSize: "small" }, { leaderboardAvatarSize: "small", showAnchorAvatar: true, showGiftCount: true }],
    ["a hidden avatar", { showAnchorAvatar: false }, { leaderboardAvatarSize: "none", showAnchorAvatar: false, showGiftCount: false }],
    ["the gift count stands in for a missing avatar flag", { showGiftCount: false, leaderboardAvatarSize: "large" },
      { leaderboardAvatarSize: "none", showAnchorAvatar: false, showGiftCount: false }],
    ["wrong types take the defaults", { leaderboardWidgetEnabled: "no", leaderboardTitle: 3, leaderboardLayoutDirection: "HORIZONTAL", leaderboardItemsPerColumn: -2 },
      { leaderboardWidgetEnabled: true, leaderboardTitle: "", leaderboardLayoutDirection: "vertical", leaderboardItemsPerColumn: 20 }],
    ["the widget-only keys", { theme: "neon", layout: "vertical", showCountdown: false }, { theme: "neon", layout: "vertical", showCountdown: false, showProgressBar: true }],
  ])("leaderboard on load: %s", (_n, stored, expected) => {
    expect(loadFreeConfig(stored, texts).leaderboard).toMatchObject(expected);
  });

  it("editing: countdown, target, items per column and ranges", () => {
    expect([editedRoundDuration("0", 90), editedRoundDuration("12.5", 90), editedRoundDuration("45", 90)]).toEqual([90, 90, 45]);
    expect([editedTargetScore("-5"), editedTargetScore("1e10"), editedTargetScore("x")]).toEqual([0, 999999999, 0]);
    expect([editedFreeItemsPerColumn("40"), editedFreeItemsPerColumn("0"), editedFreeItemsPerColumn("abc")]).toEqual([25, 1, 20]);
    expect(editedRangeStartHeld([1, 10], "start", 20)).toEqual([10, 10]);
    expect(editedRangeStartHeld([1, 10], "end", 0)).toEqual([1, 1]);
    expect(editedRangeStartHeld([5, 10], "end", "x")).toEqual([5, 5]);
    expect(editedRangeStartHeld([1, 10], "end", 250)).toEqual([1, 100]);
  });

  it("never leaves the leaderboard with nothing shown", () => {
    const only = { ...loadFreeConfig({}, texts).leaderboard, showAnchorName: false, leaderboardAvatarSize: "none" as const };
    expect(editedShowItem(only, "showTotalScore", false)).toBeNull();
    const bare = { ...only, showTotalScore: false, leaderboardAvatarSize: "small" as const };
    expect(editedAvatarSize(bare, "none")).toBeNull();
    expect(editedAvatarSize({ ...bare, showTotalScore: true }, "none")).toMatchObject({ showAnchorAvatar: false, showGiftCount: false });
  });

  it("the full save keeps unknown stored keys; the reduced one takes only the live settings", () => {
    const stored = { ...newFreeConfig(texts), roundDuration: 60, extra: "kept", targetScore: 5 };
    const working = loadFreeConfig(stored, texts);
    working.rules.roundDuration = 300;
    working.rules.showRoundNumber = false;
    working.leaderboard.leaderboardTitle = "Top";
    expect(freeFullConfig(working)).toMatchObject({ extra: "kept", roundDuration: 300, leaderboardTitle: "Top", showRoundNumber: false });
    const reduced = freeReducedConfig(stored, working, texts);
    expect(reduced).toMatchObject({ roundDuration: 60, extra: "kept", leaderboardTitle: "Top", showRoundNumber: false, rankChaseTitleVisible: true });
    expect(freeReducedConfig({}, working, texts).roundDuration).toBe(120);
  });
});

describe("solo configuration", () => {
  it("a new preset has the documented defaults", () => {
    const c = newSoloConfig(texts);
    expect(c).toMatchObject({
      subMode: "free", roundDuration: 120, tenSecondsCountdownMode: "auto", numberStyle: 1, autoPauseOnTimeout: false,
      userAvatarEffect: { enabled: true, level1Threshold: 500, level2Threshold: 1000, level3Threshold: 2000, level4Threshold: 5000 },
      free: { level2Score: 5000, level3Score: 10000 },
      stage: { level1Score: 2500, level2Score: 5000, level3Score: 10000, feverEnabled: false, feverDuration: 60, level1Name: "" },
    });
    expect(c.leaderboardWidget).toMatchObject({ title: "Ranking List", displayRange: [1, 100], avatarSize: "large", showRoundCount: true });
    expect(soloScoreProblem(c)).toBeNull();
  });

  it.each([
    ["subMode", { subMode: "STAGE" }, (c: any) => c.subMode, "free"],
    ["numberStyle", { numberStyle: "2" }, (c: any) => c.numberStyle, 1],
    ["numberStyle", { numberStyle: 3 }, (c: any) => c.numberStyle, 3],
    ["thresholds capped and defaulted", { userAvatarEffect: { level1Threshold: 2e9, level2Threshold: -1, enabled: 0 } },
      (c: any) => c.userAvatarEffect, { enabled: true, level1Threshold: 999999999, level2Threshold: 1000, level3Threshold: 2000, level4Threshold: 5000 }],
    ["free scores from numeric texts, level 3 not below level 2", { free: { level2Score: "3000", level3Score: 2000 } },
      (c: any) => c.free, { level2Score: 3000, level3Score: 3000 }],
    ["stage scores clamped in order", { stage: { level1Score: 0, level2Score: 0.4, level3Score: "x" } },
      (c: any) => [c.stage.level1Score, c.stage.level2Score, c.stage.level3Score], [1, 1, 10000]],
    ["stage names trimmed and cut to 16", { stage: { level1Name: "  " + "n".repeat(20), feverName: 7 } },
      (c: any) => [c.stage.level1Name, c.stage.feverName], ["n".repeat(16), ""]],
    ["fever duration", { stage: { feverDuration: 0 } }, (c: any) => c.stage.feverDuration, 60],
    ["leaderboard title cut to 30, range clamped", { leaderboardWidget: { title: "t".repeat(40), displayRange: [0, 900] } },
      (c: any) => [c.leaderboardWidget.title, c.leaderboardWidget.displayRange], ["t".repeat(30), [1, 100]]],
  ])("normalises %s", (_n, stored, pick, expected) => {
    expect(pick(normaliseSoloConfig(stored, texts))).toEqual(expected);
  });

  it.each([
    [{ subMode: "free", free: { level2Score: 5000, level3Score: 5000 } }, "freeScoreOrder"],
    [{ subMode: "free", free: { level2Score: 0, level3Score: 5000 } }, "freeScoreMustBePositive"],
    [{ subMode: "free", free: { level2Score: 1.5, level3Score: 5000 } }, "freeScoreMustBePositive"],
    [{ subMode: "free", free: { level2Score: NaN, level3Score: 5000 } }, "freeScoreMustBePositive"],
    [{ subMode: "stage", stage: { level1Score: 1, level2Score: 3, level3Score: 2 } }, "stageScoreOrder"],
    [{ subMode: "stage", stage: { level1Score: -1, level2Score: 3, level3Score: 9 } }, "stageScoreMustBePositive"],
    [{ subMode: "stage", stage: { level1Score: 1, level2Score: 2, level3Score: 3 } }, null],
  ])("scores %j give %j", (c, expected) => {
    expect(soloScoreProblem(c as any)).toBe(expected);
  });

  it("a stored 3000/2000 loads as 3000/3000 and must be fixed before a save", () => {
    expect(soloScoreProblem(normaliseSoloConfig({ free: { level2Score: 3000, level3Score: 2000 } }, texts))).toBe("freeScoreOrder");
  });

  it("avatar thresholds must be positive whole numbers, strictly increasing", () => {
    expect(avatarThresholdProblem([500, 500, 2000, 5000])).toBe("avatarEffectThresholdOrder");
    expect(avatarThresholdProblem([500, 0, 2000, 5000])).toBe("avatarEffectThresholdMustBePositive");
    expect(avatarThresholdProblem([1, 2, 3, 4])).toBeNull();
  });

  it("editing: ranges, items per column, names and titles", () => {
    expect(soloRange([1, 10], "start", 20)).toEqual([20, 20]);
    expect(soloRange([5, 10], "end", 2)).toEqual([5, 5]);
    expect([soloItems("abc"), soloItems("30")]).toEqual([1, 25]);
    expect(editedStageName("  " + "a".repeat(20))).toBe("a".repeat(16));
    expect(editedTitle("   ", "Ranking List")).toBe("Ranking List");
  });

  it.each([
    ["clearing the name while the score shows", { showTotalScore: true, avatarSize: "none" }, { showAnchorName: false }, true],
    ["clearing the score when it is the only item", { showAnchorName: false, avatarSize: "none" }, { showTotalScore: false }, false],
    ["no avatar with name and score off", { showAnchorName: false, showTotalScore: false, avatarSize: "small" }, { avatarSize: "none" }, false],
    ["no avatar while the name shows", { showTotalScore: false }, { avatarSize: "none" }, true],
  ])("leaderboard items: %s (taken: %s)", (_n, start, patch, taken) => {
    const board = { ...newSoloConfig(texts).leaderboardWidget, ...start } as any;
    const next = editedShownItems(board, patch as any);
    expect(next !== null).toBe(taken);
    if (next) expect(next).toMatchObject({ ...patch, showAnchorAvatar: next.avatarSize !== "none" });
  });

  it("the reduced save keeps the stored rules and takes the live settings", () => {
    const stored = { roundDuration: 60, free: { level2Score: 10, level3Score: 20 }, numberStyle: 1 };
    const page = normaliseSoloConfig({ ...stored, roundDuration: 999, numberStyle: 3, stage: { level1Name: "A", level1Score: 7 } }, texts);
    const reduced = soloReducedConfig(stored, page, texts);
    expect(reduced).toMatchObject({ roundDuration: 60, numberStyle: 3, free: { level2Score: 10, level3Score: 20 } });
    expect(reduced.stage).toMatchObject({ level1Name: "A", level1Score: 2500 });
  });
});
