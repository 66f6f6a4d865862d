// The page's snapshot types against the engine's golden snapshots: the
// guards are strict, so a key either side adds or renames fails here.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  isFreeSnapshot,
  isLikeBoardState,
  isLuckyDrawState,
  isMultiPkSnapshot,
  isPkSnapshot,
  isRuntimeSnapshot,
  isSoloSnapshot,
  isStickerSnapshot,
  isVotingToolState,
  snapshotIssue,
  type RuntimeSnapshot,
} from "../../src/bridge/runtime_snapshot";

const GOLDEN = join(__dirname, "../../../runtime-engine/tests/model/golden");
const goldens = readdirSync(GOLDEN)
  .filter((f) => f.endsWith(".json"))
  .map((f) => [f, JSON.parse(readFileSync(join(GOLDEN, f), "utf8"))] as const);

const MODE_GUARD: Record<string, (s: RuntimeSnapshot) => boolean> = {
  free: isFreeSnapshot,
  solo: isSoloSnapshot,
  pk: isPkSnapshot,
  multi_pk: isMultiPkSnapshot,
  sticker: isStickerSnapshot,
};

describe("runtime snapshot guards read the engine's golden snapshots", () => {
  it("covers every mode", () => {
    expect(goldens.map(([, s]) => s.mode).sort()).toEqual(["free", "multi_pk", "pk", "solo", "sticker"]);
  });

  it.each(goldens)("%s passes the snapshot guard and its mode's guard", (_name, snapshot) => {
    expect(snapshotIssue(snapshot)).toBeNull();
    expect(isRuntimeSnapshot(snapshot)).toBe(true);
    expect(MODE_GUARD[snapshot.mode](snapshot)).toBe(true);
  });

  // Each row changes one golden the way a drift would.
  const pk = () => structuredClone(goldens.find(([, s]) => s.mode === "pk")![1]);
  const sticker = () => structuredClone(goldens.find(([, s]) => s.mode === "sticker")![1]);
  const free = () => structuredClone(goldens.find(([, s]) => s.mode === "free")![1]);
  it.each([
    ["an unknown top-level key", () => ({ ...pk(), roundPhase: "x" }), "roundPhase"],
    ["an unknown mode", () => ({ ...pk(), mode: "PK" }), "mode"],
    ["a renamed anchor key", () => { const s = pk(); s.anchors[0].roundscore = s.anchors[0].roundScore; delete s.anchors[0].roundScore; return s; }, "anchors.0"],
    ["a fractional score", () => { const s = pk(); s.leaderboard[0].score = 1.5; return s; }, "leaderboard.0.score"],
    ["a scoreVisible written as true", () => { const s = pk(); s.pk.scoreVisible = true; return s; }, "pk.scoreVisible"],
    ["a sticker slot without its index", () => { const s = sticker(); delete s.sticker.pages[0].slots[0].slotIndex; return s; }, "sticker.pages.0.slots.0.slotIndex"],
    ["a gift detail price as text", () => { const s = free(); s.free.roundRecords[0].giftDetails[0].totalPrice = "5"; return s; }, "free.roundRecords.0.giftDetails.0.totalPrice"],
    ["a clock missing syncedAt", () => { const s = free(); delete s.roundClock.syncedAt; return s; }, "roundClock.syncedAt"],
  ])("rejects %s", (_what, make, path) => {
    const issue = snapshotIssue(make());
    expect(issue).not.toBeNull();
    expect(issue!.startsWith(path)).toBe(true);
  });

  it("a snapshot of one mode does not pass another mode's guard", () => {
    const [, pkSnap] = goldens.find(([, s]) => s.mode === "pk")!;
    expect(isFreeSnapshot(pkSnap)).toBe(false);
    expect(isStickerSnapshot(pkSnap)).toBe(false);
  });
});

describe("interactive tool state guards", () => {
  it.each([
    ["voting, nothing registered", isVotingToolState, { runtimes: {}, configs: {} }, true],
    [
      "voting, one running",
      isVotingToolState,
      {
        roomTiktokId: "room1",
        runtimes: { v1: { configId: "v1", status: "running", remainingSeconds: 30, startedAt: 1, endedAt: null, updatedAt: 2, results: [{ optionId: "o1", votes: 3 }], seq: 4 } },
        configs: { v1: { roomTiktokId: "room1", config: { title: "Vote", durationSeconds: 60, options: [{ id: "o1", text: "A" }] } } },
        runningConfigId: "v1",
      },
      true,
    ],
    ["voting, a status outside the set", isVotingToolState, { runtimes: { v1: { status: "paused", remainingSeconds: 0, startedAt: null, endedAt: null, updatedAt: 0, results: [] } } }, false],
    [
      "lucky draw never drawn",
      isLuckyDrawState,
      { runtimes: { d1: { status: "idle", winnerIndex: null, winnerOptionId: null, rotationDeg: 0, durationSeconds: 5, startedAt: null, endedAt: null, updatedAt: 1 } } },
      true,
    ],
    ["lucky draw without updatedAt", isLuckyDrawState, { runtimes: { d1: { status: "idle", winnerIndex: null, winnerOptionId: null, rotationDeg: 0, durationSeconds: 5, startedAt: null, endedAt: null } } }, false],
    ["like board with nothing registered", isLikeBoardState, {}, true],
    [
      "like board running",
      isLikeBoardState,
      {
        configId: "l1",
        config: { title: "Likes", showNickname: true, showAvatar: true, showCount: true, displayRange: [1, 10] },
        snapshot: { status: "running", startedAt: 1, endedAt: null, updatedAt: 2, participantCount: 1, totalValue: 9, likers: [{ userId: "u1", name: "Ann", avatar: "", count: 9, rank: 1 }] },
      },
      true,
    ],
    ["like board with a three-place range", isLikeBoardState, { config: { title: "x", displayRange: [1, 2, 3] } }, false],
  ])("%s", (_what, guard, value, ok) => {
    expect(guard(value)).toBe(ok);
  });
});
