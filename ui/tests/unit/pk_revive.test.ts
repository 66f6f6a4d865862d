import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope, nextTick, ref } from "vue";

type Answer = { success: boolean; error?: string };
// An answer may be held back: a promise the case settles later.
const vendor = vi.hoisted(() => ({ steps: [] as string[], answers: [] as (Answer | Promise<Answer>)[] }));
vi.mock("../../src/api/sessions", () => ({
  sessionsApi: {
    reviveStep: async (_c: unknown, id: string, roundId: string, step: string) => {
      vendor.steps.push(`${id}/${roundId}/${step}`);
      return vendor.answers.shift() ?? { success: true };
    },
    createRevive: async () => ({ success: true, data: { roundId: "r9", roundNumber: 3 } }),
  },
}));

import { usePkRevive } from "../../src/pages/operations/pk/use_pk_revive";

const flush = async () => {
  await nextTick();
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// A revive in session s1 whose runtime state the test sets.
function revivePanel() {
  const scope = effectScope();
  const pk = ref<any>({ revive: { phase: "running", roundId: "r1", remainingSeconds: 30 } });
  const loads: number[] = [];
  const revive = scope.run(() =>
    usePkRevive({
      cycle: { session: ref({ id: "s1", mode: "pk", status: "running", currentRound: 2 }) as any, caller: () => ({}) as any },
      pk,
      config: ref({ revive: { enabled: true } }),
      currentRound: ref(2),
      locked: ref(false),
      busy: ref(null),
      roster: ref({ defenderId: "a", attackerId: "b", waitingOrderIds: [] }),
      nameOf: () => "A",
      liveStreak: ref(0),
      shownRecord: ref(null),
      loadRecords: async () => void loads.push(1),
    }),
  )!;
  const set = (state: object) => (pk.value = { revive: { ...pk.value.revive, ...state } });
  return { revive, set, loads, stop: () => scope.stop() };
}

beforeEach(() => {
  setActivePinia(createPinia());
  vendor.steps = [];
  vendor.answers = [];
});
afterEach(() => delete (window as any).electronAPI);

describe("the PK revive", () => {
  it("pauses on the vendor's side once per revive round when the runtime pauses it at zero", async () => {
    const panel = revivePanel();
    panel.set({ phase: "paused", remainingSeconds: 4 });
    await flush();
    expect(vendor.steps).toEqual([]);
    panel.set({ phase: "paused", remainingSeconds: 0 });
    await flush();
    panel.set({ phase: "running", remainingSeconds: 10 });
    await flush();
    panel.set({ phase: "paused", remainingSeconds: 0 });
    await flush();
    expect(vendor.steps).toEqual(["s1/r1/pause"]);
    expect(panel.revive.revivePausedAtZero.value).toBe(true);
    panel.set({ roundId: "r2", phase: "running", remainingSeconds: 30 });
    await flush();
    panel.set({ phase: "paused", remainingSeconds: 0 });
    await flush();
    expect(vendor.steps).toEqual(["s1/r1/pause", "s1/r2/pause"]);
    panel.stop();
  });

  it("posts the pause again before resuming when the pause at zero was refused", async () => {
    const calls: string[] = [];
    (window as any).electronAPI = { runtime: { resumeRevive: async () => (calls.push("resumeRevive"), { success: true }) } };
    const panel = revivePanel();
    vendor.answers.push({ success: false, error: "busy" });
    panel.set({ phase: "paused", remainingSeconds: 0 });
    await flush();
    await panel.revive.reviveMain();
    expect(vendor.steps).toEqual(["s1/r1/pause", "s1/r1/pause", "s1/r1/resume"]);
    expect(calls).toEqual(["resumeRevive"]);
    panel.stop();
  });

  it("keeps a revive's end on the vendor's side once, an end it already holds counting as kept", async () => {
    const rows: { answers: { success: boolean; error?: string }[]; closed: boolean; steps: number }[] = [
      { answers: [{ success: true }], closed: true, steps: 1 },
      { answers: [{ success: false, error: "Round already ended" }], closed: true, steps: 1 },
      // A refused end is tried again on the next change, until it is kept.
      { answers: [{ success: false, error: "down" }, { success: false, error: "down" }], closed: false, steps: 3 },
    ];
    for (const row of rows) {
      vendor.steps = [];
      vendor.answers = [...row.answers];
      const panel = revivePanel();
      panel.set({ phase: "ended", result: "success", endedAt: 5 });
      await flush();
      expect(await panel.revive.closeRevive()).toBe(row.closed);
      panel.set({ endedAt: 6 });
      await flush();
      expect(vendor.steps).toEqual(Array(row.steps).fill("s1/r1/end"));
      expect(panel.loads).toEqual([1]);
      panel.stop();
    }
  });

  it("answers a revive round's end for that round only: an older round's late answer stands for no other", async () => {
    const panel = revivePanel();
    let release!: (answer: Answer) => void;
    vendor.answers.push(new Promise<Answer>((settle) => (release = settle)), { success: false, error: "down" }, { success: false, error: "down" });
    panel.set({ phase: "ended", result: "success", endedAt: 5 });
    await flush();
    // A new revive round ends while the older one's end is still in flight:
    // its own end is posted, and closing it answers its own refusal.
    panel.set({ roundId: "r2", result: "failed", endedAt: 9 });
    await flush();
    expect(await panel.revive.closeRevive()).toBe(false);
    expect(vendor.steps).toEqual(["s1/r1/end", "s1/r2/end", "s1/r2/end"]);
    // The older round's answer is kept for that round, without reloading
    // the records of the round shown.
    release({ success: true });
    await flush();
    expect(panel.loads).toEqual([]);
    panel.set({ endedAt: 10 });
    await flush();
    expect(vendor.steps).toEqual(["s1/r1/end", "s1/r2/end", "s1/r2/end", "s1/r2/end"]);
    expect(panel.loads).toEqual([1]);
    expect(await panel.revive.closeRevive()).toBe(true);
    expect(vendor.steps).toHaveLength(4);
    panel.stop();
  });

  it("reports a refused background step with its step and round, and posts it again as before", async () => {
    const rows: { name: string; run: (panel: ReturnType<typeof revivePanel>) => Promise<void>; step: string; steps: string[] }[] = [
      {
        name: "the pause at zero, posted again before the revive resumes",
        run: async (panel) => {
          panel.set({ phase: "paused", remainingSeconds: 0 });
          await flush();
          await panel.revive.reviveMain();
        },
        step: "pause",
        steps: ["s1/r1/pause", "s1/r1/pause", "s1/r1/resume"],
      },
      {
        name: "the end, posted again on the next change",
        run: async (panel) => {
          panel.set({ phase: "ended", result: "success", endedAt: 5 });
          await flush();
          panel.set({ endedAt: 6 });
          await flush();
        },
        step: "end",
        steps: ["s1/r1/end", "s1/r1/end"],
      },
    ];
    for (const row of rows) {
      const logs: { message: string; data: unknown }[] = [];
      (window as any).electronAPI = {
        logs: { write: (entry: { message: string; data: unknown }) => void logs.push(entry) },
        runtime: { resumeRevive: async () => ({ success: true }) },
      };
      vendor.steps = [];
      vendor.answers = [{ success: false, error: "busy" }];
      const panel = revivePanel();
      await row.run(panel);
      expect(vendor.steps, row.name).toEqual(row.steps);
      expect(logs.map((l) => l.data), row.name).toEqual([{ step: row.step, sessionId: "s1", roundId: "r1", error: "busy" }]);
      panel.stop();
    }
  });
});
