import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { computed, effectScope, shallowRef } from "vue";

const vendor = vi.hoisted(() => ({ answers: [] as any[], calls: [] as { path: string; method?: string; body?: any }[] }));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async (path: string, options: { method?: string; body?: unknown } = {}) => {
    vendor.calls.push({ path, method: options.method, body: options.body });
    return vendor.answers.shift() ?? { success: false, error: "no answer" };
  },
}));

import {
  expandedEntry,
  freeLeaderboard,
  freeRoundList,
  targetGap,
} from "../../src/pages/operations/free/free_rankings";
import { baselineFromRounds, liveRoundOf, rebuiltRounds } from "../../src/pages/operations/shared/mode_rules";
import { shownVisibility, useQuickSettings } from "../../src/pages/operations/shared/use_quick_settings";
import { presetRecord } from "../../src/domain/preset_record";
import { normalizeSession } from "../../src/domain/session";
import { presetFromVendor } from "../../src/pages/mode_configs/mode_defaults";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";
import * as fx from "./fixtures";

const user = (userId: string, userName: string, score: number, giftCount: number) => ({ userId, userName, score, giftCount });

describe("anchor rankings", () => {
  const anchors = [
    { id: "a", name: "Ann", avatar: null },
    { id: "b", name: "Bo", avatar: null },
    { id: "c", name: "Cy", avatar: null },
  ];
  const record = (roundNumber: number, anchorId: string, score: number, extra: any = {}) => ({ id: `r${roundNumber}`, roundNumber, anchorId, score, endedAt: roundNumber, ...extra });

  it("takes the runtime's leaderboard without its votes as gift score, with the session's adjustments", () => {
    const snapshot = fx.snapshot({
      leaderboard: [
        { id: "a", name: "Ann", score: 95, commentVotes: 3, likeVotes: 2 },
        { id: "b", name: "Bo", score: 60 },
      ],
      free: { roundRecords: [record(1, "a", 90)] },
    });
    const rounds = freeRoundList({ snapshot, running: false, adjustment: () => 0, anchorName: () => "" });
    const board = freeLeaderboard({ snapshot, anchors, rounds, rebuilt: [], eliminated: ["b"], adjustmentOf: (id) => (id === "b" ? 50 : 0) });
    expect(board.map((r) => [r.name, r.giftScore, r.votes, r.score, r.rounds, r.eliminated, r.gap])).toEqual([
      [ "Bo", 110, 0, 110, 0, true, 0 ],
      [ "Ann", 90, 5, 95, 1, false, 15 ],
    ]);
  });

  it("never rebuilds the round the runtime still plays, whose end the vendor answered first", () => {
    // The host ended round 2: the vendor holds it as ended while the runtime
    // still runs it and has no record of it yet.
    const snapshot = fx.snapshot({ roundStatus: "running", currentRound: 2, free: { roundRecords: [record(1, "a", 90)] } });
    const serverRounds = [
      { roundNumber: 1, status: "ENDED", detailJson: JSON.stringify({ anchorId: "a", giftScore: 90 }) },
      { roundNumber: 2, status: "ENDED", detailJson: JSON.stringify({ anchorId: "b", giftScore: 60 }) },
    ];
    const live = liveRoundOf(snapshot);
    expect(live).toBe(2);
    expect(rebuiltRounds(serverRounds, snapshot.free!.roundRecords, live)).toEqual([]);
    expect(baselineFromRounds(serverRounds, snapshot.free!.roundRecords, live)).toEqual({ gifts: {}, votes: {} });
    // Once the runtime ended it without keeping it (a restart), it is rebuilt.
    const ended = { ...snapshot, roundStatus: "ended" };
    expect(liveRoundOf(ended)).toBeNull();
    expect(baselineFromRounds(serverRounds, ended.free!.roundRecords, liveRoundOf(ended))).toEqual({ gifts: { b: 60 }, votes: {} });
  });

  it("sums the records, the rounds rebuilt from the vendor and the live round once rounds were rebuilt", () => {
    const snapshot = fx.snapshot({
      leaderboard: [{ id: "a", name: "Ann", score: 1 }],
      roundStatus: "running",
      currentRound: 3,
      activeAnchorId: "a",
      free: { roundRecords: [record(2, "b", 40, { likeVotes: 4 })], currentRoundScore: 25, interactiveVote: { commentVotes: 1, likeVotes: 0 } },
    });
    const serverRounds = [
      { roundNumber: 1, status: "ENDED", detailJson: JSON.stringify({ anchorId: "a", giftScore: 70, participants: [{ commentVotes: 2, likeVotes: 3 }] }) },
      { roundNumber: 2, status: "ENDED", detailJson: JSON.stringify({ anchorId: "b", giftScore: 999 }) },
      { roundNumber: 3, status: "RUNNING" },
    ];
    const rebuilt = rebuiltRounds(serverRounds, snapshot.free!.roundRecords);
    expect(rebuilt).toEqual([{ roundNumber: 1, anchorId: "a", score: 70, commentVotes: 2, likeVotes: 3 }]);
    expect(baselineFromRounds(serverRounds, snapshot.free!.roundRecords)).toEqual({ gifts: { a: 70 }, votes: { a: 5 } });
    // Round adjustments of round 2 show in its entry; the board counts each adjustment once.
    const adjustment = (id: string, round: number) => (id === "b" && round === 2 ? 10 : 0);
    const rounds = freeRoundList({ snapshot, running: true, adjustment, anchorName: () => "" });
    const board = freeLeaderboard({ snapshot, anchors, rounds, rebuilt, eliminated: [], adjustmentOf: (id) => (id === "b" ? 10 : 0) });
    expect(board.map((r) => [r.name, r.giftScore, r.votes, r.rounds])).toEqual([
      ["Ann", 95, 6, 1],
      ["Bo", 50, 4, 1],
      ["Cy", 0, 0, 0],
    ]);
  });
});

describe("free round list", () => {
  const snapshot = fx.snapshot({
    roundStatus: "running",
    currentRound: 3,
    activeAnchorId: "b",
    free: {
      roundRecords: [
        { id: "x1", roundNumber: 1, anchorId: "a", anchorName: "Ann", score: 90, endedAt: 10, targetScoreEnabled: true, targetScore: 100, targetReached: false },
        { id: "x2", roundNumber: 2, anchorId: "b", anchorName: "Bo", score: -5, endedAt: 20, giftDetails: [{ messageId: "m" }] },
      ],
      currentRoundScore: 30,
      currentRoundContributions: [user("u", "U", 30, 1)],
      currentRoundGiftDetails: [],
      targetScoreEnabled: true,
      targetScore: 25,
      interactiveVote: { commentVotes: 2, likeVotes: 1 },
    },
  });

  it("puts the live round on top, then the newest round; scores never below zero, with adjustments", () => {
    const list = freeRoundList({ snapshot, running: true, adjustment: (id, r) => (id === "a" && r === 1 ? 5 : 0), anchorName: (id) => (id === "b" ? "Bo" : "?") });
    expect(list.map((e) => [e.key, e.roundNumber, e.anchorName, e.score, e.votes, e.target, e.targetReached])).toEqual([
      ["free-live-round-3", 3, "Bo", 30, 3, 25, true],
      ["x2", 2, "Bo", 0, 0, null, false],
      ["x1", 1, "Ann", 95, 0, 100, false],
    ]);
    expect(list[1].giftDetails).toHaveLength(1);
    expect(list[2].giftDetails).toBeNull();
    expect(freeRoundList({ snapshot, running: false, adjustment: () => 0, anchorName: () => "" }).map((e) => e.key)).toEqual(["x2", "x1"]);
  });

  it("keeps a settled round's entry while its record, name and adjustment stay the same", () => {
    const input = { snapshot, running: true, adjustment: () => 0, anchorName: () => "?" };
    const first = freeRoundList(input);
    // The next state shares the records it did not change.
    const next = fx.snapshot({ ...snapshot, free: { ...snapshot.free, currentRoundScore: 40, roundRecords: [...snapshot.free!.roundRecords!] } });
    const second = freeRoundList({ ...input, snapshot: next });
    expect(second.slice(1)).toEqual(first.slice(1));
    second.slice(1).forEach((e, i) => expect(e).toBe(first[i + 1]));
    expect(second[0].score).toBe(40);
    const adjusted = freeRoundList({ ...input, snapshot: next, adjustment: (id, r) => (id === "a" && r === 1 ? 7 : 0) });
    expect(adjusted[2]).not.toBe(first[2]);
    expect(adjusted[2].score).toBe(first[2].score + 7);
    expect(adjusted[1]).toBe(first[1]);
    const renamed = freeRoundList({ ...input, snapshot: next, anchorName: () => "Cy" });
    expect(renamed.map((e) => e.anchorName)).toEqual(["Cy", "Bo", "Ann"]);
  });

  it("opens the newest round unless the host chose another or closed it", () => {
    const list = freeRoundList({ snapshot, running: true, adjustment: () => 0, anchorName: () => "" });
    expect(expandedEntry(list, null)?.key).toBe("free-live-round-3");
    expect(expandedEntry(list, "x1")?.key).toBe("x1");
    expect(expandedEntry(list, "gone")?.key).toBe("free-live-round-3");
    expect(expandedEntry(list, "")).toBeNull();
  });

  it.each([
    [{ score: 90, votes: 5, target: 100 }, { over: false, value: 5 }],
    [{ score: 90, votes: 15, target: 100 }, { over: true, value: 5 }],
    [{ score: 100, votes: 0, target: 100 }, { over: true, value: 0 }],
    [{ score: 100, votes: 0, target: null }, null],
  ])("says how far %j is from its target", (entry, gap) => {
    expect(targetGap(entry)).toEqual(gap);
  });
});

describe("visibility quick settings", () => {
  it.each([
    ["the runtime's while a session is open", "free", { free: { anchorNameVisible: false } }, true, { anchorNameVisible: true }, "anchorNameVisible", false],
    ["the preset's without a session", "free", { free: { anchorNameVisible: false } }, false, { anchorNameVisible: true }, "anchorNameVisible", true],
    ["on by default", "free", null, false, {}, "scoreVisible", true],
    ["the preset's when the runtime has none", "free", { free: {} }, true, { scoreVisible: false }, "scoreVisible", false],
    ["the solo part's first in solo", "solo", { solo: { anchorAvatarVisible: true }, free: { anchorAvatarVisible: false } }, true, {}, "anchorAvatarVisible", true],
  ] as const)("shows %s", (_name, mode, snapshot, open, config, key, shown) => {
    expect(shownVisibility(mode, fx.snapshotOrNull(snapshot), open, config, key)).toBe(shown);
  });

  let store: ReturnType<typeof useAppStore>;
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
    store = useAppStore();
    store.currentRoom = { id: "r1", tiktokId: "host" } as any;
    store.user = { id: "u", accessToken: "tok" } as any;
    vendor.calls.length = 0;
    vendor.answers.length = 0;
  });
  afterEach(() => delete (window as any).electronAPI);

  const vendorPreset = (free: any) => ({ id: "p1", name: "Free play", gameMode: "FREE", anchors: [{ id: "a1", name: "Ann" }], configJson: JSON.stringify({ free }) });

  function panel(session: any = null, snapshot: any = null) {
    store.presets = [presetFromVendor(vendorPreset({ roundDuration: 60, scoreVisible: true, targetMode: "fixed" }))];
    store.currentSession = session;
    const scope = effectScope();
    const quick = scope.run(() =>
      useQuickSettings({
        mode: "free",
        preset: computed(() => presetRecord(store.presets[0])),
        session: computed(() => normalizeSession(store.currentSession)),
        snapshot: computed(() => snapshot),
        caller: () => ({ token: "tok" }),
        modeSettings: () => ({ free: { selectedAnchorId: "a1", eliminatedAnchorIds: [] } }),
      }),
    )!;
    return quick;
  }

  it("saves a switch into the preset's free part and shows the saved preset", async () => {
    const quick = panel();
    vendor.answers.push({ success: true, data: vendorPreset({ roundDuration: 60, scoreVisible: false, targetMode: "fixed" }) });
    const saving = quick.setVisibility("scoreVisible", false);
    expect(quick.visibility.value.scoreVisible).toBe(false);
    expect(await saving).toBeNull();
    expect(vendor.calls).toEqual([
      { path: "/presets/p1/game-config", method: "PUT", body: { name: "Free play", free: expect.objectContaining({ roundDuration: 60, scoreVisible: false }) } },
    ]);
    expect(store.presets[0].config.scoreVisible).toBe(false);
  });

  it("keeps the same switches object over states that leave them as they were", () => {
    const snapshot = shallowRef<any>(fx.snapshot({ free: { scoreVisible: true } }));
    store.presets = [presetFromVendor(vendorPreset({ roundDuration: 60 }))];
    store.currentSession = { id: "s1", mode: "free", status: "running", currentRound: 1 };
    const quick = effectScope().run(() =>
      useQuickSettings({
        mode: "free",
        preset: computed(() => presetRecord(store.presets[0])),
        session: computed(() => normalizeSession(store.currentSession)),
        snapshot: computed(() => snapshot.value),
        caller: () => ({ token: "tok" }),
        modeSettings: () => ({}),
      }),
    )!;
    const first = quick.visibility.value;
    snapshot.value = fx.snapshot({ free: { scoreVisible: true, currentRoundScore: 5 } });
    expect(quick.visibility.value).toBe(first);
    snapshot.value = fx.snapshot({ free: { scoreVisible: false } });
    expect(quick.visibility.value).not.toBe(first);
    expect(quick.visibility.value.scoreVisible).toBe(false);
  });

  it("brings the old value back when the server drops the change, with its text", async () => {
    const quick = panel();
    vendor.answers.push({ success: true, data: vendorPreset({ roundDuration: 60, targetMode: "fixed" }) });
    const error = await quick.setVisibility("anchorAvatarVisible", false);
    expect(error).toBe("The server is too old to keep this setting. Ask your administrator to upgrade it");
    expect(useToasts().toasts.at(-1)?.text).toBe(error);
    expect(quick.visibility.value.anchorAvatarVisible).toBe(true);
    expect(store.presets[0].config.anchorAvatarVisible).not.toBe(false);
  });

  it("hands the saved preset to the runtime that plays the open session", async () => {
    const calls: string[] = [];
    (window as any).electronAPI = {
      runtime: {
        refreshPresetContext: async (payload: any) => (calls.push(`refresh ${payload.preset.config.scoreVisible}`), { success: false, error: "stale" }),
        configure: async (payload: any) => (calls.push(`configure ${payload.sessionId}`), { success: true }),
      },
    };
    const session = { id: "s1", presetId: "p1", gameMode: "FREE", mode: "free", status: "running", currentRound: 2 };
    store.runtimeSnapshot = { mode: "free", configId: "p1", sessionId: "s1", currentRound: 2 } as any;
    const quick = panel(session, store.runtimeSnapshot);
    vendor.answers.push({ success: true, data: vendorPreset({ roundDuration: 60, scoreVisible: false, targetMode: "fixed" }) });
    expect(await quick.setVisibility("scoreVisible", false)).toBeNull();
    expect(calls).toEqual(["refresh false", "configure s1"]);
  });
});
