import { describe, expect, it } from "vitest";
import { ref } from "vue";
import { usePkAnchorBoard } from "../../src/pages/operations/pk/use_pk_anchor_board";

const record = (n: number, defender: string, attacker: string, winner: string, scoringMethod = "individual") =>
  ({ roundNumber: n, defenderAnchorId: defender, attackerAnchorId: attacker, defenderScore: 0, attackerScore: 0, winner, scoringMethod }) as any;

// Three anchors a, b, c in the preset's order; each case sets what differs.
function board(given: { live?: Record<string, number>; kept?: Record<string, number>; records?: any[]; running?: boolean; adjustments?: any[]; method?: string }) {
  const names: Record<string, string> = { a: "A", b: "B", c: "C" };
  return usePkAnchorBoard({
    preset: ref({ anchors: Object.entries(given.kept ?? {}).map(([id, totalScore]) => ({ id, totalScore })) } as any),
    snap: ref(given.live ? ({ anchors: Object.entries(given.live).map(([id, score]) => ({ id, score })) } as any) : null),
    pk: ref({ defenderIds: ["a"], attackerIds: ["b"] } as any),
    config: ref({ scoringMethod: given.method ?? "individual" } as any),
    records: ref(given.records ?? []),
    running: ref(given.running ?? false),
    currentRound: ref(2),
    anchorIds: ref(["a", "b", "c"]),
    nameOf: (id) => names[id ?? ""] ?? "",
    adjustments: ref(given.adjustments ?? []),
  }).value.map((r) => `${r.id}:${r.score}/${r.rank}/${r.gap}`);
}

describe("the PK anchor leaderboard", () => {
  it.each([
    ["all level: the preset's order", {}, ["a:0/1/0", "b:0/2/0", "c:0/3/0"]],
    ["the runtime's score, else the preset's; a tie goes to the one with more wins", { live: { a: 10 }, kept: { b: 30, c: 10 }, records: [record(1, "c", "a", "defender")] },
      ["b:30/1/0", "c:10/2/20", "a:10/3/0"]],
    ["a settled round's corrections count for their anchor", { records: [record(1, "a", "b", "draw")], adjustments: [{ anchorId: "c", roundNumber: 1, amount: 25 }] },
      ["c:25/1/0", "a:0/2/25", "b:0/3/0"]],
    ["the running round pools its sides' corrections by the configured rule", { running: true, method: "defender", adjustments: [{ anchorId: "b", roundNumber: 2, amount: 20 }] },
      ["a:20/1/0", "b:0/2/20", "c:0/3/0"]],
  ])("%s", (_name, given, rows) => {
    expect(board(given as any)).toEqual(rows);
  });
});
