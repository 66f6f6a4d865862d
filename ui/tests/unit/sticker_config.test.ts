import { describe, expect, it } from "vitest";
import {
  displayNameOf,
  gameplayGiftProblem,
  newStickerConfig,
  normaliseStickerConfig,
  stickerReducedConfig,
  stickerTargetGifts,
  withDecay,
  withCountdown,
  withGameplayGift,
  withPlayMode,
  withSlotMoved,
  withTeamShape,
  type StickerConfig,
} from "../../src/pages/mode_configs/sticker_config";

const texts = { leaderboardTitle: "Ranking", eliminationText: "Out", userRankTitle: "Users" };
const load = (stored: Record<string, unknown>) => normaliseStickerConfig(stored, texts);
const gift = (giftId: string, extra: Record<string, unknown> = {}) => ({ giftId, giftName: giftId, ...extra });
const slot = (slotIndex: number, anchorId: string) => ({ slotIndex, sourceType: "anchor_exclusive", anchorId, label: "" });

describe("sticker configuration on load", () => {
  it.each<[string, Record<string, unknown>, (c: StickerConfig) => unknown, unknown]>([
    ["an unknown layout reads as 8x3", { layoutPreset: "9x3" }, (c) => c.layoutPreset, "8x3"],
    ["a slot past the board moves to the last cell", { pages: [{ page: "A", slots: [slot(30, "a")] }] }, (c) => c.pages[0].slots.map((s) => s.slotIndex), [23]],
    ["a clamped slot on a taken cell is dropped", { pages: [{ page: "A", slots: [slot(23, "a"), slot(30, "b")] }] }, (c) => c.pages[0].slots.map((s) => s.anchorId), ["a"]],
    ["slots without their binding or kind are dropped", { pages: [{ page: "A", slots: [{ slotIndex: 1, sourceType: "gameplay" }, { slotIndex: 2, sourceType: "x", anchorId: "a" }, "x"] }] }, (c) => c.pages[0].slots, []],
    ["page B is dropped in the team model", { danceModel: "team", pages: [{ page: "A", slots: [] }, { page: "B", slots: [slot(0, "a")] }] }, (c) => c.pages.map((p) => p.page), ["A"]],
    ["an empty page B is dropped", { pages: [{ page: "A", slots: [] }, { page: "B", slots: [] }] }, (c) => c.pages.map((p) => p.page), ["A"]],
    ["the tenth gameplay gift is dropped", { gameplayGifts: Array.from({ length: 10 }, (_, i) => gift(`g${i}`)) }, (c) => c.gameplayGifts.length, 9],
    ["a taken grid cell goes to the lowest free one", { gameplayGifts: [gift("a", { gridIndex: 3 }), gift("b", { gridIndex: 3 })] }, (c) => c.gameplayGifts.map((g) => g.gridIndex), [3, 0]],
    ["effect 20 reads as none", { gameplayGifts: [gift("a", { effectId: 20 })] }, (c) => c.gameplayGifts[0].effectId, 0],
    ["an effect picture without an id gives its number", { gameplayGifts: [gift("a", { effectImageUrl: "x/widget_stickerdance_game_effect_7.png" })] }, (c) => c.gameplayGifts[0].effectId, 7],
    ["a drawn effect has no picture", { gameplayGifts: [gift("a", { effectId: 8, effectImageUrl: "old.png" })] }, (c) => c.gameplayGifts[0].effectImageUrl, ""],
    ["a duration is held to 0..999", { gameplayGifts: [gift("a", { durationSeconds: 5000 })] }, (c) => c.gameplayGifts[0].durationSeconds, 999],
    ["a range none loads off at top1", { backgroundEffect: { range: "none" } }, (c) => [c.backgroundEffect.enabled, c.backgroundEffect.range], [false, "top1"]],
    ["teams are clamped and always four", { teamStyle: { teamCount: 9, columnCount: 0, teams: [{ name: " A ", color: "cyan" }] } }, (c) => [c.teamStyle.teamCount, c.teamStyle.columnCount, c.teamStyle.teams.length, c.teamStyle.teams[0]], [4, 1, 4, { name: "A", color: "pink" }]],
    ["auto flip is off in the team model", { danceModel: "team", autoFlipEnabled: true }, (c) => c.autoFlipEnabled, false],
    ["the leaderboard range is held to 1..100 as when edited", { leaderboardWidget: { displayRange: [500, 900] } }, (c) => c.leaderboardWidget.displayRange, [100, 100]],
    ["the leaderboard's avatar flag is kept as showAvatar", { leaderboardWidget: { showAvatar: false, avatarSize: "large" } }, (c) => [c.leaderboardWidget.avatarSize, c.leaderboardWidget.showAvatar, "showAnchorAvatar" in c.leaderboardWidget], ["none", false, false]],
    ["non-positive seconds take the defaults", { countdownDuration: -3, decayDuration: 0, flipInterval: "x" }, (c) => [c.countdownDuration, c.decayDuration, c.flipInterval], [300, 30, 5]],
  ])("%s", (_, stored, read, expected) => {
    expect(read(load(stored))).toEqual(expected);
  });

  it("gives a new preset the documented defaults", () => {
    const c = newStickerConfig(texts);
    expect([c.type, c.layoutPreset, c.danceModel, c.scoreDisplay, c.leaderboardWidget.title, c.leaderboardWidget.displayRange]).toEqual(["scoring", "8x3", "timing", "quantity", "Ranking List", [1, 48]]);
    expect(c.pages).toEqual([{ page: "A", slots: [] }]);
  });
});

describe("sticker display names", () => {
  it.each([
    ["a".repeat(15) + "\n" + "b".repeat(10), "a".repeat(15) + "\n" + "b".repeat(5)],
    ["  one \r\n two \r three ", "one\ntwothree"],
    ["x\n   ", "x"],
    ["星".repeat(25), "星".repeat(20)],
  ])("%j reads as %j", (typed, shown) => {
    expect(displayNameOf(typed)).toBe(shown);
  });
});

describe("sticker editing rules", () => {
  const base = load({});
  it("lets decay and the countdown exclude each other", () => {
    const decay = withDecay({ ...base, scoreDisplay: "round_score" }, true);
    expect([decay.countdownEnabled, decay.scoreDisplay]).toEqual([false, "quantity"]);
    expect(withCountdown(decay, true).decayEnabled).toBe(false);
  });

  it("keeps each slot's team and place when the team shape changes", () => {
    const c = load({ danceModel: "team", teamStyle: { teamCount: 2, columnCount: 2, rowCount: 3 }, pages: [{ page: "A", slots: [slot(5, "a"), slot(6, "b")] }] });
    expect(withTeamShape(c, { rowCount: 2 }).pages[0].slots.map((s) => [s.anchorId, s.slotIndex])).toEqual([["b", 4]]);
  });

  it("refuses a move between teams while locked, not within one", () => {
    const c = load({ danceModel: "team", teamStyle: { teamCount: 2, columnCount: 2, rowCount: 3 }, pages: [{ page: "A", slots: [slot(0, "a")] }] });
    expect(withSlotMoved(c, "A", 0, 6, true)).toBeNull();
    expect(withSlotMoved(c, "A", 0, 5, true)?.pages[0].slots[0].slotIndex).toBe(5);
  });

  it("switching to teams keeps page A only and scoring", () => {
    const c = withPlayMode(load({ type: "normal", autoFlipEnabled: true, teamStyle: { teamCount: 2 }, pages: [{ page: "A", slots: [slot(20, "a")] }, { page: "B", slots: [slot(0, "b")] }] }), "team");
    expect([c.type, c.autoFlipEnabled, c.pages.map((p) => p.page), c.pages[0].slots]).toEqual(["scoring", false, ["A"], []]);
  });

  it("rebinds a gameplay gift's slots when its gift changes", () => {
    const c = load({ gameplayGifts: [gift("old", { gridIndex: 4 })], pages: [{ page: "A", slots: [{ slotIndex: 0, sourceType: "gameplay", gameplayGiftId: "old" }] }] });
    const edited = withGameplayGift(c, { ...c.gameplayGifts[0], giftId: "new" }, "old", null);
    expect([edited.gameplayGifts[0].giftId, edited.gameplayGifts[0].gridIndex, edited.pages[0].slots[0].gameplayGiftId]).toEqual(["new", 4, "new"]);
  });

  it.each([
    ["a second gift with the same id", ["a"], "a", null, "components.stickerGameplayGiftDialog.duplicateGameplayGift"],
    ["a tenth gift", Array.from({ length: 9 }, (_, i) => `g${i}`), "z", null, "components.stickerGameplayGiftDialog.limitReached"],
    ["an edit that keeps its id", ["a"], "a", "a", null],
  ])("refuses %s", (_, ids, giftId, previous, problem) => {
    expect(gameplayGiftProblem(load({ gameplayGifts: ids.map((id) => gift(id)) }), { giftId }, previous)).toBe(problem);
  });

  it("takes only the live parts into the record saved during a round", () => {
    const stored = { countdownDuration: 60, gameplayGifts: [gift("g", { gridIndex: 0 })], pages: [{ page: "A", slots: [slot(0, "a")] }] };
    const page = { ...load(stored), countdownDuration: 90, scoreDisplay: "round_score" as const };
    page.pages = [{ page: "A", slots: [{ ...page.pages[0].slots[0], slotIndex: 3, label: "Ann" }, { slotIndex: 4, sourceType: "anchor_exclusive", anchorId: "new", label: "" }] }];
    page.gameplayGifts = [{ ...page.gameplayGifts[0], gridIndex: 8 }];
    const saved = stickerReducedConfig(stored, page, texts);
    expect([saved.countdownDuration, saved.scoreDisplay, saved.gameplayGifts[0].gridIndex]).toEqual([60, "round_score", 8]);
    expect(saved.pages[0].slots).toEqual([{ slotIndex: 3, sourceType: "anchor_exclusive", anchorId: "a", label: "Ann" }]);
  });

  it("sends each slot's gift once as the target gifts", () => {
    const c = load({
      gameplayGifts: [gift("g", { displayName: "Jump", giftIcon: "g.png" })],
      pages: [{ page: "A", slots: [slot(0, "a"), slot(1, "a"), slot(2, "b"), { slotIndex: 3, sourceType: "gameplay", gameplayGiftId: "g" }] }],
    });
    const anchors = [{ id: "a", name: "Ann", exclusiveGiftId: "x", exclusiveGiftIconUrl: "x.png" }, { id: "b", name: "Bo", exclusiveGiftId: null }];
    expect(stickerTargetGifts(c, anchors)).toEqual([{ giftId: "x", giftName: "Ann", giftIcon: "x.png" }, { giftId: "g", giftName: "Jump", giftIcon: "g.png" }]);
  });
});
