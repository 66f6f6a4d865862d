import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick, watch } from "vue";
import { buildElectronApi } from "../../src/bridge/electron_api";
import { setLocale } from "../../src/i18n";
import { useAppStore } from "../../src/stores/app";
import type { RuntimeSnapshot } from "../../src/bridge/runtime_snapshot";
import { listenToRuntime, statusToastGate } from "../../src/shell/runtime_listeners";
import { fakeShell, flush } from "./fake_shell";

describe("runtime intake", () => {
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
    setLocale("en_US");
  });

  it("stores states, events and statuses, toasts the listed error keys and stops collection once when busy", async () => {
    const shell = fakeShell();
    let release = () => {};
    shell.answers.set("live_ws_disconnect", () => new Promise((r) => (release = () => r({ success: true }))));
    window.electronAPI = buildElectronApi(shell);
    const store = useAppStore();
    store.selectRoom({ id: "r1", tiktokId: "host" });
    const toasts: string[] = [];
    const events: Event[] = [];
    const stop = listenToRuntime(store, (title, text) => toasts.push(`${title}: ${text}`), (e) => events.push(e));
    await flush();

    shell.emit("runtime-state", { type: "state", payload: { mode: "pk", roomId: "r1", roundStatus: "running" } });
    shell.emit("runtime-state", { type: "state", payload: { mode: "pk", roomId: "r9", roundStatus: "ended" } });
    shell.emit("runtime-event", { type: "event", payload: { type: "TARGET_REACHED" } });
    shell.emit("runtime-status", { status: "error", detailKey: "runtime.status.producerOccupied" });
    shell.emit("runtime-status", { status: "error", detailKey: "runtime.status.producerOccupied" });
    shell.emit("runtime-status", { status: "error", detailKey: "runtime.status.serverRejected" });
    shell.emit("runtime-uplink-status", { status: "error", detailKey: "runtime.status.accountBusyOtherDevice" });
    shell.emit("runtime-uplink-status", { status: "error", detailKey: "runtime.status.accountBusyOtherDevice" });
    shell.emit("runtime-uplink-status", { status: "error", detailKey: "runtime.status.deviceSessionSuperseded" });
    await flush();
    release();
    await flush();

    expect(store.runtimeSnapshot?.roundStatus).toBe("running");
    await vi.waitFor(() => expect(store.runtimeEvents).toEqual([{ type: "TARGET_REACHED" }]));
    expect(store.runtimeStatus).toEqual({ status: "error", detailKey: "runtime.status.serverRejected" });
    expect(toasts).toEqual([
      "Error: Room already open on another device",
      "Error: Your account is already collecting on another device. Stop it there before starting here.",
    ]);
    expect(shell.calls.filter((c) => c.command === "live_ws_disconnect")).toHaveLength(1);
    expect(shell.calls.find((c) => c.command === "log_write")?.args.payload).toMatchObject({
      level: "warn", page: "runtime", message: "collection stopped because account is busy on another device",
    });
    expect(events.map((e) => [e.type, (e as CustomEvent).detail])).toEqual([["auth-expired", { status: 401, reason: "device_superseded" }]]);
    stop();
    delete (window as any).electronAPI;
  });

  it("takes a frame's pushed states and events together, in the order they came, none lost", async () => {
    const shell = fakeShell();
    window.electronAPI = buildElectronApi(shell);
    const store = useAppStore();
    store.selectRoom({ id: "r1", tiktokId: "host" });
    const stop = listenToRuntime(store, () => {}, () => {});
    await flush();
    // States without a running clock (prepared, ended) always replace the one held.
    const state = (round: number, mark: string) => ({ type: "state", payload: { mode: "free", roomId: "r1", currentRound: round, mark } as unknown as RuntimeSnapshot });
    const markOf = (s: RuntimeSnapshot | null) => (s as unknown as { mark?: string } | null)?.mark;
    const seen: unknown[] = [];
    const off = watch(() => store.runtimeSnapshot, (s) => seen.push(markOf(s)));

    shell.emit("runtime-state", state(1, "a"));
    for (let i = 1; i <= 5; i++) shell.emit("runtime-event", { type: "event", payload: { eventType: "GIFT_RECEIVED", i } });
    shell.emit("runtime-state", state(1, "b"));
    await vi.waitFor(() => expect(store.runtimeEvents).toHaveLength(5));
    expect(store.runtimeEvents.map((e) => e.i)).toEqual([5, 4, 3, 2, 1]);
    expect(seen).toEqual(["b"]);

    // A command's answer after pushed states: they come first, so the
    // answer is what stays.
    shell.emit("runtime-state", state(2, "c"));
    store.setRuntimeSnapshot(state(2, "d").payload);
    shell.emit("runtime-event", { type: "event", payload: { i: 6 } });
    await vi.waitFor(() => expect(store.runtimeEvents).toHaveLength(6));
    await nextTick();
    expect(markOf(store.runtimeSnapshot)).toBe("d");
    expect(seen).toEqual(["b", "d"]);
    off();
    stop();
    delete (window as any).electronAPI;
  });

  it("hands the events over with the next state taken, before their own timer", async () => {
    vi.useFakeTimers();
    try {
      const shell = fakeShell();
      window.electronAPI = buildElectronApi(shell);
      const store = useAppStore();
      store.selectRoom({ id: "r1", tiktokId: "host" });
      const stop = listenToRuntime(store, () => {}, () => {});
      await vi.advanceTimersByTimeAsync(0);
      const handed: number[] = [];
      const off = watch(() => store.runtimeSnapshot, () => handed.push(store.runtimeEvents.length), { flush: "sync" });

      for (let i = 1; i <= 3; i++) shell.emit("runtime-event", { type: "event", payload: { i } });
      shell.emit("runtime-state", { type: "state", payload: { mode: "free", roomId: "r1", currentRound: 1 } });
      // A frame comes long before the events' own 100 ms.
      await vi.advanceTimersByTimeAsync(20);
      expect(handed).toEqual([3]);
      expect(store.runtimeEvents.map((e) => e.i)).toEqual([3, 2, 1]);

      // Without a state, the events still come on their own.
      shell.emit("runtime-event", { type: "event", payload: { i: 4 } });
      await vi.advanceTimersByTimeAsync(20);
      expect(store.runtimeEvents).toHaveLength(3);
      await vi.advanceTimersByTimeAsync(100);
      expect(store.runtimeEvents.map((e) => e.i)).toEqual([4, 3, 2, 1]);
      off();
      stop();
    } finally {
      vi.useRealTimers();
      delete (window as any).electronAPI;
    }
  });

  it("shows a key again after the quiet period or after another key", () => {
    let now = 0;
    const gate = statusToastGate(() => now);
    const shown = [];
    for (const [at, key] of [[0, "a"], [9_999, "a"], [10_000, "a"], [10_001, "b"], [10_002, "a"]] as const) {
      now = at;
      shown.push(gate(key));
    }
    expect(shown).toEqual([true, false, true, true, true]);
  });
});
