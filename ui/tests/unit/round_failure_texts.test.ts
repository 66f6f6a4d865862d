// The round life cycle's failure toasts: a mode that names its own text for
// a step shows that text when the step fails without one of its own.
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { computed, effectScope } from "vue";

const vendor = vi.hoisted(() => ({ answers: new Map<string, any>(), log: [] as { step: string; body?: any }[] }));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async (path: string, options: { body?: unknown } = {}) => {
    vendor.log.push({ step: path, body: options.body });
    const key = [...vendor.answers.keys()].find((k) => path.includes(k));
    const answer = key ? vendor.answers.get(key) : { success: true, data: null };
    if (answer instanceof Error) throw answer;
    return answer;
  },
}));
const native = vi.hoisted(() => ({ failing: new Set<string>(), calls: [] as string[], replies: new Map<string, any>() }));
vi.mock("../../src/api/native", async (original) => ({
  ...(await original<any>()),
  callGroup: async (_group: string, method: string, ...args: unknown[]) => {
    native.calls.push(method);
    vendor.log.push({ step: method, body: args[0] });
    return native.failing.has(method) ? { success: false } : { success: true, ...native.replies.get(method) };
  },
  logWrite: () => {},
}));

import { setLocale, t } from "../../src/i18n";
import { useRoundLifeCycle, type LifeCycleKey } from "../../src/pages/operations/shared/use_round_life_cycle";
import { MULTI_PK_FAILURE_KEYS, PK_FAILURE_KEYS } from "../../src/pages/operations/pk/pk_roster";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";
import * as fx from "./fixtures";

const preset = { id: "p1", name: "P", mode: "pk", anchors: [], config: {}, targetGifts: [] };

function cycleOf(mode: "pk" | "multi_pk" | "free", keys: Partial<Record<LifeCycleKey, string>>, roundStatus: "ended" | "idle") {
  const store = useAppStore();
  store.user = { id: "u1", accessToken: "tok" } as never;
  store.currentRoom = { id: "room1", tiktokId: "t1" };
  store.liveWs = { status: "connected" } as never;
  store.currentSession = { id: "s1", presetId: "p1", gameMode: mode.toUpperCase(), status: "RUNNING", currentRound: 1 } as never;
  // The runtime holds this session at round 1 (ended, or of another round
  // when it is idle at round 0).
  store.runtimeSnapshot = fx.snapshot({ mode, configId: "p1", sessionId: "s1", currentRound: roundStatus === "ended" ? 1 : 0, roundStatus });
  return effectScope().run(() =>
    useRoundLifeCycle({ mode, preset: computed(() => ({ ...preset, mode }) as never), modeSettings: () => ({}), startedKey: null, keys }),
  )!;
}
function resetFakes(locale: "zh_CN" | "en_US") {
  setActivePinia(createPinia());
  setLocale(locale);
  vendor.answers.clear();
  native.failing.clear();
  native.replies.clear();
  native.calls = [];
  vendor.log = [];
}
const lastError = () => useToasts().toasts.filter((x) => x.kind === "error").at(-1)?.text;

describe("the PK games' own failure texts", () => {
  beforeEach(() => {
    resetFakes("zh_CN");
    vendor.answers.set("/create-next", { success: true, data: { sessionStatus: "RUNNING", currentRound: 2, roundId: "r2", roundStatus: "IDLE" } });
    vendor.answers.set("/end-current", { success: false });
  });

  it.each([
    ["pk", PK_FAILURE_KEYS, "operationPanel.pk.switchNextRoundFailed"],
    ["multi_pk", MULTI_PK_FAILURE_KEYS, "operationPanel.multiPk.switchNextRoundFailed"],
    ["free", {}, "operationPanel.common.syncNextRoundRuntimeFailed"],
  ] as const)("%s: the runtime refusing the next round after an ended one", async (mode, keys, key) => {
    native.failing.add("nextRound");
    await cycleOf(mode === "free" ? "pk" : mode, keys, "ended").start();
    expect(native.calls).toContain("nextRound");
    expect(lastError()).toBe(t(key));
  });

  it.each([
    ["pk", PK_FAILURE_KEYS, "start", "operationPanel.pk.roundSyncFailed"],
    ["pk", PK_FAILURE_KEYS, "prepare", "operationPanel.pk.syncRuntimeFailed"],
    ["free", {}, "start", "operationPanel.common.refreshRuntimeContextFailed"],
    ["multi_pk", MULTI_PK_FAILURE_KEYS, "start", "operationPanel.multiPk.roundSyncFailed"],
  ] as const)("%s: the runtime refusing to take up the round on %s", async (mode, keys, op, key) => {
    native.failing.add("refreshPresetContext");
    await cycleOf(mode === "free" ? "pk" : mode, keys, "idle")[op]();
    expect(lastError()).toBe(t(key));
  });

  it.each([
    ["pk", PK_FAILURE_KEYS, "operationPanel.common.terminateFailed"],
    ["multi_pk", MULTI_PK_FAILURE_KEYS, "operationPanel.common.endRoundFailed"],
  ] as const)("%s: an end that breaks off without a text of its own", async (mode, keys, key) => {
    const cycle = cycleOf(mode, keys, "idle");
    useAppStore().runtimeSnapshot = fx.snapshot({ mode, configId: "p1", sessionId: "s1", currentRound: 1, roundStatus: "running" });
    vendor.answers.set("/end-current", new Error(""));
    await cycle.end();
    expect(lastError()).toBe(t(key));
  });
});

describe("a round the host ends", () => {
  beforeEach(() => {
    resetFakes("en_US");
  });

  // Gifts the end still counts (a combo closed by it, say) are in the record
  // the vendor keeps: the runtime ends first, and its ended round is sent.
  const running = (score: number) =>
    fx.snapshot({ mode: "free", configId: "p1", sessionId: "s1", currentRound: 1, roundStatus: "running", free: { currentRoundScore: score } });

  it("sends the vendor the round the runtime ended", async () => {
    const cycle = cycleOf("free", {}, "idle");
    useAppStore().runtimeSnapshot = running(1012);
    native.replies.set("end", { snapshot: { ...running(1083), roundStatus: "ended" } });
    vendor.answers.set("/end-current", { success: true, data: { sessionStatus: "RUNNING", currentRound: 1, roundStatus: "ENDED" } });
    await cycle.end();
    const steps = vendor.log.map((x) => x.step);
    const posted = vendor.log.find((x) => x.step.endsWith("/end-current"));
    expect(steps.indexOf("end")).toBeGreaterThanOrEqual(0);
    expect(steps.indexOf("end")).toBeLessThan(steps.indexOf(posted!.step));
    expect(JSON.parse(posted!.body.detailJson).giftScore).toBe(1083);
    expect(lastError()).toBeUndefined();
  });

  it("keeps posting the record when the vendor refuses it after the runtime ended", async () => {
    vi.useFakeTimers();
    try {
      const cycle = cycleOf("free", {}, "idle");
      const store = useAppStore();
      store.runtimeSnapshot = running(700);
      native.replies.set("end", { snapshot: { ...running(700), roundStatus: "ended" } });
      vendor.answers.set("/end-current", { success: false, error: "busy" });
      await cycle.end();
      expect(lastError()).toBe("busy");
      store.runtimeSnapshot = { ...running(700), roundStatus: "ended" } as never;
      vendor.answers.set("/end-current", { success: true, data: { sessionStatus: "RUNNING", currentRound: 1, roundStatus: "ENDED" } });
      await vi.advanceTimersByTimeAsync(20_000);
      const posts = vendor.log.filter((x) => x.step.endsWith("/end-current"));
      expect(posts.length).toBeGreaterThanOrEqual(2);
      expect(native.calls.filter((m) => m === "end")).toHaveLength(1);
      expect(JSON.parse(posts.at(-1)!.body.detailJson).giftScore).toBe(700);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a round the vendor kept running while the runtime was gone", () => {
  beforeEach(() => {
    resetFakes("en_US");
    vendor.answers.set("/start-current", { success: false, error: "only idle round can be started" });
  });

  const T = 1_766_000_000_000;
  const round = (fields: object) => ({ success: true, data: [{ id: "r0", roundNumber: 0, status: "ENDED", startTime: T - 900_000 }, { id: "r1", roundNumber: 1, status: "RUNNING", ...fields }] });
  const records = {
    success: true,
    data: [
      { id: "g1", totalCost: 100, assignedAnchorId: "a1" },
      { id: "g2", totalCost: "30", anchorId: "a1" },
      { id: "g3", totalCost: 20, assignedAnchorId: "a2" },
      { id: "g4", totalCost: 50, assignedAnchorId: null },
    ],
  };

  it.each([
    ["free: resumed at the vendor's start with the booked scores", "free", round({ startTime: T }), records, { roundStartedAt: T, anchorScores: { a1: 130, a2: 20 } }, null],
    ["free: a start given as a date text", "free", round({ startTime: new Date(T).toISOString() }), { success: true, data: [] }, { roundStartedAt: T, anchorScores: {} }, null],
    ["free: a round without a start is started", "free", round({ startTime: null }), records, "start", null],
    ["free: unreadable records stop the start", "free", round({ startTime: T }), { success: false, error: "records down" }, null, "records down"],
    ["pk: resumed with the seats' booked scores", "pk", round({ startTime: T }), records, { roundStartedAt: T, anchorScores: { a1: 130, a2: 20 } }, null],
    ["multi-PK: resumed the same way", "multi_pk", round({ startTime: T }), records, { roundStartedAt: T, anchorScores: { a1: 130, a2: 20 } }, null],
  ] as const)("%s", async (_name, mode, rounds, gifts, sent, error) => {
    vendor.answers.set("/rounds?roundType", rounds);
    vendor.answers.set("/rounds/r1/gifts", gifts);
    await cycleOf(mode, {}, "idle").start();
    const runtime = vendor.log.filter((x) => x.step === "start" || x.step === "resumeRound");
    if (sent === "start") expect(runtime).toEqual([{ step: "start", body: undefined }]);
    else if (sent) expect(runtime).toEqual([{ step: "resumeRound", body: sent }]);
    else expect(runtime).toEqual([]);
    expect(lastError()).toBe(error ?? undefined);
  });
});

describe("a round left paused when the program closed", () => {
  beforeEach(() => {
    resetFakes("en_US");
  });

  const T = 1_766_000_000_000;
  const rounds = { success: true, data: [{ id: "r1", roundNumber: 1, status: "RUNNING", startTime: T }] };
  const records = { success: true, data: [{ id: "g1", totalCost: 80, assignedAnchorId: "a2" }] };

  it.each([
    ["the runtime never played it: set up, the booked scores, the clock in full", "none", { roundStartedAt: T + 600_000, anchorScores: { a2: 80 } }],
    ["the runtime holds it paused: a plain resume", "paused", "start"],
    ["the runtime holds it paused, the page not told yet (a reload): a plain resume", "unheard", "start"],
  ] as const)("%s", async (_name, held, sent) => {
    vi.useFakeTimers({ now: T + 600_000, toFake: ["Date"] });
    try {
      const cycle = cycleOf("pk", {}, "idle");
      const store = useAppStore();
      store.currentSession = { ...store.currentSession, currentRound: 1, currentRoundStatus: "PAUSED" } as never;
      const paused = fx.snapshot({ mode: "pk", configId: "p1", sessionId: "s1", currentRound: 1, roundStatus: "paused" });
      store.runtimeSnapshot = held === "paused" ? paused : null;
      if (held === "unheard") native.replies.set("getSnapshot", { snapshot: paused });
      vendor.answers.set("/resume-current", { success: true, data: { sessionStatus: "RUNNING", currentRound: 1, roundStatus: "RUNNING" } });
      vendor.answers.set("/rounds?roundType", rounds);
      vendor.answers.set("/rounds/r1/gifts", records);
      await cycle.resume();
      const runtime = vendor.log.filter((x) => x.step === "start" || x.step === "resumeRound");
      if (sent === "start") {
        expect(runtime).toEqual([{ step: "start", body: undefined }]);
        expect(native.calls).not.toContain("configure");
      } else {
        expect(runtime).toEqual([{ step: "resumeRound", body: sent }]);
        expect(native.calls.indexOf("configure")).toBeGreaterThanOrEqual(0);
        expect(native.calls.indexOf("configure")).toBeLessThan(native.calls.indexOf("resumeRound"));
      }
      expect(lastError()).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
