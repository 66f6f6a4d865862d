import { describe, expect, it } from "vitest";
import {
  addedDelayRule,
  blockedGiftIds,
  clearedSlot,
  editedDelayRule,
  editedWinStreak,
  followedSides,
  newPkConfig,
  normalisePkConfig,
  pkSidesSettings,
  pkReducedConfig,
  placedGift,
  slotHintKey,
  visibleSlots,
  winStreakPositionBlocked,
  withSkin,
} from "../../src/pages/mode_configs/pk_config";
import { chosenScene, normaliseEffectWidget, sceneThresholdProblem, thresholdOutOfRange, thresholdRange } from "../../src/pages/mode_configs/pk_effects";
import {
  blockedPositionGifts,
  canLimitToExclusive,
  multiPkModeSettings,
  multiPkReducedConfig,
  multiPkTargetGifts,
  newMultiPkConfig,
  normaliseMultiPkConfig,
  positionSlotHintKey,
  recomputedPositions,
  withPlayerCount,
  withWinStat,
} from "../../src/pages/mode_configs/multi_pk_config";
import type { PresetAnchor } from "../../src/domain/preset_record";

const texts = { leaderboardTitle: "Ranking List", eliminationText: "Danger Zone", userRankTitle: "User Round Ranking" };
const label = (n: number) => `Position ${n}`;
const exclusive = (name: string) => `${name} Exclusive Gift`;
const gift = (id: string) => ({ giftId: id, giftName: `G${id}`, giftIcon: "" });
const anchor = (id: string, giftId: string | null = null): PresetAnchor => ({
  id, tiktokId: "", name: id.toUpperCase(), avatar: "", exclusiveGiftId: giftId, exclusiveGiftIconUrl: null, exclusiveGiftName: null,
  totalScore: 0, isEliminated: false, isActive: true, order: 0,
});

describe("PK configuration", () => {
  it("a new preset: classic skin, 180 s countdown, revive pausing on time-out, the first scene and divider", () => {
    const c = newPkConfig(texts);
    expect(c).toMatchObject({ widgetStyle: "classic", countdownDuration: 180, advantage: "defender", scoringMethod: "individual", autoRotateRosterEnabled: true });
    expect(c.revive).toEqual({ enabled: false, requiredWinStreak: 10, countdownSeconds: 60, delayRules: [], autoPauseOnTimeout: true });
    expect(c.effectWidget.enabled).toBe(false);
    expect(c.effectWidget.scene?.effectId).toBe("frozen_cube_1");
    expect(c.effectWidget.scene?.thresholds).toEqual([50, 0, 0]);
    expect(c.effectWidget.divider).toMatchObject({ effectId: "divider_black", imageUrl: "pk/divider/divider_black.png" });
  });

  it.each([
    ["a stored fifa skin is kept", { widgetStyle: "fifa" }, "widgetStyle", "fifa"],
    ["an unknown skin is classic", { widgetStyle: "neon" }, "widgetStyle", "classic"],
    ["advantage is exact", { advantage: "Attacker" }, "advantage", "defender"],
    ["a zero countdown is 180 s", { countdownDuration: 0 }, "countdownDuration", 180],
    ["the right avatar follows the left one", { display: { showAvatar: false } }, "display", expect.objectContaining({ showRightAvatar: false })],
    ["fixed names are trimmed", { display: { defenderFixedName: "  Red " } }, "display", expect.objectContaining({ defenderFixedName: "Red" })],
    ["revive without the pause flag reads false", { revive: { enabled: true } }, "revive",
      { enabled: true, requiredWinStreak: 10, countdownSeconds: 60, delayRules: [], autoPauseOnTimeout: false }],
    ["a win streak of 0 is 10, 150 is 99", { revive: { requiredWinStreak: 150 } }, "revive", expect.objectContaining({ requiredWinStreak: 99 })],
    ["delay rules: trigger 100 is 99, sorted, at most three", { revive: { delayRules: [
      { triggerPercent: 100, delaySeconds: 5 }, { triggerPercent: 20, delaySeconds: -3 }, { triggerPercent: 60, delaySeconds: 9.6 }, { triggerPercent: 10, delaySeconds: 1 },
    ] } }, "revive", expect.objectContaining({ delayRules: [
      { triggerPercent: 20, delaySeconds: 1 }, { triggerPercent: 60, delaySeconds: 10 }, { triggerPercent: 99, delaySeconds: 5 },
    ] })],
    ["items per column 0 is 20", { leaderboardWidget: { itemsPerColumn: 0, displayRange: [0, 0] } }, "leaderboardWidget",
      expect.objectContaining({ itemsPerColumn: 20, displayRange: [1, 100] })],
  ])("on load: %s", (_n, stored, field, expected) => {
    expect(normalisePkConfig(stored, texts)[field]).toEqual(expected);
  });

  it("side gifts: ids or records, names from the display map, duplicates dropped; the binding keeps the first", () => {
    const names = new Map([["7", { name: "Rose", icon: "r.png" }]]);
    const c = normalisePkConfig({ defenderGiftIds: [7, " 7 ", { giftId: "8", giftName: " Star " }, "", null, "9"] }, texts, names);
    expect(c.defenderGiftIds).toEqual([{ giftId: "7", giftName: "Rose", giftIcon: "r.png" }, { giftId: "8", giftName: "Star", giftIcon: "" }, { giftId: "9", giftName: "9", giftIcon: "" }]);
    const bound = normalisePkConfig({ exclusiveGiftFollowEnabled: true, defenderGiftIds: ["1", "2", "3"] }, texts);
    expect(bound.singleGiftBindEnabled).toBe(true);
    expect(bound.defenderGiftIds.map((g) => g.giftId)).toEqual(["1"]);
  });

  it("slots: one empty row after the filled ones; clearing closes up; a slot never takes a gift of either side", () => {
    expect([0, 2, 3, 6, 9].map((n) => visibleSlots(n))).toEqual([3, 3, 6, 9, 9]);
    const side = [gift("1"), gift("2")];
    expect(clearedSlot(side, 0)).toEqual([gift("2")]);
    expect(placedGift(side, 5, gift("3")).map((g) => g.giftId)).toEqual(["1", "2", "3"]);
    expect(placedGift(side, 1, gift("1")).map((g) => g.giftId)).toEqual(["1"]);
    expect(blockedGiftIds({ defenderGiftIds: side, attackerGiftIds: [gift("4")] }, "defender", 1)).toEqual(["1", "4"]);
  });

  it.each([
    [{ singleGiftBindEnabled: false, exclusiveGiftFollowEnabled: false }, 1, false, "selectGiftSlot"],
    [{ singleGiftBindEnabled: true, exclusiveGiftFollowEnabled: false }, 1, false, "singleGiftSlot"],
    [{ singleGiftBindEnabled: true, exclusiveGiftFollowEnabled: true }, 0, false, "autoFollowExclusive"],
    [{ singleGiftBindEnabled: true, exclusiveGiftFollowEnabled: true }, 2, false, "singleGiftSlot"],
    [{ singleGiftBindEnabled: true, exclusiveGiftFollowEnabled: true }, 0, true, null],
  ])("slot hint %j slot %i filled %s is %s", (c, slot, filled, key) => {
    expect(slotHintKey(c, slot, filled)).toBe(key);
  });

  it("the follow takes each side's anchor's exclusive gift, and swaps with the anchors", () => {
    const sides = followedSides([anchor("a", "g1"), anchor("b", "g2")], exclusive);
    expect(sides).toEqual({ defender: [{ giftId: "g1", giftName: "A Exclusive Gift", giftIcon: "" }], attacker: [{ giftId: "g2", giftName: "B Exclusive Gift", giftIcon: "" }] });
    expect(followedSides([anchor("b", "g2"), anchor("a", "g1")], exclusive).defender[0].giftId).toBe("g2");
    expect(followedSides([anchor("a")], exclusive)).toEqual({ defender: [], attacker: [] });
  });

  it("the win streak: positions by skin, moved to the default when a new skin has no room", () => {
    expect(winStreakPositionBlocked("simple", "bar")).toBe("displayItemNeedsInfoBar");
    expect(winStreakPositionBlocked("classic", "defender")).toBe("winStreakPosNeedsSideRoom");
    expect(winStreakPositionBlocked("classic", "bar")).toBeNull();
    const c = newPkConfig(texts);
    expect(withSkin(c, "simple", false).display).toMatchObject({ showWinStreak: false, showLeftWinStreak: true });
    expect(withSkin(c, "simple", true).display).toMatchObject({ showWinStreak: true, showLeftWinStreak: false });
  });

  it("revive editing: win streak 1..99, rules added after the last, a trigger of 100 is 99, re-sorted", () => {
    expect([editedWinStreak("0"), editedWinStreak("x"), editedWinStreak("120"), editedWinStreak("4.4")]).toEqual([1, 1, 99, 4]);
    let rules = addedDelayRule([]);
    expect(rules).toEqual([{ triggerPercent: 40, delaySeconds: 30 }]);
    rules = addedDelayRule(addedDelayRule(rules));
    expect(rules.map((r) => r.triggerPercent)).toEqual([40, 60, 80]);
    expect(addedDelayRule(rules)).toHaveLength(3);
    expect(editedDelayRule(rules, 0, { trigger: "100" }).map((r) => r.triggerPercent)).toEqual([60, 80, 99]);
    expect(editedDelayRule(rules, 1, { delay: "-2" })[1].delaySeconds).toBe(30);
  });

  it("the reduced save keeps the stored rules and takes only the live settings", () => {
    const page = { ...newPkConfig(texts), countdownDuration: 30, display: { ...newPkConfig(texts).display, showPkScore: false } };
    const reduced = pkReducedConfig({ countdownDuration: 90, defenderGiftIds: ["5"] }, page, texts, new Map());
    expect(reduced.countdownDuration).toBe(90);
    expect(reduced.defenderGiftIds.map((g) => g.giftId)).toEqual(["5"]);
    expect(reduced.display.showPkScore).toBe(false);
  });

  it("the runtime's sides: the snapshot's when it has any, else the first two anchors", () => {
    expect(pkSidesSettings({ defenderIds: ["b"], attackerIds: [] }, ["a", "b"])).toEqual({ pk: { defenderIds: ["b"], attackerIds: [] } });
    expect(pkSidesSettings(null, ["a", "b", "c"])).toEqual({ pk: { defenderIds: ["a"], attackerIds: ["b"] } });
    expect(pkSidesSettings(undefined, [])).toEqual({ pk: { defenderIds: [], attackerIds: [] } });
  });
});

describe("PK effect widget", () => {
  it.each([
    ["one level 51", "frozen_cube_1", [51, 0, 0], "pkSceneThresholdInvalid"],
    ["one level 12.5", "frozen_cube_1", [12.5, 0, 0], "pkSceneThresholdInvalid"],
    ["one level 50", "frozen_cube_1", [50, 0, 0], null],
    ["three levels 50, 30, 30", "frozen_new", [50, 30, 30], "pkSceneThresholdInvalid"],
    ["three levels not a number", "frozen_new", [50, NaN, 10], "pkSceneThresholdInvalid"],
    ["three levels 60, 30, 20", "frozen_new", [60, 30, 20], "pkSceneThresholdInvalid"],
    ["three levels 50, 49, 1", "frozen_new", [50, 49, 1], null],
  ])("thresholds %s: %s", (_n, effectId, thresholds, problem) => {
    const scene = { ...chosenScene(effectId, null)!, thresholds };
    expect(sceneThresholdProblem({ scene })).toBe(problem);
  });

  it("no scene needs no thresholds; the field ranges follow the levels above", () => {
    expect(sceneThresholdProblem({ scene: null })).toBeNull();
    expect(thresholdRange([50, 30, 20], 3, 1)).toEqual({ min: 2, max: 49 });
    expect(thresholdRange([80, 60, 20], 3, 2)).toEqual({ min: 1, max: 48 });
    expect(thresholdOutOfRange([50, 30, 30], 3, 2)).toBe(true);
    expect(thresholdOutOfRange([50, 30, 20], 3, 2)).toBe(false);
  });

  it("loads old ids and names, keeps foreign records, clamps insets; a new scene adapts the thresholds", () => {
    const e = normaliseEffectWidget({ enabled: true, scene: { effectId: "frozen_cube", thresholds: [12.4] }, divider: { effectName: "Lava Divider", topInsetPercent: 80, bottomInsetPercent: -2 } });
    expect(e.scene).toMatchObject({ effectId: "frozen_cube_1", thresholds: [12, 0, 0], levelImages: ["pk/effect/frozen_cube_1_loop.png", "", ""] });
    expect(e.divider).toMatchObject({ effectId: "divider_lava", topInsetPercent: 49, bottomInsetPercent: 0 });
    const foreign = normaliseEffectWidget({ scene: { effectId: " snow ", effectName: "Snow", levelCount: 2, levelImages: ["a.png"] }, divider: null });
    expect(foreign.scene).toMatchObject({ effectId: "snow", levelCount: 3, thresholds: [50, 30, 20], levelImages: ["a.png", "", ""] });
    expect(foreign.divider).toBeNull();
    expect(chosenScene("frozen_new", e.scene)?.thresholds).toEqual([12, 30, 20]);
    expect(chosenScene("comic", e.scene)).toMatchObject({ animation: "dual", levelImages: ["pk/effect/comic_breakdown.png", "", ""] });
  });
});

describe("multi-PK configuration", () => {
  it("a new preset: three positions in pink, cyan, amber, one winner, cumulative wins", () => {
    const c = newMultiPkConfig(texts, label);
    expect(c.positions).toEqual([
      { position: 1, anchorId: null, label: "Position 1", color: "pink", giftIds: [] },
      { position: 2, anchorId: null, label: "Position 2", color: "cyan", giftIds: [] },
      { position: 3, anchorId: null, label: "Position 3", color: "amber", giftIds: [] },
    ]);
    expect(c).toMatchObject({ playerCount: 3, winnerCount: 1, cumulativeWinsEnabled: true, theme: "zelto", widgetStyle: "style1" });
    expect(c.display.showWinStreak).toBe(true);
    expect(c.leaderboardWidget.showRoundCount).toBe(true);
  });

  it.each([
    ["player count 6 is 3", { playerCount: 6 }, { playerCount: 3 }],
    ["winners 4 of 4 players are 3", { playerCount: 4, winnerCount: 4 }, { winnerCount: 3 }],
    ["winners 0 are 1", { winnerCount: 0 }, { winnerCount: 1 }],
    ["another theme is zelto", { theme: "other" }, { theme: "zelto" }],
    ["the countdown flips for the bars style", { widgetStyle: "style2" }, { display: expect.objectContaining({ countdownPositionFlip: true }) }],
    ["a stored preset without the wins flag reads false", {}, { cumulativeWinsEnabled: false }],
    ["the round count shows only when exactly on", { leaderboardWidget: { showRoundCount: 1 } }, { leaderboardWidget: expect.objectContaining({ showRoundCount: false }) }],
  ])("on load: %s", (_n, stored, expected) => {
    expect(normaliseMultiPkConfig(stored, texts, label)).toMatchObject(expected);
  });

  it("positions beyond the count are dropped, a raised count makes default ones, the limit keeps one gift", () => {
    const stored = { playerCount: 3, positions: [{ label: " Red ", color: "violet", giftIds: [1, "1", "2"] }, {}, {}, { label: "Gone" }] };
    const c = normaliseMultiPkConfig(stored, texts, label);
    expect(c.positions).toHaveLength(3);
    expect(c.positions[0]).toEqual({ position: 1, anchorId: null, label: "Red", color: "violet", giftIds: ["1", "2"] });
    const raised = recomputedPositions({ ...c, playerCount: 5 }, [], label);
    expect(raised.slice(3)).toEqual([
      { position: 4, anchorId: null, label: "Position 4", color: "violet", giftIds: [] },
      { position: 5, anchorId: null, label: "Position 5", color: "emerald", giftIds: [] },
    ]);
    expect(normaliseMultiPkConfig({ ...stored, exclusiveGiftLimitEnabled: true }, texts, label).positions[0].giftIds).toEqual(["1"]);
  });

  it("positions take the anchors in order and, under the limit, their exclusive gifts", () => {
    const c = { ...newMultiPkConfig(texts, label), exclusiveGiftLimitEnabled: true, singleGiftBindEnabled: true };
    const positions = recomputedPositions(c, [anchor("a", "g1"), anchor("b")], label);
    expect(positions.map((p) => [p.anchorId, p.giftIds])).toEqual([["a", ["g1"]], ["b", []], [null, []]]);
    expect(canLimitToExclusive(c, [anchor("a", "g1"), anchor("b")])).toBe(false);
    expect(canLimitToExclusive(c, [anchor("a", "g1")])).toBe(true);
    expect(positionSlotHintKey(c, positions[2], 0, false)).toBe("pendingAnchorBind");
    expect(positionSlotHintKey(c, positions[0], 0, false)).toBe("autoFollowExclusive");
  });

  it("lowering the players clamps the winners and says so; the win statistics set both flags", () => {
    const five = { ...newMultiPkConfig(texts, label), playerCount: 5 as const, winnerCount: 3 };
    expect(withPlayerCount(five, 3)).toMatchObject({ config: { winnerCount: 2 }, clamped: 2 });
    expect(withPlayerCount(five, 4).clamped).toBeNull();
    expect(withWinStat(five, "streak")).toMatchObject({ display: { showWinStreak: true }, cumulativeWinsEnabled: false });
    expect(withWinStat(five, "none").display.showWinStreak).toBe(false);
  });

  it("target gifts: the positions' gifts within the count, in order, once, named from the map", () => {
    const c = { ...newMultiPkConfig(texts, label), positions: [
      { position: 1, anchorId: null, label: "", color: "pink" as const, giftIds: ["1", "2"] },
      { position: 2, anchorId: null, label: "", color: "cyan" as const, giftIds: ["2", "3"] },
      { position: 3, anchorId: null, label: "", color: "amber" as const, giftIds: [] },
      { position: 4, anchorId: null, label: "", color: "violet" as const, giftIds: ["9"] },
    ] };
    const names = new Map([["1", { name: "Rose", icon: "r.png" }]]);
    expect(multiPkTargetGifts(c, names)).toEqual([
      { giftId: "1", giftName: "Rose", giftIcon: "r.png" }, { giftId: "2", giftName: "2", giftIcon: "" }, { giftId: "3", giftName: "3", giftIcon: "" },
    ]);
    expect(blockedPositionGifts(c.positions, 2, 0)).toEqual(["1", "2", "3", "9"]);
  });

  it("the reduced save keeps the stored rules; the runtime gets the snapshot's position anchors", () => {
    const page = withWinStat({ ...newMultiPkConfig(texts, label), winnerCount: 2 }, "streak");
    const reduced = multiPkReducedConfig({ playerCount: 4, winnerCount: 1 }, page, texts, label);
    expect(reduced).toMatchObject({ playerCount: 4, winnerCount: 1, cumulativeWinsEnabled: false });
    expect(multiPkModeSettings([{ anchorId: "a" }, { anchorId: null }, { anchorId: "" }, { anchorId: "c" }])).toEqual({ multiPk: { activeAnchorIds: ["a", "c"] } });
    expect(multiPkModeSettings(undefined)).toEqual({ multiPk: { activeAnchorIds: [] } });
  });
});
