// The multi-PK panel's gift views: the round selector's keys, the cards of
// a round and of the gifts outside the rounds, where a gift may move, and
// the one-at-a-time load; the skin picker's demo.
import { describe, expect, it } from "vitest";
import {
  CURRENT_ROUND,
  OUT_OF_ROUND,
  moveTargets,
  outOfRoundCards,
  positionCards,
  restoredRoundKey,
  roundSelectorKeys,
  SerialLoad,
} from "../../src/pages/operations/multi_pk/multi_pk_gifts";
import { giftMatches } from "../../src/pages/operations/shared/gift_details";
import { giftDetailKey } from "../../src/pages/operations/shared/gift_move";
import { SkinDemo } from "../../src/pages/pk_mode/skin_demo";

const records = [{ roundNumber: 2 }, { roundNumber: 1 }];

describe("the multi-PK round selector", () => {
  it("offers the current round, each record, then the gifts outside the rounds", () => {
    expect(roundSelectorKeys(records)).toEqual([CURRENT_ROUND, "round-2", "round-1", OUT_OF_ROUND]);
  });
  it.each([
    ["a listed round stays", "round-1", "round-1"],
    ["outside the rounds opens on the current round", OUT_OF_ROUND, CURRENT_ROUND],
    ["a round no longer listed", "round-7", CURRENT_ROUND],
    ["not a text", 3, CURRENT_ROUND],
  ])("restores %s", (_, kept, wanted) => {
    expect(restoredRoundKey(kept, records)).toBe(wanted);
  });
});

const gift = (messageId: string, totalPrice: number, more: Record<string, unknown> = {}) => ({ messageId, totalPrice, userName: `u-${messageId}`, giftName: "Rose", ...more });

describe("the multi-PK gift cards", () => {
  it("gives a card per position with its score, then the unassigned gifts when there are any", () => {
    const cards = positionCards(
      [
        { position: 1, anchorId: "a", label: "P1", colour: "pink", gifts: [gift("1", 30), gift("2", 20)] },
        { position: 2, anchorId: null, label: "P2", colour: "cyan", gifts: [] },
      ],
      [gift("3", 5)],
      "Unassigned",
    );
    expect(cards.map((c) => [c.key, c.anchorId, c.score, c.gifts.length])).toEqual([
      ["position:1", "a", 50, 2],
      ["position:2", null, 0, 0],
      ["unassigned", null, 5, 1],
    ]);
    expect(positionCards([], [], "Unassigned")).toEqual([]);
  });

  it("puts the gifts outside the rounds under each active anchor, then the anchors the records name, then the loose ones", () => {
    const out = outOfRoundCards(
      ["a", "b"],
      [gift("1", 10, { assignedAnchorId: "c" }), gift("2", 20, { assignedAnchorId: "a" }), gift("3", 7), gift("4", 1, { assignedAnchorId: 9 }), gift("5", 2, { assignedAnchorId: "" })],
      (id) => ({ a: "Ann", b: "Bo", c: "Cy" })[id] ?? "",
      "Unassigned",
    );
    expect(out.map((c) => [c.label, c.anchorId, c.score, c.gifts.map((g) => g.messageId)])).toEqual([
      ["Ann", "a", 20, ["2"]],
      ["Bo", "b", 0, []],
      ["Cy", "c", 10, ["1"]],
      ["9", "9", 1, ["4"]],
      ["Unassigned", null, 9, ["3", "5"]],
    ]);
  });

  it.each([
    ["any other shown position while the round is on", ["a", "b", null, "c"], "b", null, ["a", "c"]],
    ["an unassigned gift may go to any position", ["a", "b"], null, null, ["a", "b"]],
    ["after the round ended only its record's anchors", ["a", "b", "d"], "a", ["a", "b", null], ["b"]],
  ])("moves %s", (_, shown, own, ended, wanted) => {
    expect(moveTargets(shown, own, ended)).toEqual(wanted);
  });

  it.each([
    ["", true],
    ["  ", true],
    ["U-7", true],
    ["rose", true],
    ["lily", false],
  ])("search %j keeps a gift: %s", (keyword, kept) => {
    expect(giftMatches(gift("7", 1), keyword)).toBe(kept);
  });

  it.each([
    ["its own key", { messageId: "m", giftDetailKey: "k" }, "k"],
    ["a combo by user, gift and group", { messageId: "m", isCombo: true, groupId: "g", userId: "u", giftId: "5" }, "u:5:g"],
    ["a combo without a group by its message", { messageId: "m", isCombo: true, userId: "u", giftId: "5" }, "m"],
  ])("names a moved gift by %s", (_, g, wanted) => {
    expect(giftDetailKey(g)).toBe(wanted);
  });
});

describe("the out-of-round load", () => {
  it("runs one load at a time and once more for the requests that came meanwhile", async () => {
    const releases: (() => void)[] = [];
    let runs = 0;
    const load = new SerialLoad(() => {
      runs++;
      return new Promise<void>((r) => releases.push(r));
    });
    const first = load.request();
    void load.request();
    void load.request();
    expect(runs).toBe(1);
    releases.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(runs).toBe(2);
    releases.shift()!();
    await first;
    expect(runs).toBe(2);
    void load.request();
    expect(runs).toBe(3);
    releases.shift()!();
  });

  it("keeps loading after a failed load", async () => {
    let runs = 0;
    const load = new SerialLoad(async () => {
      runs++;
      if (runs === 1) throw new Error("down");
    });
    await load.request();
    await load.request();
    expect(runs).toBe(2);
  });
});

describe("the skin picker's demo", () => {
  it("opens with the start and both sides' scores, then gives gifts to the sides in turn", () => {
    const demo = new SkinDemo();
    expect(demo.play("gift")).toEqual([
      { type: "start" },
      { type: "add", amount: 1000, index: 0 },
      { type: "add", amount: 800, index: 1 },
      { type: "add", amount: 299, index: 0 },
    ]);
    expect(demo.play("large")).toEqual([{ type: "add", amount: 3000, index: 1 }]);
    expect(demo.play("gift")).toEqual([{ type: "add", amount: 299, index: 0 }]);
    expect(demo.scores).toEqual([1598, 3800]);
    expect(demo.lastGift).toEqual({ side: 0, large: false, n: 3 });
    expect(demo.play("overtake")).toEqual([{ type: "event", name: "overtake" }]);
    expect(demo.overtakes).toBe(1);
  });

  it("resets with an exit and opens again on the next motion", () => {
    const demo = new SkinDemo();
    demo.play("large");
    expect(demo.play("reset")).toEqual([{ type: "exit" }]);
    expect(demo.leftShare()).toBe(58);
    expect(demo.play("overtake").map((a) => a.type)).toEqual(["start", "add", "add", "event"]);
  });

  it.each([
    [[0, 0], 58],
    [[1000, 800], (1000 / 1800) * 100],
    [[100, 9900], 15],
    [[9900, 100], 85],
  ])("draws scores %j as a left share of %d %%", (scores, share) => {
    const demo = new SkinDemo();
    demo.scores = scores as [number, number];
    expect(demo.leftShare()).toBeCloseTo(share);
  });
});
