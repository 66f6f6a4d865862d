import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope, nextTick, ref } from "vue";

const vendor = vi.hoisted(() => ({ steps: [] as string[], answers: [] as { success: boolean; error?: string }[] }));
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
});
