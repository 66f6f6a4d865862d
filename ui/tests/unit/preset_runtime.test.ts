import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const vendor = vi.hoisted(() => ({ answers: new Map<string, any>(), calls: [] as { path: string; method?: string; body?: unknown }[] }));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async (path: string, options: { method?: string; body?: unknown } = {}) => {
    vendor.calls.push({ path, method: options.method, body: options.body });
    return vendor.answers.get(path) ?? { success: true };
  },
}));

import { syncRuntime } from "../../src/pages/mode_page_kit/runtime_sync";
import { sessionCleanup } from "../../src/pages/mode_page_kit/session_cleanup";
import { presetOfVendor } from "../../src/domain/preset_record";
import { useAppStore } from "../../src/stores/app";
import * as fx from "./fixtures";

function runtimeBridge(answers: Record<string, any> = {}) {
  const calls: { method: string; payload: unknown }[] = [];
  const runtime: Record<string, (p?: unknown) => Promise<unknown>> = {};
  for (const method of ["refreshPresetContext", "configure", "end", "dispose"])
    runtime[method] = async (payload?: unknown) => {
      calls.push({ method, payload });
      return answers[method] ?? { success: true };
    };
  (window as any).electronAPI = { runtime };
  return calls;
}

const preset = (mode: string) => presetOfVendor({ id: "p1", name: "C", gameMode: mode.toUpperCase(), anchors: [{ id: "a1" }] }, () => ({}));

describe("runtime synchronisation after a save", () => {
  let store: ReturnType<typeof useAppStore>;
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
    store = useAppStore();
    store.currentRoom = { id: "r1", tiktokId: "host" };
    store.user = { id: "u", accessToken: "tok" };
  });
  afterEach(() => delete (window as any).electronAPI);

  function play(mode: string, snapshotRound: number, sessionRound = 2) {
    store.currentSession = fx.session({ id: "s1", mode, presetId: "p1", status: "running", currentRound: sessionRound });
    store.runtimeSnapshot = { mode, configId: "p1", sessionId: "s1", currentRound: snapshotRound } as any;
  }

  it("refreshes a solo preset played in this round, and leaves a snapshot of another round alone", async () => {
    const calls = runtimeBridge();
    play("solo", 2);
    expect(await syncRuntime(store, preset("solo"), { free: {} }, () => {})).toBe(true);
    expect(calls.map((c) => c.method)).toEqual(["refreshPresetContext"]);
    expect(calls[0].payload).toMatchObject({ currentRound: 2, preset: { id: "p1", mode: "solo" }, modeSettings: { free: {} } });
    calls.length = 0;
    play("solo", 1);
    expect(await syncRuntime(store, preset("solo"), {}, () => {})).toBe(true);
    expect(calls).toEqual([]);
  });

  it("falls back to configuring a free preset when the refresh fails, and reports a failed configure", async () => {
    const calls = runtimeBridge({ refreshPresetContext: { success: false, error: "x" }, configure: { success: false } });
    play("free", 2);
    const failures: string[] = [];
    expect(await syncRuntime(store, preset("free"), {}, (text) => failures.push(text))).toBe(false);
    expect(calls.map((c) => c.method)).toEqual(["refreshPresetContext", "configure"]);
    expect(calls[1].payload).toMatchObject({ roomId: "r1", roomTiktokId: "host", sessionId: "s1", accessToken: "tok", currentRound: 2 });
    expect(failures).toEqual(["Config not applied"]);
  });

  it.each([
    ["PK in its open session's round", "pk", () => {}, 2],
    ["PK of an ended session", "pk", (st: any) => (st.currentSession = fx.session({ ...st.currentSession, status: "ended" })), null],
    ["multi-PK of another session, at the snapshot's round", "multi_pk", (st: any) => (st.currentSession = null), 3],
    ["multi-PK snapshot of another preset", "multi_pk", (st: any) => (st.runtimeSnapshot = { ...st.runtimeSnapshot, configId: "p2" }), null],
  ])("refreshes only (never configures) %s", async (_n, mode, change, round) => {
    const calls = runtimeBridge({ refreshPresetContext: { success: false, error: "refused" } });
    play(mode, mode === "pk" ? 2 : 3, mode === "pk" ? 2 : 3);
    change(store);
    const failures: string[] = [];
    expect(await syncRuntime(store, preset(mode), {}, (text) => failures.push(text))).toBe(round === null);
    expect(calls.map((c) => (c.payload as any).currentRound)).toEqual(round === null ? [] : [round]);
    expect(calls.every((c) => c.method === "refreshPresetContext")).toBe(true);
    expect(failures).toEqual(round === null ? [] : ["refused"]);
  });

  it("sends nothing for a free preset without its open session", async () => {
    const calls = runtimeBridge();
    play("free", 2);
    store.currentSession = fx.session({ ...store.currentSession, status: "ended" });
    expect(await syncRuntime(store, preset("free"), {}, () => {})).toBe(true);
    expect(calls).toEqual([]);
  });
});

describe("session cleanup before a preset is deleted", () => {
  let store: ReturnType<typeof useAppStore>;
  beforeEach(() => {
    vendor.calls.length = 0;
    vendor.answers.clear();
    setActivePinia(createPinia());
    store = useAppStore();
    store.currentSession = { id: "s1", mode: "free", presetId: "p1", status: "running", currentRound: 1 };
  });
  afterEach(() => delete (window as any).electronAPI);

  it("ends the round and the session, then the runtime that played it", async () => {
    const calls = runtimeBridge();
    store.runtimeSnapshot = { sessionId: "s1", roundStatus: "running" } as any;
    vendor.answers.set("/sessions/s1/end", { success: true, data: { id: "s1", status: "ended" } });
    await sessionCleanup(store, "p1");
    expect(vendor.calls.map((c) => `${c.method} ${c.path}`)).toEqual(["POST /rounds/session/s1/end-current", "POST /sessions/s1/end"]);
    expect(store.currentSession?.status).toBe("ended");
    expect(calls.map((c) => c.method)).toEqual(["end", "dispose"]);
    expect(store.runtimeSnapshot).toBeNull();
  });

  it("skips an ended round, goes on when ending the round fails, and throws when the session cannot end", async () => {
    runtimeBridge();
    store.runtimeSnapshot = { sessionId: "s1", roundStatus: "ended" } as any;
    vendor.answers.set("/sessions/s1/end", { success: false, error: "busy" });
    await expect(sessionCleanup(store, "p1")).rejects.toThrow("busy");
    expect(vendor.calls.map((c) => c.path)).toEqual(["/sessions/s1/end"]);

    vendor.calls.length = 0;
    store.runtimeSnapshot = null;
    vendor.answers.set("/rounds/session/s1/end-current", { success: false, error: "Ended session cannot modify rounds" });
    vendor.answers.set("/sessions/s1/end", { success: true, data: { id: "s1", status: "ENDED" } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await sessionCleanup(store, "p1");
    expect(warn).not.toHaveBeenCalled();
    expect(vendor.calls.map((c) => c.path)).toEqual(["/rounds/session/s1/end-current", "/sessions/s1/end"]);
    warn.mockRestore();
  });

  it("does nothing for another preset's or an ended session", async () => {
    await sessionCleanup(store, "p2");
    store.currentSession = fx.session({ ...store.currentSession, status: "ended" });
    await sessionCleanup(store, "p1");
    expect(vendor.calls).toEqual([]);
  });
});
