import { describe, expect, it, vi } from "vitest";
import { effectScope, ref } from "vue";
import { snapshotSelection, useEliminations } from "../../src/pages/operations/shared/anchor_selection";
import { runtimeCall } from "../../src/pages/operations/shared/use_round_life_cycle";

vi.mock("../../src/pages/operations/shared/use_round_life_cycle", () => ({ runtimeCall: vi.fn() }));
import { BEAT_LATE_MS } from "../../src/stores/clock_beat";
import { adjustmentsAffectProgress, mainActionKey, roundStatusKey, useDeckShown, useTicker } from "../../src/pages/operations/shared/panel_support";
import { createPinia, setActivePinia } from "pinia";
import { useAppStore } from "../../src/stores/app";
import * as fx from "./fixtures";

describe("what the single-anchor panels share", () => {
  it.each([
    ["the snapshot's selected anchor", { free: { selectedAnchorId: "b" }, activeAnchorId: "c" }, "b"],
    ["else its active anchor", { activeAnchorId: 3 }, "3"],
    ["else the first, when the snapshot's is not in the preset", { free: { selectedAnchorId: "zz" } }, "a"],
    ["the first without a snapshot", null, "a"],
  ])("selects %s", (_name, snapshot, selected) => {
    expect(snapshotSelection(fx.snapshotOrNull(snapshot), ["a", "b", "3"])).toBe(selected);
  });

  it("selects nobody in a preset without anchors", () => {
    expect(snapshotSelection(fx.snapshot({ free: { selectedAnchorId: "b" } }), [])).toBeNull();
  });

  it.each([
    [{ ticketAdjustmentAffectsProgress: true }, true],
    [{ ticket_adjustment_affects_progress: true }, true],
    [{ ticketAdjustmentAffectsProgress: false, ticket_adjustment_affects_progress: true }, false],
    [{}, false],
    [null, false],
  ])("reads the room's progress setting from %j: %s", (room, on) => {
    expect(adjustmentsAffectProgress(room)).toBe(on);
  });

  it("labels the main button and the round's status", () => {
    expect((["idle", "running", "paused", "ended"] as const).map(mainActionKey)).toEqual([
      "operationPanel.common.start",
      "operationPanel.common.pause",
      "operationPanel.common.resume",
      "operationPanel.common.start",
    ]);
    expect([roundStatusKey("ended", false), roundStatusKey("idle", true)]).toEqual(["operationPanel.common.ended", "operationPanel.common.standby"]);
  });

  it("shows the deck only on the home page of a window that is shown", () => {
    setActivePinia(createPinia());
    const store = useAppStore();
    const state = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    const hide = (value: DocumentVisibilityState) => {
      state.mockReturnValue(value);
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      const shown = useDeckShown();
      store.setActiveTab("home");
      expect(shown.value).toBe(true);
      hide("hidden");
      expect(shown.value).toBe(false);
      hide("visible");
      expect(shown.value).toBe(true);
      store.setActiveTab("reports");
      expect(shown.value).toBe(false);
    } finally {
      state.mockRestore();
      document.dispatchEvent(new Event("visibilitychange"));
    }
  });

  describe("eliminations", () => {
    function panel(session: any, snapshot: any) {
      vi.mocked(runtimeCall).mockReset();
      return useEliminations({ session: ref(session), snapshot: ref(snapshot), selected: ref("a"), refused: "sync failed" });
    }

    it("are none without a session and the snapshot's while one is open", () => {
      expect(panel(null, { free: { eliminatedAnchorIds: ["b"] } }).eliminated.value).toEqual([]);
      expect(panel({ id: "s1" }, { free: { eliminatedAnchorIds: [2] } }).eliminated.value).toEqual(["2"]);
    });

    it("stay the same list while each new state's list reads the same", () => {
      const snapshot = ref<any>({ free: { eliminatedAnchorIds: ["b", 3] } });
      const e = useEliminations({ session: ref({ id: "s1" } as any), snapshot, selected: ref("a"), refused: "sync failed" });
      const first = e.eliminated.value;
      snapshot.value = { free: { eliminatedAnchorIds: ["b", "3"] } };
      expect(e.eliminated.value).toBe(first);
      for (const next of [["b"], ["3", "b"], ["b", "3", "c"]]) {
        snapshot.value = { free: { eliminatedAnchorIds: next } };
        expect(e.eliminated.value).toEqual(next);
      }
    });

    it("toggle at once and tell the runtime with the selected anchor", async () => {
      const e = panel({ id: "s1" }, { free: {} });
      vi.mocked(runtimeCall).mockResolvedValue({ success: true });
      expect(await e.toggle("b")).toBeNull();
      expect(e.eliminated.value).toEqual(["b"]);
      expect(vi.mocked(runtimeCall).mock.calls).toEqual([["updateModeSettings", { free: { selectedAnchorId: "a", eliminatedAnchorIds: ["b"] } }]]);
      await e.toggle("b");
      expect(e.eliminated.value).toEqual([]);
    });

    it("come back when the runtime refuses, with its text or the fallback", async () => {
      const e = panel({ id: "s1" }, { free: {} });
      vi.mocked(runtimeCall).mockResolvedValueOnce({ success: false, error: "no round" }).mockResolvedValueOnce({ success: false });
      expect(await e.toggle("b")).toBe("no round");
      expect(await e.toggle("b")).toBe("sync failed");
      expect(e.eliminated.value).toEqual([]);
    });

    it("stay on the page alone while the runtime has no snapshot", async () => {
      const e = panel({ id: "s1" }, null);
      expect(await e.toggle("c")).toBeNull();
      expect(e.eliminated.value).toEqual(["c"]);
      expect(runtimeCall).not.toHaveBeenCalled();
    });
  });
});

describe("the panels' clock", () => {
  it("ticks on its own and reads the time afresh when a state comes, until its scope ends", () => {
    vi.useFakeTimers({ now: 10_000 });
    try {
      const state = ref({ n: 1 });
      const scope = effectScope();
      const now = scope.run(() => useTicker(250, state))!;
      expect(now.value).toBe(10_000);
      vi.setSystemTime(10_100);
      state.value = { n: 2 };
      expect(now.value).toBe(10_100);
      // The page's beat turns a moment after its instant.
      vi.advanceTimersByTime(250 + BEAT_LATE_MS);
      const ticked = now.value;
      expect(ticked).toBeGreaterThan(10_100);
      scope.stop();
      vi.setSystemTime(20_000);
      state.value = { n: 3 };
      vi.advanceTimersByTime(1000);
      expect(now.value).toBe(ticked);
    } finally {
      vi.useRealTimers();
    }
  });
});
