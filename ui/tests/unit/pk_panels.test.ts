import { describe, expect, it } from "vitest";
import {
  applySwaps,
  defenderShare,
  dropOnRoster,
  dropOnSlot,
  manualActiveOnRestore,
  multiPkCountdownPicture,
  multiPkRotation,
  normalizeDelayRules,
  normalizeRoster,
  pkAdjustmentTotals,
  pkCountdownText,
  pkModeSettings,
  pkSideStats,
  pkRotation,
  pkRoundResult,
  positionGiftIds,
  positionTargetGifts,
  reviveRowOfRound,
  reviveTarget,
  stageShares,
  streakInput,
  winnerCountOf,
  withDelayRule,
  type PkRoster,
} from "../../src/pages/operations/pk/pk_roster";
import { pkWinnerOf } from "../../src/domain/round_records/round_winners";
import { roundSums, sameSums } from "../../src/pages/operations/shared/round_adjustment_push";
import { roundContextOf, roundRecordOf } from "../../src/domain/round_records/round_bodies";

const ids = ["a", "b", "c", "d"];
const roster = (defenderId: string | null, attackerId: string | null, waitingOrderIds: string[]): PkRoster => ({ defenderId, attackerId, waitingOrderIds });

describe("the PK roster", () => {
  it.each([
    ["unknown sides become the first anchors", roster("x", "y", []), roster("a", "b", ["c", "d"])],
    ["an attacker equal to the defender is replaced", roster("c", "c", ["d"]), roster("c", "a", ["d", "b"])],
    ["none stays none; the waiting list keeps its known order", roster(null, "b", ["d", "zz", "d", "b"]), roster(null, "b", ["d", "a", "c"])],
  ])("%s", (_, given, wanted) => {
    expect(normalizeRoster(given, ids)).toEqual(wanted);
  });

  const start = roster("a", "b", ["c", "d"]);
  it.each([
    ["a waiting anchor onto the defender: the old defender takes its place", { anchorId: "d", source: "waiting" as const }, { zone: "defender" as const },
      roster("d", "b", ["c", "a"]), true],
    ["the defender onto the attacker: the two swap", { anchorId: "a", source: "defender" as const }, { zone: "attacker" as const }, roster("b", "a", ["c", "d"]), true],
    ["the attacker onto a waiting anchor: the side empties", { anchorId: "b", source: "attacker" as const }, { zone: "waiting-item" as const, anchorId: "d" },
      roster("a", null, ["c", "b", "d"]), true],
    ["a waiting anchor to the end of the list", { anchorId: "c", source: "waiting" as const }, { zone: "waiting-list" as const }, roster("a", "b", ["d", "c"]), false],
  ])("%s", (_, drag, target, wanted, sidesChanged) => {
    expect(dropOnRoster(start, drag, target)).toEqual({ roster: wanted, sidesChanged });
  });

  it("ignores drops that change nothing", () => {
    expect(dropOnRoster(start, { anchorId: "a", source: "defender" }, { zone: "defender" })).toBeNull();
    expect(dropOnRoster(roster("a", "b", ["c"]), { anchorId: "c", source: "waiting" }, { zone: "waiting-list" })).toBeNull();
  });

  it("sends the sides and the whole order, the override only when asked", () => {
    expect(pkModeSettings(roster("a", null, ["c", "a", "d"]), true)).toEqual({
      pk: { defenderIds: ["a"], attackerIds: [], anchorOrderIds: ["a", "c", "d"], manualRosterOverrideRequested: true },
    });
  });
});

describe("the PK figures and forms", () => {
  it.each([
    [0, 0, 50],
    [30, 30, 50],
    [90, 10, 85],
    [1, 99, 15],
    [60, 40, 60],
  ])("defender %i against %i fills %i %% of the bar", (d, a, share) => {
    expect(defenderShare(d, a)).toBeCloseTo(share);
  });

  it("keeps at most four digits of a typed win streak", () => {
    expect(streakInput("12345")).toBe("1234");
    expect(streakInput("7a-2")).toBe("72");
  });

  it("keeps delay rules whole, in order and at most three, and proposes the next one", () => {
    expect(normalizeDelayRules([{ triggerPercent: 95, delaySeconds: 10 }, { triggerPercent: 80.7, delaySeconds: 5.9 }, { triggerPercent: 0, delaySeconds: 9 }])).toEqual([
      { triggerPercent: 80, delaySeconds: 5 },
      { triggerPercent: 95, delaySeconds: 10 },
    ]);
    expect(withDelayRule([{ triggerPercent: 20, delaySeconds: 5 }, { triggerPercent: 80, delaySeconds: 12 }])).toContainEqual({ triggerPercent: 99, delaySeconds: 12 });
    expect(withDelayRule([])).toEqual([{ triggerPercent: 30, delaySeconds: 30 }]);
    const three = [10, 20, 30].map((p) => ({ triggerPercent: p, delaySeconds: 1 }));
    expect(withDelayRule(three)).toHaveLength(3);
  });

  it.each([
    [0, 3, 3],
    [45, 2, 90],
    [7, 2.5, 17],
  ])("a revive target from attacker score %i with X%s is %i", (score, m, target) => {
    expect(reviveTarget(score, m)).toBe(target);
  });
});

describe("the vendor's revive rounds", () => {
  it.each([
    ["an ended round that reached its target", { status: "ENDED", isTargetReached: true }, "success"],
    ["an ended round short of it", { status: "ENDED", isTargetReached: false }, "failed"],
    ["a round still on", { status: "RUNNING" }, "running"],
  ])("reads %s", (_, fields, result) => {
    expect(reviveRowOfRound({ id: 7, ...fields }, "Defender", 5).result).toBe(result);
  });

  it("takes its figures from the detail, else the round, and its times from the round", () => {
    const row = reviveRowOfRound({ id: "r", detailJson: JSON.stringify({ anchorName: "Ann", targetScore: 60 }), score: 12, startTime: 100, createdAt: 50 }, "Defender", 999);
    expect(row).toEqual({ key: "r", anchorName: "Ann", targetScore: 60, score: 12, result: "running", startedAt: 100, endedAt: 50 });
    expect(reviveRowOfRound({ detailJson: "{oops" }, "Defender", 999)).toMatchObject({ anchorName: "Defender", startedAt: 999, endedAt: 999 });
  });
});

describe("the PK result by scores", () => {
  it.each([
    [60, 30, undefined, "defender"],
    [10, 30, "defender", "attacker"],
    [30, 30, undefined, "defender"],
    [30, 30, "attacker", "attacker"],
    [30, 30, "draw", "draw"],
  ])("defender %i against %i with the advantage %s goes to %s", (d, a, advantage, wanted) => {
    expect(pkWinnerOf(d, a, advantage)).toBe(wanted);
  });
});

describe("the next round's sides by the vendor's result", () => {
  const ended = (detail: object, round: object = {}) => ({ status: "ENDED", anchorId: "a", attackerAnchorId: "b", detailJson: JSON.stringify(detail), ...round });
  it.each([
    ["the named side", ended({ winner: "attacker", defenderScore: 90, attackerScore: 10 }), "attacker"],
    ["the winner anchor when it is a side", ended({ winnerAnchorId: "a", defenderScore: 1, attackerScore: 5 }), "defender"],
    ["the detail's scores, else the gift scores", ended({ defenderGiftScore: 3, attackerScore: 3 }), "draw"],
    ["the round's own scores", ended({}, { defenderScore: 0, attackerScore: 7 }), "attacker"],
    ["nothing for a round without scores", ended({ winnerAnchorId: "zz" }), null],
    ["nothing for a round not ended", { status: "RUNNING", detailJson: JSON.stringify({ defenderScore: 5, attackerScore: 1 }) }, null],
    ["nothing for an unreadable detail", { status: "ENDED", detailJson: "{oops" }, null],
  ])("%s", (_, round, wanted) => {
    expect(pkRoundResult(round)?.winner ?? null).toBe(wanted);
  });

  const start = roster("a", "b", ["c", "d"]);
  it.each([
    ["the defender won: the first waiting attacks", "defender", "defender", "individual", roster("a", "c", ["d", "b"])],
    ["the attacker won: it defends", "attacker", "defender", "split", roster("b", "c", ["d", "a"])],
    ["a draw with the attacker's advantage", "draw", "attacker", "individual", roster("b", "c", ["d", "a"])],
    ["a draw that stays a draw keeps the sides", "draw", "draw", "individual", start],
    ["scoring for the defender: only its seat changes hands", "attacker", "defender", "defender", roster("c", "b", ["d", "a"])],
    ["scoring for the defender, defender won: nothing changes", "defender", "defender", "defender", start],
  ] as const)("%s", (_, winner, advantage, method, wanted) => {
    expect(pkRotation(start, winner, advantage, method, ids)).toEqual(wanted);
  });

  it("with nobody waiting the two sides trade places or stay", () => {
    const two = roster("a", "b", []);
    expect(pkRotation(two, "attacker", "defender", "individual", ["a", "b"])).toEqual(roster("b", "a", []));
    expect(pkRotation(two, "defender", "defender", "individual", ["a", "b"])).toEqual(two);
  });

  it("counts a restored roster as set by hand only when its sides differ from the runtime's", () => {
    const pk = { defenderIds: ["a"], attackerIds: ["b"] };
    expect(manualActiveOnRestore(true, roster("a", "c", []), pk)).toBe(true);
    expect(manualActiveOnRestore(true, roster("a", "b", ["c"]), pk)).toBe(false);
    expect(manualActiveOnRestore(false, roster("c", "d", []), pk)).toBe(false);
  });
});

describe("the multi-PK positions", () => {
  it("swaps slots with each other and lets a waiting anchor take a slot", () => {
    expect(dropOnSlot(["a", "b", "c"], "c", 0)).toEqual(["c", "b", "a"]);
    expect(dropOnSlot(["a", "b", "c"], "d", 1)).toEqual(["a", "d", "c"]);
    expect(dropOnSlot(["a", "b"], "b", 1)).toBeNull();
  });

  it("replaces the lowest losers, the later position first on a tie, by the waiting anchors in order", () => {
    const scores = [["p1", 50], ["p2", 0], ["p3", 30], ["p4", 0]].map(([anchorId, score]) => ({ anchorId: String(anchorId), score: Number(score) }));
    const swaps = multiPkRotation(scores, ["w1", "w2"], 2);
    expect(swaps).toEqual([{ outgoing: "p4", incoming: "w1" }, { outgoing: "p2", incoming: "w2" }]);
    expect(applySwaps(["p1", "p2", "p3", "p4"], ["w1", "w2", "w3"], swaps)).toEqual({ active: ["p1", "w2", "p3", "w1"], waiting: ["w3", "p4", "p2"] });
  });

  it("rotates nobody when nobody scored, and at most as many as are waiting", () => {
    expect(multiPkRotation([{ anchorId: "a", score: 0 }, { anchorId: "b", score: 0 }], ["w"], 1)).toEqual([]);
    expect(multiPkRotation([{ anchorId: "a", score: 9 }, { anchorId: "b", score: 3 }, { anchorId: "c", score: 1 }], ["w"], 1)).toEqual([{ outgoing: "c", incoming: "w" }]);
  });

  it.each([
    [2, 1, 5, 2],
    [0, 9, 5, 4],
    [undefined, 0, 3, 1],
  ])("winner count of record %s and setting %s with %i players is %i", (own, configured, players, wanted) => {
    expect(winnerCountOf(own, configured, players)).toBe(wanted);
  });
});

describe("the multi-PK positions' target gifts", () => {
  const ann = { id: "a", name: "Ann", exclusiveGiftId: "g9", exclusiveGiftName: "Crown", exclusiveGiftIconUrl: "https://cdn/crown.png" };
  const bo = { id: "b", name: "", exclusiveGiftId: "g8", exclusiveGiftName: "Cap", exclusiveGiftIconUrl: null };
  const texts = { anchorExclusive: (name: string) => `${name}'s own`, exclusive: "Own gift" };
  const named = (exclusiveLimit: boolean, anchor: typeof ann | null, live: unknown[] | null, configured: unknown) =>
    positionTargetGifts({
      ids: positionGiftIds(exclusiveLimit, anchor?.exclusiveGiftId, live, configured), exclusiveLimit, anchor,
      positionGifts: [{ giftId: "g1", giftName: "Rose", giftIcon: "https://cdn/rose.png" }],
      presetGifts: [{ giftId: "g2", giftName: "Lion" }, { id: 3, name: "Star" }], anchors: [ann, bo], texts,
    }).map((g) => [g.giftId, g.name, g.icon]);

  it.each([
    ["the slot anchor's exclusive gift, named after the anchor", true, ann, ["g1"], [], [["g9", "Ann's own", "https://cdn/crown.png"]]],
    ["an anchor without a name: the gift's own name", true, { ...bo, name: "" }, null, [], [["g8", "Cap", null]]],
    ["no anchor in the slot: no gift", true, null, ["g1"], ["g2"], []],
    ["the runtime's ids named from the position, the preset and the anchors' gifts", false, ann, ["g1", "g2", "g8", "g1", "g7"], ["g3"],
      [["g1", "Rose", "https://cdn/rose.png"], ["g2", "Lion", null], ["g8", "Cap", null], ["g7", "g7", null]]],
    ["the configured ids when the runtime names none", false, ann, [], [3, "g2"], [["3", "Star", null], ["g2", "Lion", null]]],
  ] as const)("%s", (_name, limit, anchor, live, configured, wanted) => {
    expect(named(limit, anchor as typeof ann | null, live as unknown[] | null, configured)).toEqual(wanted);
  });
});

describe("the PK games' round adjustments", () => {
  it("sums one round per anchor and compares without zeros", () => {
    const sums = roundSums(["a", "b", "c"], 2, { "a:2": 7, "a:1": 3, "b:2": 0, "c:2": -2 });
    expect(sums).toEqual({ a: 7, c: -2 });
    expect(sameSums(sums, { a: 7, c: -2, b: 0 })).toBe(true);
    expect(sameSums(sums, { a: 7 })).toBe(false);
  });
});

describe("the PK games' round bodies", () => {
  const anchors = [
    { id: "a", name: "Ann" },
    { id: "b", name: "Bo" },
  ];
  const pkRecord = { id: "r1", roundNumber: 2, defenderAnchorId: "a", defenderAnchorName: "Ann", attackerAnchorId: "b", attackerAnchorName: "Bo",
    defenderScore: 10, attackerScore: 40, winner: "attacker", scoringMethod: "split", defenderWinStreakAtStart: 3 };
  const pkSnapshot = (roundStatus: string, records: unknown[]) =>
    ({ mode: "pk", roundStatus, currentRound: 2, anchors, pk: { defenderIds: ["a"], attackerIds: ["b"], defenderScore: 1, attackerScore: 2, defenderWinStreak: 5,
      defenderTargetGifts: [], attackerTargetGifts: [], roundRecords: records } }) as never;

  it("starts a PK round with both sides", () => {
    expect(roundContextOf("pk", pkSnapshot("idle", []))).toEqual({ anchorId: "a", anchorName: "Ann", gameMode: "pk", attackerAnchorId: "b", attackerAnchorName: "Bo" });
    expect(roundContextOf("multi_pk", pkSnapshot("idle", []))).toBeUndefined();
  });

  it("ends a PK round with its settled record, else with the live scores", () => {
    const ended = roundRecordOf("pk", pkSnapshot("ended", [pkRecord]));
    expect(ended).toMatchObject({ anchorId: "a", attackerAnchorId: "b", defenderScore: 10, attackerScore: 40, gameMode: "pk" });
    expect(JSON.parse(String(ended.detailJson))).toMatchObject({ winnerAnchorId: "b", scoringMethod: "split", defenderWinStreakAtStart: 3, defenderGiftScore: 10 });
    const live = JSON.parse(String(roundRecordOf("pk", pkSnapshot("running", [pkRecord])).detailJson));
    expect(live).toMatchObject({ defenderGiftScore: 1, attackerGiftScore: 2, winnerAnchorId: "b", defenderWinStreakAtStart: 5 });
    expect(live.scoringMethod).toBeUndefined();
  });

  it("ends a multi-PK round with its participants, winners and winner count", () => {
    const snapshot = { mode: "multi_pk", roundStatus: "ended", currentRound: 1, anchors, multiPk: { positions: [], roundRecords: [
      { id: "m1", roundNumber: 1, winnerAnchorIds: ["b"], winnerCount: 0, positions: [
        { position: 1, anchorId: "a", label: "P1", score: 5 }, { position: 2, anchorId: null, label: "P2", score: 0 }, { position: 3, anchorId: "b", label: "P3", score: 9 }] }] } } as never;
    const body = roundRecordOf("multi_pk", snapshot, { winnerCount: 2 });
    expect(JSON.parse(String(body.detailJson))).toEqual({
      participants: [{ anchorId: "a", anchorName: "Ann", giftScore: 5 }, { anchorId: "b", anchorName: "Bo", giftScore: 9 }],
      winnerAnchorIds: ["b"],
      winnerCount: 2,
    });
    // Ended by the host, before the runtime settled it: the scores name the winners.
    const live = { mode: "multi_pk", roundStatus: "running", currentRound: 1, anchors, multiPk: { roundRecords: [], positions: [
      { position: 1, anchorId: "a", label: "P1", roundScore: 0 }, { position: 2, anchorId: "b", label: "P2", roundScore: 4 }] } } as never;
    expect(JSON.parse(String(roundRecordOf("multi_pk", live, { winnerCount: 2 }).detailJson))).toMatchObject({ winnerAnchorIds: ["b"], winnerCount: 2 });
  });
});

describe("the anchors' correction totals", () => {
  const split = { roundNumber: 1, defenderId: "a", attackerId: "b", scoringMethod: "split" };
  const adjust = (anchorId: string, roundNumber: number | null, amount: number) => ({ anchorId, roundNumber, amount });
  it.each([
    ["7 on the defender of a split round: 4 and 3", [split], [adjust("a", 1, 7)], { a: 4, b: 3 }],
    ["a negative pool truncates toward zero", [split], [adjust("a", 1, -7)], { a: -4, b: -3 }],
    ["both sides pooled", [split], [adjust("a", 1, 2), adjust("b", 1, 4)], { a: 3, b: 3 }],
    ["a defender-scored round gives the defender all", [{ ...split, scoringMethod: "defender" }], [adjust("b", 1, 5)], { a: 5, b: 0 }],
    ["an individual round keeps them as they are", [{ ...split, scoringMethod: "individual" }], [adjust("a", 1, 7)], { a: 7 }],
    ["a round without both sides keeps them", [{ ...split, attackerId: null }], [adjust("a", 1, 7)], { a: 7 }],
    ["another anchor's, one without a round and one of an unknown round count as they are", [split],
      [adjust("c", 1, 6), adjust("a", null, 10), adjust("a", 2, 1)], { c: 6, a: 11 }],
  ])("%s", (_, rounds, list, wanted) => {
    expect(pkAdjustmentTotals(list, rounds)).toEqual(wanted);
  });
});

describe("the anchors' side statistics", () => {
  const record = (defenderAnchorId: string | null, attackerAnchorId: string | null, defenderScore: number, attackerScore: number, winner: string) =>
    ({ defenderAnchorId, attackerAnchorId, defenderScore, attackerScore, winner });
  it("counts each side's rounds and points, the wins and the rounds, the running round included", () => {
    const records = [record("a", "b", 60, 30, "defender"), record("a", "c", 30, 30, "attacker"), record("c", null, 5, 0, "defender")];
    const stats = pkSideStats(records, { defenderId: "c", attackerId: "a", defenderScore: 12, attackerScore: 40 });
    expect(stats.a).toEqual({ defenderRounds: 2, defenderTotal: 90, attackerRounds: 1, attackerTotal: 40, wins: 1, rounds: 3 });
    expect(stats.b).toEqual({ defenderRounds: 0, defenderTotal: 0, attackerRounds: 1, attackerTotal: 30, wins: 0, rounds: 1 });
    // A draw the attacker took, a round without an attacker, and the live one (no winner yet).
    expect(stats.c).toEqual({ defenderRounds: 2, defenderTotal: 17, attackerRounds: 1, attackerTotal: 30, wins: 2, rounds: 3 });
    expect(pkSideStats(records, null).c.rounds).toBe(2);
  });
});

describe("the multi-PK stage bar", () => {
  const rounded = (list: number[]) => list.map((x) => Math.round(x * 1000) / 1000);
  it.each([
    ["by points, each at least 0.14", [50, 0, 30, 20, 0], [0.29, 0.14, 0.23, 0.2, 0.14]],
    ["equal when nobody scored", [0, 0, 0], [0.333, 0.333, 0.333]],
    ["negative points count as none", [-5, 10], [0.14, 0.86]],
    ["equal when the least shares alone overfill it", [9, 1, 0, 0, 0, 0, 0, 0], Array(8).fill(0.125)],
    ["nothing without positions", [], []],
  ])("%s", (_, scores, wanted) => {
    const shares = stageShares(scores);
    expect(rounded(shares)).toEqual(wanted);
    if (shares.length) expect(shares.reduce((a, b) => a + b, 0)).toBeCloseTo(1);
  });
});

describe("the PK panels' countdown", () => {
  const texts = { standby: "Standby", complete: "Done" };
  const at = (o: Partial<Parameters<typeof pkCountdownText>[0]>) => pkCountdownText({ prepared: false, over: false, shown: true, left: 75, ...o }, texts);
  it.each([
    ["mm:ss above ten seconds", {}, "01:15"],
    ["the bare number from ten seconds", { left: 10 }, "10"],
    ["a part second counts as one", { left: 0.2 }, "1"],
    ["never below zero", { left: -3 }, "0"],
    ["nothing while it is off or the round settles", { shown: false }, ""],
    ["the complete text once the round is over", { over: true, shown: false }, "Done"],
    ["the standby text once prepared, before all else", { prepared: true, over: true }, "Standby"],
  ])("%s", (_, o, wanted) => {
    expect(at(o)).toBe(wanted);
  });
});

describe("the multi-PK countdown's pictures", () => {
  const at = (o: Partial<Parameters<typeof multiPkCountdownPicture>[0]>) =>
    multiPkCountdownPicture({ prepared: false, over: false, shown: true, live: true, phase: "main", left: 7, ...o });
  it.each([
    ["the digit of the last ten seconds", {}, /countdown\/widget_freedom_time_style1_running_7\.png$/],
    ["ten itself", { left: 10 }, /running_10\.png$/],
    ["none above ten seconds (the text shows)", { left: 11 }, null],
    ["the clock in its phase", { phase: "clock", left: 40 }, /countdown\/icon_clock\.png$/],
    ["the zero in its phase", { phase: "zero", left: 40 }, /running_0\.png$/],
    ["none before the round is on", { live: false }, null],
    ["none while prepared", { prepared: true }, null],
    ["none once over", { over: true, phase: "zero" }, null],
    ["none with the countdown off", { shown: false, phase: "clock" }, null],
  ])("%s", (_, o, wanted) => {
    const picture = at(o);
    if (wanted === null) expect(picture).toBeNull();
    else expect(picture).toMatch(wanted);
  });
});
