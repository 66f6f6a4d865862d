import { createPinia, setActivePinia } from "pinia";
import { afterEach, describe, expect, it, vi } from "vitest";
import { savePresetOrder } from "../../src/api/presets";
import { t } from "../../src/i18n";
import { usePresetOrder } from "../../src/pages/team_settings/preset_order";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";
import { effectScope, nextTick, reactive, ref } from "vue";
import {
  PANEL_CACHE_MAX_AGE_MS,
  cachedValue,
  PANEL_CACHE_WRITE_DELAY_MS,
  panelCacheKey,
  readPanelCache,
  sweepPanelCaches,
  usePanelViewCache,
  writePanelCache,
  type ViewScope,
} from "../../src/pages/operations/shared/panel_view_cache";
import { holdingLeftoverCleanup, leftoverPlan, watchSessionLeftovers } from "../../src/live/leftover_runtime";
import { soloFramePicture, soloStagePicture, soloStandbyPicture, soloUpgradePicture } from "../../src/pages/operations/solo/solo_pictures";
import { selectedRecord, soloLeaderboard } from "../../src/pages/operations/solo/solo_view";
import * as fx from "./fixtures";

vi.mock("../../src/api/presets", () => ({ savePresetOrder: vi.fn() }));

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const scope: ViewScope = { mode: "solo", userId: "u 1", roomId: "r/1", presetId: "p1", sessionId: "s1" };

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe("panel view cache", () => {
  it.each([
    ["every id known", scope, "ZELTOP:operation-panel-cache:v1:solo:u%201:r%2F1:p1:s1"],
    ["free mode", { ...scope, mode: "free" as const, userId: 7 }, "ZELTOP:operation-panel-cache:v1:free:7:r%2F1:p1:s1"],
    ["no account", { ...scope, userId: undefined }, null],
    ["no room", { ...scope, roomId: "" }, null],
    ["no preset", { ...scope, presetId: null }, null],
    ["no session", { ...scope, sessionId: " " }, null],
    ["an ended session", { ...scope, sessionEnded: true }, null],
  ])("keys a panel's view by its ids: %s", (_name, s, key) => {
    expect(panelCacheKey(s)).toBe(key);
  });

  const now = 1_800_000_000_000;
  it.each([
    ["a fresh entry", JSON.stringify({ version: 1, savedAt: now - 1000, payload: { ui: { activeDataTab: "users" } } }), { activeDataTab: "users" }],
    ["one exactly 7 days old", JSON.stringify({ version: 1, savedAt: now - PANEL_CACHE_MAX_AGE_MS, payload: { ui: {} } }), {}],
    ["one older than 7 days", JSON.stringify({ version: 1, savedAt: now - PANEL_CACHE_MAX_AGE_MS - 1, payload: { ui: {} } }), null],
    ["another version", JSON.stringify({ version: 2, savedAt: now, payload: { ui: {} } }), null],
    ["no time", JSON.stringify({ version: 1, payload: { ui: {} } }), null],
    ["a list for ui", JSON.stringify({ version: 1, savedAt: now, payload: { ui: [] } }), null],
    ["unreadable text", "{not json", null],
  ])("reads %s, removing what is not current", (_name, text, ui) => {
    localStorage.setItem("k", text);
    expect(readPanelCache(localStorage, "k", now)).toEqual(ui);
    expect(localStorage.getItem("k") !== null).toBe(ui !== null);
  });

  it.each([
    ["isManualRosterSet", true, true],
    ["isManualRosterSet", "true", undefined],
    ["waitingOrderIds", ["a", 2], undefined],
    ["selectedDefenderId", null, null],
  ] as const)("reads the cached %s %j as %j", (field, value, wanted) => {
    expect(cachedValue(field, value)).toEqual(wanted);
  });

  it("sweeps expired, foreign and unreadable caches at start and keeps the rest", () => {
    const prefix = "ZELTOP:operation-panel-cache:v1:";
    writePanelCache(localStorage, prefix + "solo:u:r:p:fresh", { a: 1 }, now);
    writePanelCache(localStorage, prefix + "solo:u:r:p:old", {}, now - PANEL_CACHE_MAX_AGE_MS - 1);
    localStorage.setItem(prefix + "free:u:r:p:broken", "x");
    localStorage.setItem("ZELTOP:operations:selected-preset:v1:u:r", "p");
    sweepPanelCaches(localStorage, now);
    expect(Object.keys(localStorage).sort()).toEqual([prefix + "solo:u:r:p:fresh", "ZELTOP:operations:selected-preset:v1:u:r"]);
  });

  function panel(state: { sessionId: string | null }, cached?: Record<string, unknown>) {
    const key = (sid: string) => panelCacheKey({ ...scope, sessionId: sid })!;
    if (cached) writePanelCache(localStorage, key("s1"), cached, Date.now());
    const fields = {
      activeDataTab: ref<string | null>("round"),
      selectedRoundKey: ref<string | null>("current"),
      anchorOrderIds: ref<string[]>([]),
      selectedAnchorId: ref<string | null>("a"),
    };
    const effects = effectScope();
    effects.run(() =>
      usePanelViewCache({ scope: () => ({ ...scope, sessionId: state.sessionId }), fields, anchorIds: () => ["a", "b"] }),
    );
    return { fields, effects, key, stored: (sid: string) => JSON.parse(localStorage.getItem(key(sid)) ?? "null")?.payload?.ui };
  }

  it("restores once per session id, ignoring values of the wrong shape", async () => {
    vi.useFakeTimers();
    const state = reactive({ sessionId: "s1" as string | null });
    const p = panel(state, { activeDataTab: "users", selectedRoundKey: 3, anchorOrderIds: ["b", "gone", "a"], selectedAnchorId: "gone", searchKeyword: "x" });
    // A round key of the wrong type and anchors no longer in the preset are not restored.
    expect([p.fields.activeDataTab.value, p.fields.selectedRoundKey.value, p.fields.anchorOrderIds.value, p.fields.selectedAnchorId.value]).toEqual([
      "users",
      "current",
      ["b", "a"],
      "a",
    ]);
    // The host changes the view; another session comes and goes; the first
    // session's view is not restored over what the host did meanwhile.
    p.fields.activeDataTab.value = "anchors";
    await nextTick();
    state.sessionId = "s2";
    await nextTick();
    p.fields.activeDataTab.value = "round";
    state.sessionId = "s1";
    await nextTick();
    expect(p.fields.activeDataTab.value).toBe("round");
    expect(p.stored("s1").activeDataTab).toBe("anchors");
    p.effects.stop();
  });

  it("writes 750 ms after the last change and flushes a pending write when the panel closes", async () => {
    vi.useFakeTimers();
    const p = panel(reactive({ sessionId: "s1" }));
    p.fields.selectedRoundKey.value = "round-1";
    await nextTick();
    vi.advanceTimersByTime(PANEL_CACHE_WRITE_DELAY_MS - 1);
    p.fields.activeDataTab.value = "users";
    await nextTick();
    vi.advanceTimersByTime(PANEL_CACHE_WRITE_DELAY_MS - 1);
    expect(p.stored("s1")).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(p.stored("s1")).toEqual({ activeDataTab: "users", selectedAnchorId: "a", selectedRoundKey: "round-1", anchorOrderIds: [] });
    p.fields.anchorOrderIds.value = ["a"];
    await nextTick();
    p.effects.stop();
    expect(p.stored("s1").anchorOrderIds).toEqual(["a"]);
  });

  it("keeps nothing without a session", async () => {
    vi.useFakeTimers();
    const p = panel(reactive({ sessionId: null }));
    p.fields.activeDataTab.value = "users";
    await nextTick();
    vi.advanceTimersByTime(PANEL_CACHE_WRITE_DELAY_MS);
    p.effects.stop();
    expect(localStorage.length).toBe(0);
  });
});

describe("preset tab order", () => {
  const vendorPreset = (id: string) => ({ id, name: id, gameMode: "FREE", configJson: "{}", targetGiftsJson: "{}", anchors: [] });
  function deck(tiktokId: string | null) {
    localStorage.clear();
    setActivePinia(createPinia());
    const store = useAppStore();
    store.selectRoom(tiktokId === null ? ({ id: "r1" } as any) : { id: "r1", tiktokId });
    store.presets = [fx.preset({ id: "a" }), fx.preset({ id: "b" }), fx.preset({ id: "c" })];
    return { store, order: usePresetOrder(), ids: () => store.presets.map((p: any) => p.id), toasts: () => useToasts().toasts.map((x) => x.text) };
  }

  it.each([
    ["the vendor's answer replaces the list", "host", { success: true, data: ["c", "b", "a"].map(vendorPreset) }, ["c", "b", "a"], []],
    ["a refused save brings the old order back", "host", { success: false, error: "order refused" }, ["a", "b", "c"], ["order refused"]],
    ["a failure without text says so", "host", { success: false }, ["a", "b", "c"], [t("presetOrderSaveFailed")]],
    ["no room, no save", null, null, ["a", "b", "c"], [t("presetOrderContextMissing")]],
  ])("%s", async (_name, room, answer, ids, toasts) => {
    vi.mocked(savePresetOrder).mockReset().mockResolvedValue(answer as any);
    const d = deck(room);
    await d.order.reorder("c", "a");
    expect(d.ids()).toEqual(ids);
    expect(d.toasts()).toEqual(toasts);
    expect(vi.mocked(savePresetOrder).mock.calls.map((c) => c.slice(1))).toEqual(room ? [[room, ["c", "a", "b"]]] : []);
  });

  it("shows the new order at once and takes no other drag while saving", async () => {
    let answer = (_: any) => {};
    vi.mocked(savePresetOrder).mockReset().mockReturnValue(new Promise((r) => (answer = r)));
    const d = deck("host");
    const saving = d.order.reorder("c", "a");
    expect(d.ids()).toEqual(["c", "a", "b"]);
    await d.order.reorder("b", "c");
    expect(savePresetOrder).toHaveBeenCalledTimes(1);
    answer({ success: true, data: ["c", "a", "b"].map(vendorPreset) });
    await saving;
    expect([d.ids(), d.order.saving.value]).toEqual([["c", "a", "b"], false]);
  });
});

describe("leftover runtime clean-up", () => {
  const open = { id: "s1", status: "RUNNING", gameMode: "SOLO" };
  it.each([
    ["the session ended, its game left", { ...open, status: "ENDED" }, { sessionId: "s1" }, { dispose: true, clearSession: true }],
    ["the session ended, no game", { ...open, status: "ended" }, null, { dispose: false, clearSession: true }],
    ["another session's game", open, { sessionId: "s0" }, { dispose: true, clearSession: false }],
    ["a game without a session", null, { sessionId: "s0" }, { dispose: true, clearSession: false }],
    ["the open session's game", open, { sessionId: "s1" }, null],
    ["an open session, no game yet", open, null, null],
    ["nothing at all", null, null, null],
  ])("%s", (_name, session, snapshot, plan) => {
    expect(leftoverPlan(session, fx.snapshotOrNull(snapshot))).toEqual(plan);
  });

  it("waits for a held step and cleans up what it left", async () => {
    const store = reactive({
      currentSession: { ...open } as any,
      runtimeSnapshot: { sessionId: "s1" } as any,
      setRuntimeSnapshot(s: any) {
        store.runtimeSnapshot = s;
      },
    });
    const disposed: string[] = [];
    const stop = watchSessionLeftovers(store, async () => void disposed.push(store.runtimeSnapshot?.sessionId));
    let finish = () => {};
    const held = holdingLeftoverCleanup(async () => {
      // A step opens a new session and only then configures its game.
      store.currentSession = { ...open, id: "s2" };
      await new Promise<void>((r) => (finish = r));
      store.runtimeSnapshot = { sessionId: "s2" };
    });
    await flush();
    expect(disposed).toEqual([]);
    finish();
    await held;
    await flush();
    expect(disposed).toEqual([]);
    // The session ends: its game is disposed and the session cleared.
    store.currentSession = { ...store.currentSession, status: "ENDED" };
    await flush();
    expect([disposed, store.runtimeSnapshot, store.currentSession]).toEqual([["s2"], null, null]);
    stop();
  });
});

describe("solo stage pictures", () => {
  const base = { prepared: false, status: "running", phase: "lv2" as const, transition: "none", remainingSeconds: 42, numberStyle: 2, language: "ja_JP" };
  const file = (url: string | null) => url?.split("/").pop() ?? null;
  it.each([
    ["stand-by while prepared", { prepared: true, status: "idle" }, "widget_solo_standby_ja_JP.png"],
    ["the zero digit in the zero transition", { transition: "zero" }, "widget_freedom_time_style2_running_0.png"],
    ["the clock in the clock transition", { transition: "clock" }, "icon_clock.png"],
    ["no transition picture in fever", { transition: "zero", phase: "fever" as const }, null],
    ["the digit of the last ten seconds", { remainingSeconds: 7.2 }, "widget_freedom_time_style2_running_8.png"],
    ["no digit in breakthrough", { remainingSeconds: 3, phase: "breakthrough" as const }, null],
    ["no digit while idle", { remainingSeconds: 3, status: "idle" }, null],
    ["text above ten seconds", {}, null],
  ])("%s", (_name, change, picture) => {
    expect(file(soloStagePicture({ ...base, ...change }))).toBe(picture);
  });

  it("frames by level and rank, shows fever with the third level's frame and the breakthrough's picture", () => {
    expect([soloFramePicture("lv1", 1), soloFramePicture("breakthrough", 2), soloFramePicture("fever", 7), soloFramePicture("lv2", null)].map(file)).toEqual([
      "widget_solo_frame_lv1_top1.png",
      "widget_solo_frame_breakthrough_top2.png",
      "widget_solo_frame_lv3_top3.png",
      "widget_solo_frame_lv2_top3.png",
    ]);
    expect([soloUpgradePicture("lv3", true), soloUpgradePicture("fever", true), soloStandbyPicture("ru_RU")].map(file)).toEqual([
      "widget_solo_upgrade_lv3_noname.png",
      "widget_solo_upgrade_breakthrough.png",
      "widget_solo_standby_en_US.png",
    ]);
  });
});

describe("solo rounds and rankings", () => {
  it("selects a settled round by key and falls back to the current one", () => {
    const records = [{ roundNumber: 2 }, { roundNumber: 1 }];
    expect(selectedRecord("round-1", records)).toBe(records[1]);
    expect(selectedRecord("round-9", records)).toBeNull();
    expect(selectedRecord("current", records)).toBeNull();
  });

  it("ranks every preset anchor by total with adjustments, gaps and leads", () => {
    const rows = soloLeaderboard({
      anchors: [{ id: "a", name: "Ann" }, { id: "b", name: "Bo" }, { id: "c", name: "Cy" }],
      snapshot: fx.snapshot({ leaderboard: [{ id: "a", score: 100, commentVotes: 10, likeVotes: 5, roundCount: 1 }, { id: "b", score: 90 }] }),
      records: [{ anchorId: "b" }, { anchorId: "b" }],
      adjustments: { b: 20 },
      liveAnchorId: "a",
      endedAnchorId: null,
      language: "en_US",
    });
    expect(rows.map((r) => [r.id, r.giftScore, r.votes, r.total, r.rounds, r.marker, r.gap, r.lead])).toEqual([
      ["b", 110, 0, 110, 2, null, 0, 10],
      ["a", 85, 15, 100, 1, "live", 10, 100],
      ["c", 0, 0, 0, 0, null, 100, 0],
    ]);
  });
});
