// The PK panel's gift list by round: which settled rounds it offers (the
// runtime's records and the vendor's rounds the runtime lacks), a round's
// vendor gift records by side, the record the runtime is sent with a move,
// and each side's gift score, corrections and total.
import * as v from "valibot";
import { describe, expect, it } from "vitest";
import { RuntimePkRoundRecordSchema, type RuntimeGiftDetail, type RuntimePkRoundRecord } from "../../src/bridge/runtime_snapshot";
import { adjustmentIn, hasGiftDetails, loadedPkRecord, pkRoundSides, pkSettledRounds, pkSideCards } from "../../src/pages/operations/pk/pk_round_gifts";

const texts = { unknownUser: "Unknown", giftFallback: "Gift" };
const detail = (messageId: string, userId: string, totalPrice: number): RuntimeGiftDetail => ({
  messageId, messageTimestamp: 1, userId, userName: `viewer ${userId}`, giftId: "5655", giftName: "Rose", unitPrice: totalPrice, quantity: 1,
  displayQuantity: 1, repeatCount: 0, repeatEnd: true, isCombo: false, totalPrice,
});
const own = (roundNumber: number, more: Partial<RuntimePkRoundRecord> = {}): RuntimePkRoundRecord => ({
  id: `pk-round-${roundNumber}`, roundNumber, startedAt: 10, endedAt: 20, participantCount: 1, defenderAnchorId: "a", defenderAnchorName: "Ann",
  attackerAnchorId: "b", attackerAnchorName: "Bo", defenderScore: 30, attackerScore: 10, winner: "defender",
  defenderGiftDetails: [detail("m1", "u1", 30)], attackerGiftDetails: [detail("m2", "u2", 10)], unassignedGiftDetails: [], contributions: [], ...more,
});
const vendorRound = (id: string, roundNumber: number, d: Record<string, unknown>, more: Record<string, unknown> = {}) => ({
  id, roundNumber, status: "ENDED", startTime: 1000 * roundNumber, endTime: 1000 * roundNumber + 500, detailJson: JSON.stringify(d), ...more,
});
const record = (id: string, userId: string, totalCost: number, anchor: Record<string, unknown> = {}) =>
  ({ id, msgId: `m-${id}`, userId, userName: `viewer ${userId}`, giftId: "5658", giftName: "Perfume", totalCost, quantity: 1, ...anchor });

describe("the PK panel's settled rounds", () => {
  const sides = { defenderAnchorId: "c", defenderAnchorName: "Cy", attackerAnchorId: "d", attackerAnchorName: "Di" };
  const server = [
    vendorRound("v1", 1, { ...sides, winnerAnchorId: "d" }),
    vendorRound("v2", 2, sides),
    vendorRound("v3", 3, sides, { status: "RUNNING" }),
    vendorRound("v4", 4, sides),
    vendorRound("v5", 5, sides),
    vendorRound("v9", 9, sides),
    vendorRound("x2", 2, sides, { roundType: "REVIVE" }),
  ];

  it("lists the runtime's records and the vendor's ended rounds the runtime lacks, newest first", () => {
    const out = pkSettledRounds({ own: [own(2)], serverRounds: server, currentRound: 5, liveRound: 5 });
    // 2 is the runtime's (with the vendor's id, not the revive's); 3 is not
    // ended; 5 still plays in the runtime; 9 comes after the current round.
    expect(out.map((r) => [r.key, r.vendorRoundId, r.record?.id ?? null])).toEqual([
      ["round-4", "v4", null],
      ["round-2", "v2", "pk-round-2"],
      ["round-1", "v1", null],
    ]);
    expect(out[1]).toMatchObject({ defenderId: "a", defenderName: "Ann", attackerId: "b", winner: "defender" });
    // A vendor round takes its sides, names and winner from its record.
    expect(out[2]).toMatchObject({ defenderId: "c", defenderName: "Cy", attackerId: "d", attackerName: "Di", winner: "attacker", startedAt: 1000, endedAt: 1500 });
    // Before the vendor's rounds are read, the runtime's have no vendor id.
    expect(pkSettledRounds({ own: [own(2)], serverRounds: [], currentRound: 5, liveRound: null }).map((r) => [r.key, r.vendorRoundId])).toEqual([["round-2", null]]);
  });

  it("takes a round's gifts from its record only when the record has some", () => {
    expect(hasGiftDetails(own(1))).toBe(true);
    expect(hasGiftDetails(own(1, { defenderGiftDetails: [], attackerGiftDetails: [] }))).toBe(false);
    expect(hasGiftDetails(own(1, { defenderGiftDetails: [], attackerGiftDetails: [], unassignedGiftDetails: [detail("m", "u", 1)] }))).toBe(true);
    expect(hasGiftDetails(null)).toBe(false);
  });
});

describe("a settled round from the vendor's gift records", () => {
  const records = [
    record("g1", "u1", 30, { anchorId: "a", createdAt: 2000 }),
    // A move made later wins over the vendor's booking.
    record("g2", "u2", 20, { anchorId: "b", assignedAnchorId: "a", bindType: "SINGLE", createdAt: 3000 }),
    record("g3", "u3", 7, { anchorId: "b" }),
    record("g4", "u4", 4),
    record("g5", "u5", 9, { assignedAnchorId: "z", bindType: "MANUAL" }),
  ];

  it("splits the records by assigned anchor, else anchor, newest first; others' and nobody's are unassigned", () => {
    const split = pkRoundSides(records, "a", "b", texts);
    expect(split.defender.map((g) => [g.messageId, g.totalPrice, g.giftName])).toEqual([["m-g2", 20, "Perfume"], ["m-g1", 30, "Perfume"]]);
    expect(split.attacker.map((g) => g.messageId)).toEqual(["m-g3"]);
    expect(split.unassigned.map((g) => g.messageId)).toEqual(["m-g4", "m-g5"]);
    // Without sides every record is unassigned.
    expect(pkRoundSides(records, null, null, texts).unassigned).toHaveLength(5);
  });

  it("gives the runtime a record it reads, scored by its sides' records", () => {
    const [round] = pkSettledRounds({ own: [], serverRounds: [vendorRound("v1", 1, { defenderAnchorId: "a", attackerAnchorId: "b" })], currentRound: 3, liveRound: null });
    const out = loadedPkRecord(round, pkRoundSides(records, "a", "b", texts), "split");
    expect(v.safeParse(RuntimePkRoundRecordSchema, out).success).toBe(true);
    expect(out).toMatchObject({ id: "vendor:v1", roundNumber: 1, defenderScore: 50, attackerScore: 7, winner: "defender", scoringMethod: "split" });
    expect(out.contributions.map((c) => [c.userId, c.score])).toEqual([["u1", 30], ["u2", 20], ["u5", 9], ["u3", 7], ["u4", 4]]);
    // Without a named winner the scores decide, equal ones draw.
    const even = loadedPkRecord({ ...round, winner: null }, { defender: [detail("x", "u", 5)], attacker: [detail("y", "v", 5)], unassigned: [] });
    expect([even.winner, "scoringMethod" in even]).toEqual(["draw", false]);
  });
});

describe("each side's figures", () => {
  const list = [
    { anchorId: "a", roundNumber: 2, amount: 5 },
    { anchorId: "a", roundNumber: 2, amount: -2 },
    { anchorId: "a", roundNumber: 1, amount: 100 },
    { anchorId: "a", roundNumber: null, amount: 40 },
    { anchorId: "b", roundNumber: 2, amount: 8 },
  ];

  it.each([
    ["a", 2, 3],
    ["a", 1, 100],
    ["b", 2, 8],
    ["b", 1, 0],
    [null, 2, 0],
  ])("corrections of %s in round %s: %s", (anchorId, round, wanted) => {
    expect(adjustmentIn(list, anchorId, round)).toBe(wanted);
  });

  it("shows both sides (also empty) with gift score, correction and total, then the gifts no side holds", () => {
    const cards = pkSideCards({
      defender: { anchorId: "a", gifts: [detail("m1", "u1", 30)], score: 30 },
      attacker: { anchorId: "b", gifts: [], score: 0 },
      unassigned: [detail("m3", "u3", 4), detail("m4", "u4", 6)],
      adjustmentOf: (id) => adjustmentIn(list, id, 2),
    });
    expect(cards.map((c) => [c.side, c.anchorId, c.gifts.length, c.giftScore, c.adjustment, c.total])).toEqual([
      ["defender", "a", 1, 30, 3, 33],
      ["attacker", "b", 0, 0, 8, 8],
      ["none", null, 2, 10, 0, 10],
    ]);
    expect(pkSideCards({ defender: { anchorId: null, gifts: [], score: 0 }, attacker: { anchorId: null, gifts: [], score: 0 }, unassigned: [], adjustmentOf: () => 0 })
      .map((c) => c.side)).toEqual(["defender", "attacker"]);
  });
});
