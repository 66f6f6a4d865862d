import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CollectControl, GUARD_INTERVAL_MS } from "../../src/live/collect_control";
import {
  collectErrorText,
  effectiveLine,
  elapsedText,
  statusLineKey,
  toggleButtonKey,
} from "../../src/live/collect_rules";
import { REGISTER_RETRY_MS, startLiveIntake, takeStatus } from "../../src/live/live_intake";
import { copyToastText, WidgetLinkBook } from "../../src/live/widget_links";
import { useAppStore } from "../../src/stores/app";
import { watchSessionLeftovers } from "../../src/live/leftover_runtime";
import { fakeCall, fakeListen } from "./fake_shell";
import * as fx from "./fixtures";

const key = (k: string, p?: Record<string, unknown>) => (p ? `${k}${JSON.stringify(p)}` : k);
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

interface Call {
  group: string;
  method: string;
  payload: any;
}

/// A bridge whose answers the test gives, each call held until answered when `hold` lists it.
function rig(options: { hold?: string[] } = {}) {
  localStorage.clear();
  setActivePinia(createPinia());
  const store = useAppStore();
  store.setUser({ id: 7, accessToken: "tok" });
  store.selectRoom({ id: "r1", tiktokId: "host_one", platform: "tiktok" });
  store.setSettings({ collectLine: "direct", useLiveWsProxy: false });
  const calls: Call[] = [];
  const toasts: string[] = [];
  const held: Record<string, Array<(answer: any) => void>> = {};
  const answers: Record<string, (payload: any) => any> = {
    "liveWs.resolveLiveUserData": () => ({ success: true, data: { isLiveOnline: true, roomInfo: { roomId: "7001" } } }),
    "liveWs.connect": (p) => ({ success: true, roomId: p.roomId }),
  };
  const sessions = {
    endRound: vi.fn(async (_id: string, _body?: unknown) => ({ ok: true })),
    endSession: vi.fn(async () => ({ ok: true })),
  };
  let now = 1_000_000;
  const control = new CollectControl({
    store,
    call: fakeCall((group, method, payload) => {
      const name = `${group}.${method}`;
      calls.push({ group, method, payload });
      if (options.hold?.includes(name)) return new Promise((resolve) => (held[name] ??= []).push(resolve));
      return Promise.resolve(answers[name] ? answers[name](payload) : { success: true });
    }),
    toast: (kind, title, text) => toasts.push(`${kind}|${title}|${text}`),
    t: key,
    log: () => {},
    sessions,
    serverBaseUrl: () => "https://vendor.test",
    now: () => now,
  });
  return {
    store,
    control,
    calls,
    toasts,
    answers,
    sessions,
    held,
    named: (name: string) => calls.filter((c) => `${c.group}.${c.method}` === name),
    advance: (ms: number) => (now += ms),
  };
}

describe("status and detail texts", () => {
  it.each([
    ["connected", "", "statusConnected", "restyle.stopCollect"],
    ["connecting", "", "statusConnecting", "cancel"],
    ["connecting", "waiting-for-live: offline", "statusWaitingForLive", "restyle.stopCollect"],
    ["connecting", "waiting-for-live: status-unknown", "statusLiveUnknown", "restyle.stopCollect"],
    ["reconnecting", "", "statusReconnecting", "restyle.stopCollect"],
    ["error", "boom", "statusError", "startCollect"],
    ["disconnected", "", "statusDisconnected", "startCollect"],
    ["idle", "", "statusNotConnected", "startCollect"],
  ])("%s with %j reads %s and offers %s", (status, detail, line, button) => {
    expect(statusLineKey(status, detail)).toBe(line);
    expect(toggleButtonKey(status, detail)).toBe(button);
  });

  it.each([
    ["Error: anchor not live (code 4)", "anchorNotLive"],
    ["request failed with status code 401", "authExpired"],
    ["liveUserData HTTP 401 Unauthorized", "authExpired"],
    ["HTTP 4010 at x", "HTTP 4010 at x"],
    ["HTTP 403 Forbidden", "HTTP 403 Forbidden"],
    ["", "collectStartFailed"],
    [undefined, "collectStartFailed"],
  ])("maps the error %j to %j", (error, shown) => {
    expect(collectErrorText(error, key)).toBe(shown);
  });

  it("counts connected time in hours past a day and shows zeros otherwise", () => {
    expect(elapsedText("connected", 0, (25 * 3600 + 61) * 1000 + 999)).toBe("25:01:01");
    expect(elapsedText("reconnecting", 0, 5000)).toBe("00:00:00");
  });

  it("keeps a Douyin room on the direct line whatever the setting", () => {
    expect(effectiveLine({ platform: "douyin" }, "browser")).toBe("direct");
    expect(effectiveLine({ platform: "tiktok" }, "browser")).toBe("browser");
    expect(effectiveLine({ platform: "tiktok" }, "proxy")).toBe("browser");
  });
});

describe("starting", () => {
  it("resolves the room once and uses the cache for five minutes", async () => {
    const r = rig();
    await r.control.start();
    expect(r.named("liveWs.connect")[0].payload).toMatchObject({
      hostName: "host_one",
      platform: "tiktok",
      roomId: "7001",
      authorization: "Bearer tok",
      serverBaseUrl: "https://vendor.test",
      collectLine: "direct",
    });
    expect(r.toasts).toEqual(["success|success|collectStarted (7001)"]);
    r.store.setLiveWs({ status: "disconnected" });
    r.advance(4 * 60_000);
    await r.control.start();
    expect(r.named("liveWs.resolveLiveUserData")).toHaveLength(1);
    expect(r.named("liveWs.connect")[1].payload.roomId).toBe("7001");
    r.store.setLiveWs({ status: "disconnected" });
    r.advance(60_001);
    await r.control.start();
    expect(r.named("liveWs.resolveLiveUserData")).toHaveLength(2);
  });

  it("sends no room id and resolves nothing on the browser line", async () => {
    const r = rig();
    r.store.setSettings({ collectLine: "browser" });
    await r.control.start();
    expect(r.named("liveWs.resolveLiveUserData")).toHaveLength(0);
    expect(r.named("liveWs.connect")[0].payload).toMatchObject({ collectLine: "browser", roomId: undefined });
  });

  it.each([
    ["no room host", (s: any) => s.selectRoom(null), "selectTiktokIdFirst"],
    ["no token", (s: any) => s.setUser({ id: 7 }), "missingAuthorization"],
    ["a proxy without its API address", (s: any) => s.setSettings({ useLiveWsProxy: true, liveWsWsProxyUrl: "ws://p" }), "proxyApiUrlRequired"],
    ["a proxy without its WebSocket address", (s: any) => s.setSettings({ useLiveWsProxy: true, liveWsApiProxyUrl: "http://p" }), "proxyWsUrlRequired"],
  ])("refuses with %s", async (_, change, shown) => {
    const r = rig();
    change(r.store);
    await r.control.start();
    expect(r.calls).toEqual([]);
    expect(r.toasts).toEqual([`error|error|${shown}`]);
  });

  it("uses the collector authorization of the settings before the account's token", async () => {
    const r = rig();
    r.store.setSettings({ liveWsAuthorization: "  Custom abc " });
    await r.control.start();
    expect(r.named("liveWs.connect")[0].payload.authorization).toBe("Custom abc");
  });

  it.each([
    ["a Douyin room that is not live", "douyin", { success: true, data: { isLiveOnline: false } }, "anchorNotLive", false],
    ["a refused lookup", "tiktok", { success: false, error: "liveUserData HTTP 403 Forbidden" }, "liveUserData HTTP 403 Forbidden", false],
    ["an expired sign-in", "tiktok", { success: false, error: "status code 401" }, "authExpired", false],
    ["a Douyin lookup without text", "douyin", { success: false }, "liveRoomInfoFailed", false],
    ["a TikTok room that is not live", "tiktok", { success: true, data: { isLiveOnline: false } }, null, true],
  ])("after %s", async (_, platform, answer, detail, connects) => {
    const r = rig();
    r.store.selectRoom({ id: "r1", tiktokId: "host_one", tiktokUniqueId: "host_one", platform });
    r.answers["liveWs.resolveLiveUserData"] = () => answer;
    await r.control.start();
    expect(r.named("liveWs.connect")).toHaveLength(connects ? 1 : 0);
    if (detail) {
      expect(r.store.liveWs).toMatchObject({ status: "error", detail });
      expect(r.toasts).toEqual([`error|error|${detail}`]);
    } else {
      expect(r.named("liveWs.connect")[0].payload.roomId).toBeUndefined();
    }
  });

  it("shows a refused connect, but not one a newer connection replaced", async () => {
    const r = rig();
    r.answers["liveWs.connect"] = () => ({ success: false, error: "Connection replaced", replaced: true });
    await r.control.start();
    expect(r.toasts).toEqual([]);
    r.answers["liveWs.connect"] = () => ({ success: false, error: "" });
    r.store.setLiveWs({ status: "disconnected" });
    await r.control.start();
    expect(r.store.liveWs).toMatchObject({ status: "error", detail: "collectStartFailed" });
    expect(r.toasts).toEqual(["error|error|collectStartFailed"]);
  });
});

describe("older attempts", () => {
  it("drops a resolution that answers after a cancel and a newer start", async () => {
    const r = rig({ hold: ["liveWs.resolveLiveUserData"] });
    const first = r.control.start();
    await flush();
    r.store.setLiveWs({ ...r.store.liveWs, status: "connecting" });
    await r.control.cancel();
    expect(r.toasts).toEqual(["success|success|collectDisconnected"]);
    r.store.setLiveWs({ status: "disconnected" });
    const second = r.control.start();
    await flush();
    r.held["liveWs.resolveLiveUserData"][0]({ success: true, data: { isLiveOnline: true, roomInfo: { roomId: "old" } } });
    await first;
    expect(r.named("liveWs.connect")).toHaveLength(0);
    r.held["liveWs.resolveLiveUserData"][1]({ success: true, data: { isLiveOnline: true, roomInfo: { roomId: "new" } } });
    await second;
    expect(r.named("liveWs.connect").map((c) => c.payload.roomId)).toEqual(["new"]);
  });

  it("drops a connect answer of a superseded start", async () => {
    const r = rig({ hold: ["liveWs.connect"] });
    const first = r.control.start();
    await flush();
    r.store.setLiveWs({ status: "disconnected" });
    const second = r.control.start();
    await flush();
    r.held["liveWs.connect"][0]({ success: false, error: "boom" });
    await first;
    expect(r.toasts).toEqual([]);
    r.held["liveWs.connect"][1]({ success: true, roomId: "7001" });
    await second;
    expect(r.toasts).toEqual(["success|success|collectStarted (7001)"]);
  });
});

describe("status reactions", () => {
  it("settles once when the status turns connected, however often it comes", async () => {
    const r = rig();
    r.store.setSettings({ collectLine: "browser" });
    r.answers["liveWs.connect"] = () => ({ success: true, roomId: "" });
    await r.control.start();
    expect(r.toasts).toEqual([]);
    const connected = { status: "connected" as const, hostName: "host_one", roomId: "7001" };
    r.control.onStatusChange(connected, { status: "connecting" });
    r.control.onStatusChange({ ...connected, roomId: "7002" }, connected);
    await flush();
    expect(r.toasts).toEqual(["success|success|collectStarted (7001)"]);
  });

  it("tells once that it waits for the stream, and once that the state is unknown", async () => {
    const r = rig();
    r.answers["liveWs.connect"] = () => ({ success: true, roomId: "" });
    await r.control.start();
    const waiting = { status: "connecting" as const, detail: "waiting-for-live: offline" };
    r.control.onStatusChange(waiting, { status: "connecting" });
    r.control.onStatusChange({ status: "connecting", detail: "waiting-for-live: offline again" }, waiting);
    r.control.onStatusChange({ status: "connecting", detail: "waiting-for-live: status-unknown" }, waiting);
    expect(r.toasts).toEqual(["tip|collectWaitingForLive|collectWaitingForLiveHint", "tip|collectLiveStatusUnknown|collectLiveStatusUnknownHint"]);
    expect(r.named("liveWs.disconnect")).toHaveLength(0);
  });

  it("disconnects a silent start that meets a waiting room instead of waiting", async () => {
    const r = rig({ hold: ["liveWs.connect"] });
    void r.control.start({ silent: true });
    await flush();
    r.control.onStatusChange({ status: "connecting", detail: "waiting-for-live: offline" }, { status: "connecting" });
    expect(r.named("liveWs.disconnect")).toHaveLength(1);
    expect(r.toasts).toEqual([]);
  });

  it.each([
    ["a browser-line failure", "connect failed: browser window: browser collector unavailable", ["error|browserCollectFailedTitle|browserCollectFailedHint"], false],
    ["an age-restricted room", "browser: age restricted", ["error|browserCollectFailedTitle|browserCollectAgeRestrictedPrompt"], true],
    ["a plain close", "closed", [], false],
  ])("on a disconnect after %s", async (_, detail, toasts, manualStop) => {
    const r = rig({ hold: ["liveWs.connect"] });
    r.store.setSettings({ collectLine: "browser" });
    void r.control.start();
    await flush();
    r.control.onStatusChange({ status: "disconnected", detail }, { status: "connecting" });
    expect(r.toasts).toEqual(toasts);
    expect(r.control.manualStop).toBe(manualStop);
  });
});

describe("status intake", () => {
  it.each([
    ["a stale close without intent", "ws-stale: no frames", null, true],
    ["a stale close the host asked for", "WS-STALE", "manual", false],
    ["another close", "closed", null, false],
  ])("%s (%j, intent %j): stale prompt shown = %s", (_, detail, intent, prompt) => {
    const r = rig();
    r.store.liveWsDisconnectIntent = intent as any;
    takeStatus({ store: r.store, control: r.control, call: fakeCall(async () => ({})), subscribe: fakeListen(() => null) }, { status: "disconnected", detail });
    expect(r.store.liveWsStaleReconnectPrompt).toBe(prompt);
    expect(r.store.liveWsDisconnectIntent).toBeNull();
  });

  it("ends the open session and the runtime once when the stream ended", async () => {
    const r = rig();
    r.store.currentSession = fx.session({ id: "s1", status: "running", tiktokRoomId: "7001" });
    const deps = { store: r.store, control: r.control, call: fakeCall(async () => ({})), subscribe: fakeListen(() => null) };
    takeStatus(deps, { status: "disconnected", detail: "Live ended by host" });
    takeStatus(deps, { status: "disconnected", detail: "stream-ended" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(r.sessions.endRound).toHaveBeenCalledTimes(1);
    expect(r.sessions.endSession).toHaveBeenCalledTimes(1);
    expect(r.named("runtime.end")).toHaveLength(1);
    expect(r.store.currentSession?.status).toBe("ended");
  });
});

describe("intake registration", () => {
  afterEach(() => vi.useRealTimers());

  it("retries until the bridge is ready, then takes statuses and messages, and reads the current status once", async () => {
    vi.useFakeTimers();
    const r = rig();
    const handlers: Record<string, (p: any) => void> = {};
    let ready = false;
    const stop = startLiveIntake({
      store: r.store,
      control: r.control,
      call: fakeCall(async (group, method) => (method === "getStatus" ? { status: "reconnecting", hostName: "host_one" } : { success: true })),
      subscribe: fakeListen((group, method, handler) => {
        if (!ready) return null;
        handlers[method] = handler;
        return () => delete handlers[method];
      }),
    });
    await flush();
    expect(r.store.liveWs.status).toBe("reconnecting");
    await vi.advanceTimersByTimeAsync(REGISTER_RETRY_MS * 3);
    expect(Object.keys(handlers)).toEqual([]);
    ready = true;
    await vi.advanceTimersByTimeAsync(REGISTER_RETRY_MS);
    expect(Object.keys(handlers).sort()).toEqual(["onMessage", "onProfileBorderAvatarCandidate", "onStatus"]);
    handlers.onMessage({ kind: "chat" });
    handlers.onStatus({ status: "nonsense" });
    handlers.onStatus({ status: "connected", hostName: "host_one", roomId: "7001" });
    expect(r.store.liveWsMessages).toEqual([{ kind: "chat" }]);
    expect(r.store.liveWs).toMatchObject({ status: "connected", roomId: "7001" });
    stop();
    expect(Object.keys(handlers)).toEqual([]);
  });
});

describe("stopping and the guard", () => {
  afterEach(() => vi.useRealTimers());

  it("stops: ends the session, the runtime, then disconnects; a failed cleanup still disconnects", async () => {
    const r = rig();
    r.store.currentSession = fx.session({ id: "s1", status: "running" });
    r.store.setRuntimeSnapshot({ sessionId: "s1", roundStatus: "running" } as any);
    r.store.setLiveWs({ status: "connected", hostName: "host_one" });
    r.sessions.endRound.mockResolvedValueOnce({ ok: false, error: "no round" } as any);
    r.control.toggle();
    expect(r.control.dialog.value).toEqual({ kind: "stop", running: false });
    await r.control.confirmStop();
    // The round ends with the record of the round the runtime played, as the deck ends it.
    expect(r.sessions.endRound).toHaveBeenCalledWith("s1", expect.objectContaining({ detailJson: expect.any(String) }));
    expect(r.calls.map((c) => `${c.group}.${c.method}`)).toEqual(["runtime.end", "liveWs.disconnect"]);
    expect(r.store.liveWsDisconnectIntent).toBe("manual");
    expect(r.control.dialog.value).toBeNull();
    expect(r.toasts).toEqual(["error|collectDisconnected|manualDisconnectCleanupFailed"]);
  });

  it("a stop the deck watches ends the runtime before its leftover is disposed, then clears the ended session", async () => {
    const r = rig({ hold: ["runtime.end"] });
    r.store.currentSession = fx.session({ id: "s1", status: "running" });
    r.store.setRuntimeSnapshot({ sessionId: "s1", roundStatus: "running" } as any);
    r.store.setLiveWs({ status: "connected", hostName: "host_one" });
    const unwatch = watchSessionLeftovers(r.store, async () => void r.calls.push({ group: "runtime", method: "dispose", payload: null }));
    r.control.toggle();
    const stopping = r.control.confirmStop();
    await flush();
    expect(r.store.currentSession?.status).toBe("ended");
    r.held["runtime.end"][0]({ success: true, snapshot: { sessionId: "s1", roundStatus: "ended" } });
    await stopping;
    await flush();
    expect(r.calls.map((c) => `${c.group}.${c.method}`)).toEqual(["runtime.end", "liveWs.disconnect", "runtime.dispose"]);
    expect([r.store.runtimeSnapshot, r.store.currentSession]).toEqual([null, null]);
    unwatch();
  });

  it.each([
    ["both disconnects go through", {}, true],
    ["the live socket refuses", { "liveWs.disconnect": { success: false, error: "busy" } }, false],
    ["the web line throws", { "tiktokLive.disconnect": "throw" }, false],
  ])("a room change ends the session before anything is disconnected: %s", async (_, answers, ok) => {
    const r = rig();
    for (const [name, answer] of Object.entries(answers))
      r.answers[name] = () => {
        if (answer === "throw") throw new Error("gone");
        return answer;
      };
    r.store.setLiveWs({ status: "connected", hostName: "host_one" });
    const order: string[] = [];
    const endSession = async () => {
      order.push(`session ended, intent ${r.store.liveWsDisconnectIntent}`);
    };
    expect(await r.control.stopForRoomChange(endSession)).toBe(ok);
    order.push(...r.calls.map((c) => `${c.group}.${c.method}`));
    expect(order).toEqual(["session ended, intent manual", "runtime.end", "tiktokLive.disconnect", "liveWs.disconnect"]);
    expect(r.store.liveWsDisconnectIntent).toBeNull();
    // The guard does not reconnect the room that was left.
    expect(r.control.manualStop).toBe(true);
  });

  it("ticks at once and then every two minutes, and never after the host stopped", async () => {
    vi.useFakeTimers();
    const r = rig();
    r.store.currentSession = fx.session({ id: "s1", status: "running" });
    r.store.setLiveWs({ status: "connected", hostName: "host_one" });
    r.control.restartGuard();
    await flush();
    expect(r.named("liveWs.connect")).toHaveLength(0);
    r.store.setLiveWs({ status: "disconnected" });
    await vi.advanceTimersByTimeAsync(GUARD_INTERVAL_MS);
    expect(r.named("liveWs.connect")).toHaveLength(1);
    expect(r.toasts).toEqual([]);
    r.store.setLiveWs({ status: "connected", hostName: "host_one" });
    r.control.toggle();
    await r.control.confirmStop();
    r.store.setLiveWs({ status: "disconnected" });
    await vi.advanceTimersByTimeAsync(3 * GUARD_INTERVAL_MS);
    expect(r.named("liveWs.connect")).toHaveLength(1);
    r.control.dispose();
  });

  it("a silent start does not take over a session of another live room", async () => {
    const r = rig();
    r.store.currentSession = fx.session({ id: "s1", status: "running", tiktokRoomId: "6000" });
    await r.control.start({ silent: true });
    expect(r.store.liveWs).toMatchObject({ status: "disconnected", detail: "collectGuardRoomChanged" });
    expect(r.named("liveWs.connect")).toHaveLength(0);
    expect(r.sessions.endSession).not.toHaveBeenCalled();
    r.store.setLiveWs({ status: "disconnected" });
    await r.control.start();
    expect(r.sessions.endSession).toHaveBeenCalledTimes(1);
    expect(r.named("liveWs.connect")).toHaveLength(1);
  });
});

describe("widget links", () => {
  it("resolves once per preset, registers the code, and waits before asking again after a failure", async () => {
    let now = 0;
    const asked: any[] = [];
    const synced: any[] = [];
    let fail = true;
    const book = new WidgetLinkBook(
      async (items) => {
        asked.push(items);
        return fail ? { success: false } : { success: true, data: { items: [{ url: "https://w.test/widget_page/index.html?code=c1", launchCode: "c1" }] } };
      },
      (links) => synced.push(links),
      () => now,
    );
    const request = { viewType: "main", configId: "p1", widgetToken: "wt", language: "pt_BR", kind: "main", userToken: "7", roomId: "r1" };
    expect(await book.resolve(request)).toBeNull();
    now = 4999;
    expect(await book.resolve(request)).toBeNull();
    expect(asked).toHaveLength(1);
    fail = false;
    now = 5000;
    expect(await book.resolve(request)).toBe("https://w.test/widget_page/index.html?code=c1");
    expect(await book.resolve(request)).toBe("https://w.test/widget_page/index.html?code=c1");
    expect(asked).toEqual([[{ viewType: "main", resourceId: "p1", language: "en_US" }], [{ viewType: "main", resourceId: "p1", language: "en_US" }]]);
    expect(synced).toEqual([[{ code: "c1", kind: "main", token: "wt", configId: "p1", userToken: "7", roomId: "r1" }]]);
    expect(await book.resolve({ ...request, widgetToken: "" })).toBeNull();
  });

  it("writes the copy toast's lines with the kind's size and hints", () => {
    expect(copyToastText(key, "pkEffect")).toBe(
      ["widgetLinkCopySuccessUsage", 'widgetLinkCopySuccessResolution{"resolution":"W1080*H1530+"}', "widgetObsPkEffectHint"].join("\n"),
    );
    expect(copyToastText(key, "freeMain", { showResolution: false })).toBe("widgetLinkCopySuccessUsage");
  });
});
