// The multi-PK panel's settled rounds rebuilt from the vendor's round
// records and gift records, the header's totals, and how far a gift move
// reaches.
import { describe, expect, it } from "vitest";
import { headerTotals, mergedRecords, rebuiltMultiPkRecords, rebuiltScores, winsOf, type MultiPkRecord } from "../../src/pages/operations/multi_pk/multi_pk_records";
import { movedGifts, moveScopes } from "../../src/pages/operations/shared/gift_move";

const texts = { unknownUser: "Unknown", giftFallback: "Gift" };
const positionLabel = (p: number) => `P${p}`;
const round = (id: string, roundNumber: number, detail: unknown, more: Record<string, unknown> = {}) => ({
  id, roundNumber, status: "ENDED", startTime: 1000 * roundNumber, endTime: 1000 * roundNumber + 500,
  detailJson: typeof detail === "string" ? detail : JSON.stringify(detail), ...more,
});
const participants = (...list: [string, number][]) => ({ participants: list.map(([anchorId, giftScore]) => ({ anchorId, anchorName: anchorId.toUpperCase(), giftScore })) });
const rebuild = (serverRounds: unknown[], o: Partial<Parameters<typeof rebuiltMultiPkRecords>[0]> = {}) =>
  rebuiltMultiPkRecords({ serverRounds, known: [], currentRound: 5, liveRound: null, gifts: {}, texts, positionLabel, ...o });
const record = (id: string, userId: string, totalCost: number, anchor: Record<string, unknown> = {}) =>
  ({ id, msgId: `m-${id}`, userId, userName: `viewer ${userId}`, giftId: "5655", giftName: "Rose", totalCost, quantity: 1, ...anchor });

describe("multi-PK rounds rebuilt from the vendor", () => {
  it("takes the ended rounds the runtime lacks, up to the current round, newest first", () => {
    const rounds = [
      round("r1", 1, participants(["a", 10])),
      round("r2", 2, participants(["a", 5])),
      round("r3", 3, participants(["a", 7]), { status: "RUNNING" }),
      round("r4", 4, participants(["a", 1])),
      round("r9", 9, participants(["a", 1])),
      round("x", 2, participants(["a", 1]), { roundType: "REVIVE" }),
    ];
    const out = rebuild(rounds, { known: [{ roundNumber: 2 }], liveRound: 4 });
    // Round 2 the runtime holds, 3 is not ended, 4 still plays in the runtime, 9 is after the current round.
    expect(out.map((r) => [r.roundNumber, r.vendorRoundId])).toEqual([[1, "r1"]]);
    expect(mergedRecords([{ ...out[0], roundNumber: 2, id: "own" }], out).map((r) => r.id)).toEqual(["own", "vendor:r1"]);
  });

  it.each([
    ["participants", participants(["a", 30], ["b", 0], ["c", -4]), [["a", 30], ["b", 0], ["c", 0]]],
    ["positions sorted by position", { positions: [{ position: 2, anchorId: "b", label: "B", score: 4 }, { position: 1, anchorId: "a", anchorName: "A", giftScore: 9 }] }, [["a", 9], ["b", 4]]],
    ["no positions at all", {}, []],
    ["a detail that is no JSON", "{oops", []],
  ])("reads its positions from %s (scores never below 0)", (_, detail, wanted) => {
    const [r] = rebuild([round("r1", 1, detail)]);
    expect(r.positions.map((p) => [p.anchorId, p.score])).toEqual(wanted);
    expect(r.positions.map((p) => p.position)).toEqual(wanted.map((_, i) => i + 1));
    expect(r.giftsLoaded).toBe(false);
  });

  it("reads winners and the winner count, colours positions in turn", () => {
    const [r] = rebuild([round("r1", 1, { ...participants(["a", 3], ["b", 2], ["c", 1], ["d", 0], ["e", 0], ["f", 0]), winnerAnchorIds: ["a", "", 7], winnerCount: 2 })]);
    expect(r.winnerAnchorIds).toEqual(["a", "7"]);
    expect(r.winnerCount).toBe(2);
    expect(r.positions.map((p) => p.color)).toEqual(["pink", "cyan", "amber", "emerald", "violet", "pink"]);
    expect(rebuild([round("r1", 1, { winnerCount: 0 })])[0].winnerCount).toBe(1);
  });

  it("with its gifts loaded, scores each position by its records and adds the anchors they name", () => {
    const gifts = {
      r1: [
        record("g1", "u1", 20, { assignedAnchorId: "a", bindType: "MANUAL" }),
        record("g2", "u1", 5, { anchorId: "a" }),
        record("g3", "u2", 8, { anchorId: "z", anchorName: "Zed" }),
        record("g4", "u3", 4),
      ],
    };
    const [r] = rebuild([round("r1", 1, participants(["a", 99], ["b", 40]))], { gifts });
    expect(r.giftsLoaded).toBe(true);
    expect(r.positions.map((p) => [p.anchorId, p.score, p.giftDetails.length])).toEqual([["a", 25, 2], ["b", 0, 0], ["z", 8, 1]]);
    expect(r.unassignedGiftDetails.map((g) => [g.messageId, g.bindType, g.anchorId])).toEqual([["m-g4", "unassigned", null]]);
    const booked = r.positions[0].giftDetails[0];
    expect(booked).toMatchObject({ messageId: "m-g1", position: 1, anchorId: "a", bindType: "bound", totalPrice: 20, userId: "u1" });
    expect(r.contributions.map((c) => [c.userId, c.score, c.rank])).toEqual([["u1", 25, 1], ["u2", 8, 2], ["u3", 4, 3]]);
    expect(rebuiltScores([r])).toEqual({ a: 25, b: 0, z: 8 });
  });
});

const rec = (roundNumber: number, winners: string[], scores: number[], unassigned: number[] = [], winnerAnchorId: string | null = null): MultiPkRecord => ({
  id: `r${roundNumber}`, roundNumber, startedAt: 0, endedAt: 0, participantCount: scores.length, winnerAnchorId, winnerAnchorIds: winners, winnerCount: 1,
  positions: scores.map((score, i) => ({ position: i + 1, anchorId: `a${i + 1}`, label: "", color: "", score, giftDetails: [] })),
  unassignedGiftDetails: unassigned.map((totalPrice) => ({ totalPrice }) as MultiPkRecord["unassignedGiftDetails"][number]),
  contributions: [],
});

describe("the multi-PK header and wins", () => {
  it("counts positive position points of every record and the live round, the unassigned points and the viewers", () => {
    const records = [rec(2, ["a1"], [30, -5, 0], [7]), rec(1, ["a2"], [10, 20], [])];
    expect(headerTotals({ records, live: null, users: 4 })).toEqual({ assigned: 60, unassigned: 7, users: 4 });
    expect(headerTotals({ records, live: { roundScores: [12, -3], unassigned: [{ totalPrice: 2 }] }, users: 5 })).toEqual({ assigned: 72, unassigned: 9, users: 5 });
  });
  it("counts wins from the winner lists, else the winner, at least the runtime's", () => {
    const records = [rec(3, [], [1], [], "a1"), rec(2, ["a1", "a2"], [1, 1]), rec(1, ["a2"], [1])];
    expect([winsOf(records, "a1"), winsOf(records, "a2"), winsOf(records, "a3", 2)]).toEqual([2, 2, 2]);
  });
});

describe("how far a gift move reaches", () => {
  const g = (messageId: string, userId: string, more: Record<string, unknown> = {}) => ({ messageId, userId, ...more });
  it.each([
    ["an assigned gift moves alone", { assigned: true }, { currentRound: true, bindingOn: true }, ["single"]],
    ["an unassigned gift of a settled round", {}, { currentRound: false, bindingOn: true }, ["user_all_current_session", "single"]],
    ["an unassigned gift of the current round, binding off", {}, { currentRound: true, bindingOn: false }, ["user_all_current_session", "single"]],
    ["an unassigned gift of the current round, binding on", {}, { currentRound: true, bindingOn: true }, ["user_all_current_session", "single", "user_follow"]],
  ])("%s", (_, more, o, wanted) => {
    expect(moveScopes(g("m1", "u1", more), o)).toEqual(wanted);
  });
  it("takes the viewer's other unassigned, settled gifts for all of the viewer's gifts", () => {
    const chosen = g("m1", "u1");
    const unassigned = [chosen, g("m2", "u1"), g("m3", "u2"), g("m4", "u1", { pending: true }), g("m5", "u1", { isCombo: true, groupId: "7", giftId: "5" })];
    expect(movedGifts(chosen, false, "user_all_current_session", unassigned).map((x) => x.messageId)).toEqual(["m1", "m2", "m5"]);
    expect(movedGifts(chosen, false, "single", unassigned).map((x) => x.messageId)).toEqual(["m1"]);
    expect(movedGifts(chosen, true, "user_all_current_session", unassigned).map((x) => x.messageId)).toEqual(["m1"]);
  });
});
