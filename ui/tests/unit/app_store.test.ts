import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { APP_STORAGE_KEY, useAppStore } from "../../src/stores/app";
import { acceptsSnapshot } from "../../src/stores/runtime_intake";
import { BRAND_DARK_THEME_KEY, migratePersistedState } from "../../src/stores/settings";
import * as fx from "./fixtures";

function token(alg: string) {
  const b64 = (o: object) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `${b64({ alg, typ: "JWT" })}.${b64({ sub: "1" })}.sig`;
}

describe("stored container migration", () => {
  it.each([
    ["a theme outside the three", { theme: "blue" }, { theme: "system" }],
    ["a legacy language code", { language: "zh" }, { language: "zh_CN" }],
    ["ja from an older version", { language: "ja" }, { language: "ja_JP" }],
    ["ru, which has no rule", { language: "ru", languageAuto: false }, { language: "ru" }],
    ["a record without the proxy flag", { language: "en_US" }, { useLiveWsProxy: false }],
    ["proxy addresses that are not texts", { liveWsApiProxyUrl: 5, liveWsWsProxyUrl: null }, { liveWsApiProxyUrl: "", liveWsWsProxyUrl: "" }],
    ["a debug flag that is not a boolean", { liveWsDebugEnabled: "yes" }, { liveWsDebugEnabled: false }],
    ["an unknown collect line", { collectLine: "proxy" }, { collectLine: "browser" }],
  ])("corrects %s", (_, stored, expected) => {
    const storage = new Map([[BRAND_DARK_THEME_KEY, "1"]]);
    const fake = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v) } as any;
    const { settings } = migratePersistedState({ settings: stored as any, user: null }, fake);
    expect(settings).toMatchObject(expected);
  });

  it("switches to the dark theme once", () => {
    localStorage.clear();
    expect(migratePersistedState({ settings: { theme: "light" }, user: null }, localStorage).settings.theme).toBe("dark");
    expect(localStorage.getItem(BRAND_DARK_THEME_KEY)).toBe("1");
    expect(migratePersistedState({ settings: { theme: "light" }, user: null }, localStorage).settings.theme).toBe("light");
  });

  it("signs out a legacy login and clears a legacy collector authorization, login notice first", () => {
    const result = migratePersistedState({
      settings: { liveWsAuthorization: token("HS512") },
      user: { id: 1, accessToken: token("HS512") },
    });
    expect(result.user).toBeNull();
    expect(result.settings.liveWsAuthorization).toBe("");
    expect(result.notices).toEqual(["legacyLoginCredentialsCleared", "legacyCollectorCredentialsCleared"]);
    const kept = migratePersistedState({ settings: {}, user: { id: 1, accessToken: token("RS256") } });
    expect(kept.user?.id).toBe(1);
    expect(kept.notices).toEqual([]);
  });
});

describe("container persistence", () => {
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem(BRAND_DARK_THEME_KEY, "1");
    vi.useFakeTimers();
    setActivePinia(createPinia());
  });
  afterEach(() => vi.useRealTimers());

  it("writes once per burst of persisted changes, never for live messages or snapshots", async () => {
    const store = useAppStore();
    const setItem = vi.spyOn(localStorage, "setItem");
    for (let i = 0; i < 500; i++) {
      store.pushLiveMessage({ type: "chat", i });
      store.setRuntimeSnapshot(fx.snapshot({ mode: "free", roundClock: { syncedAt: i } }));
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(setItem.mock.calls.filter(([k]) => k === APP_STORAGE_KEY)).toHaveLength(0);

    store.setSettings({ fontSize: "large" });
    store.setActiveTab("reports");
    store.recentRooms.push({ id: "r1", tiktokId: "host" });
    await nextTick();
    await vi.advanceTimersByTimeAsync(1000);
    const writes = setItem.mock.calls.filter(([k]) => k === APP_STORAGE_KEY);
    expect(writes).toHaveLength(1);
    const saved = JSON.parse(writes[0][1] as string);
    expect(saved.settings.fontSize).toBe("large");
    expect(saved.activeTab).toBe("reports");
    expect(saved.recentRooms).toEqual([{ id: "r1", tiktokId: "host" }]);
    expect(saved).not.toHaveProperty("liveWsMessages");
    expect(saved).not.toHaveProperty("runtimeSnapshot");

    // Setting a field to the value it has writes nothing.
    store.setSettings({ fontSize: "large" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(setItem.mock.calls.filter(([k]) => k === APP_STORAGE_KEY)).toHaveLength(1);
    setItem.mockRestore();
  });

  it("writes a change still in its debounce when the page goes", async () => {
    const store = useAppStore();
    store.setActiveTab("reports");
    await nextTick();
    expect(JSON.parse(localStorage.getItem(APP_STORAGE_KEY) ?? "{}").activeTab).not.toBe("reports");
    window.dispatchEvent(new Event("pagehide"));
    expect(JSON.parse(localStorage.getItem(APP_STORAGE_KEY) ?? "{}").activeTab).toBe("reports");
  });

  it("reads an old record back with every settings default merged in", () => {
    localStorage.setItem(APP_STORAGE_KEY, JSON.stringify({ settings: { language: "zh", theme: "light" }, activeTab: "reports" }));
    const store = useAppStore();
    expect(store.settings.language).toBe("zh_CN");
    expect(store.settings.useLiveWsProxy).toBe(false);
    expect(store.settings.collectLine).toBe("browser");
    expect(store.activeTab).toBe("reports");
  });

  it("takes unreadable stored text as absent", () => {
    localStorage.setItem(APP_STORAGE_KEY, "{not json");
    const store = useAppStore();
    expect(store.activeTab).toBe("settings");
    expect(store.settings.language).toBe("en_US");
  });

  it("keeps the newest 200 live messages and the newest 50 runtime events", () => {
    const store = useAppStore();
    for (let i = 0; i < 230; i++) store.pushLiveMessage({ i });
    for (let i = 0; i < 60; i++) store.pushRuntimeEvent({ i });
    expect(store.liveWsMessages).toHaveLength(200);
    expect(store.liveWsMessages[199]).toEqual({ i: 229 });
    expect(store.runtimeEvents).toHaveLength(50);
    expect(store.runtimeEvents[0]).toEqual({ i: 59 });
  });

  it("keeps three recent rooms, newest first, one per TikTok id", () => {
    const store = useAppStore();
    for (const id of ["a", "b", "c", "a", "d"]) store.selectRoom({ id, tiktokId: id });
    expect(store.recentRooms.map((r) => r.tiktokId)).toEqual(["d", "a", "c"]);
  });
});

describe("runtime snapshot acceptance", () => {
  const room = { id: "7", tiktokId: "host" };
  const base = { mode: "pk", configId: "p1", sessionId: "s1", currentRound: 2 };
  it.each([
    ["the first snapshot", null, { ...base, roundClock: { syncedAt: 5 } }, true],
    ["another room by id", null, { ...base, roomId: "8" }, false],
    ["another room by TikTok id", null, { ...base, roomTiktokId: "other" }, false],
    ["the same room by number and text", null, { ...base, roomId: 7, roomTiktokId: "host" }, true],
    ["an older clock of the same round", { ...base, roundClock: { syncedAt: 10 } }, { ...base, roundClock: { syncedAt: 9 } }, false],
    ["an equal clock", { ...base, roundClock: { syncedAt: 10 } }, { ...base, roundClock: { syncedAt: 10 } }, true],
    ["an older clock of another round", { ...base, roundClock: { syncedAt: 10 } }, { ...base, currentRound: 3, roundClock: { syncedAt: 1 } }, true],
    ["an older clock of another session", { ...base, roundClock: { syncedAt: 10 } }, { ...base, sessionId: "s2", roundClock: { syncedAt: 1 } }, true],
    ["a snapshot without a round clock", { ...base, roundClock: { syncedAt: 10 } }, { ...base, roundStatus: "ended" }, true],
    ["a clock without syncedAt", { ...base, roundClock: { syncedAt: 10 } }, { ...base, roundClock: { endsAt: 1 } }, true],
    ["a clock after one without syncedAt", { ...base, roundClock: null }, { ...base, roundClock: { syncedAt: 1 } }, true],
  ])("%s: %s", (_, stored, next, accepted) => {
    expect(acceptsSnapshot(stored as any, next as any, room)).toBe(accepted);
  });
});
