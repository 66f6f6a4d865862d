import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { handleAuthExpired, reportLaunch, resetAccountSession, restoreSession, runtimeDump, startHeartbeat } from "../../src/api/account_session";
import { normalizeUser, readTime, validateAuth } from "../../src/api/auth";
import { ACCOUNT_SECRET_KEY, COLLECTOR_SECRET_KEY } from "../../src/api/secrets";
import { APP_STORAGE_KEY, useAppStore } from "../../src/stores/app";
import { BRAND_DARK_THEME_KEY } from "../../src/stores/settings";
import { extractRoomId } from "../../src/shell/room_edit";
import { COMMAND_CHANNELS } from "../../src/bridge/channels";
import { buildElectronApi } from "../../src/bridge/electron_api";
import { fakeShell } from "./fake_shell";

// A bridge with a secret store in memory and a log of native calls.
function fakeBridge(secrets: Record<string, string> = {}) {
  const calls: string[] = [];
  const ok = (name: string) => async (payload?: unknown) => {
    calls.push(payload === undefined ? name : `${name} ${JSON.stringify(payload)}`);
    return { success: true };
  };
  (window as any).electronAPI = {
    secretStore: {
      read: async ({ key }: { key: string }) => ({ success: true, value: secrets[key] ?? null }),
      write: async ({ key, value }: { key: string; value: string }) => {
        secrets[key] = value;
        return { success: true };
      },
      delete: async ({ key }: { key: string }) => {
        delete secrets[key];
        return { success: true };
      },
    },
    authSession: { updateAccessToken: ok("updateAccessToken"), clearUserState: ok("clearUserState") },
    widget: { setLocalUserToken: ok("setLocalUserToken"), syncRuntimeLinks: ok("syncRuntimeLinks") },
    runtime: { dispose: ok("runtime.dispose") },
    tiktokLive: { disconnect: ok("tiktokLive.disconnect") },
    liveWs: { disconnect: ok("liveWs.disconnect") },
  };
  return { secrets, calls };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(BRAND_DARK_THEME_KEY, "1");
  setActivePinia(createPinia());
  resetAccountSession();
});
afterEach(() => {
  delete (window as any).electronAPI;
  vi.unstubAllGlobals();
});

describe("sign-in validation", () => {
  const all = { email: " host@example.com ", password: "pw", confirmPassword: "pw", verificationCode: "123456" };
  it.each([
    [{ ...all, email: "  " }, { email: "enterEmailRequired" }],
    [{ ...all, email: "host@example", password: "" }, { email: "invalidEmail" }],
    [{ ...all, email: "ho st@example.com" }, { email: "invalidEmail" }],
    [{ ...all, password: "", confirmPassword: "" }, { password: "enterPasswordRequired" }],
    [{ ...all, confirmPassword: "", verificationCode: "" }, { confirmPassword: "enterConfirmPasswordRequired" }],
    [{ ...all, confirmPassword: "px", verificationCode: "" }, { confirmPassword: "passwordNotMatch" }],
    [{ ...all, verificationCode: " " }, { verificationCode: "enterVerificationCodeRequired" }],
    [{ ...all, verificationCode: "12345" }, { verificationCode: "invalidEmailVerificationCode" }],
    [{ ...all, verificationCode: "12345a" }, { verificationCode: "invalidEmailVerificationCode" }],
    [all, {}],
    [{ email: "host@example.com", password: "pw" }, {}],
  ])("%j shows %j", (fields, expected) => {
    expect(validateAuth(fields)).toEqual(expected);
  });

  it("reads the server's times as numbers or date texts", () => {
    expect(readTime(1_700_000_000_000)).toBe(1_700_000_000_000);
    expect(readTime("2024-05-01 10:00:00Z")).toBe(Date.parse("2024-05-01T10:00:00Z"));
    expect(readTime("yesterday")).toBeUndefined();
    expect(normalizeUser({ id: 7, createdAt: "nope", lastLoginAt: "2024-05-01T10:00:00Z", plan: "pro" })).toEqual({
      id: "7",
      lastLoginAt: Date.parse("2024-05-01T10:00:00Z"),
      plan: "pro",
    });
  });
});

describe("secrets out of the page's storage", () => {
  it("moves the tokens and the collector authorization of an old stored container to the secret store", async () => {
    const { secrets } = fakeBridge();
    localStorage.setItem(
      APP_STORAGE_KEY,
      JSON.stringify({
        user: { id: 42, email: "h@example.com", accessToken: "at-old", refreshToken: "rt-old" },
        settings: { theme: "dark", liveWsAuthorization: "collector-secret" },
      }),
    );
    const store = useAppStore();
    expect(store.isAuthenticated).toBe(true);
    store.flushPersistence();
    await settle();
    const text = localStorage.getItem(APP_STORAGE_KEY)!;
    expect(text).not.toMatch(/at-old|rt-old|collector-secret/);
    expect(JSON.parse(text).user).toEqual({ id: 42, email: "h@example.com" });
    expect(JSON.parse(secrets[ACCOUNT_SECRET_KEY])).toEqual({ userId: "42", refreshToken: "rt-old" });
    expect(secrets[COLLECTOR_SECRET_KEY]).toBe("collector-secret");
  });

  it("never writes a new token or authorization to storage, and clears the secret at sign-out", async () => {
    const { secrets, calls } = fakeBridge();
    const store = useAppStore();
    store.setUser({ id: "u1", accessToken: "at-1", refreshToken: "rt-1" });
    store.setSettings({ liveWsAuthorization: "auth-1" });
    await nextTick();
    store.flushPersistence();
    await settle();
    expect(localStorage.getItem(APP_STORAGE_KEY)).not.toMatch(/at-1|rt-1|auth-1/);
    expect(secrets[ACCOUNT_SECRET_KEY]).toContain("rt-1");
    expect(calls).toContain('updateAccessToken {"accessToken":"at-1"}');
    store.logout();
    await nextTick();
    await settle();
    expect(secrets[ACCOUNT_SECRET_KEY]).toBeUndefined();
    expect(calls).toEqual(expect.arrayContaining(["clearUserState", 'syncRuntimeLinks {"links":[]}']));
    expect(store.activeTab).toBe("settings");
  });

  it("signs the stored account in again at start with its stored refresh token", async () => {
    fakeBridge({ [ACCOUNT_SECRET_KEY]: JSON.stringify({ userId: "42", refreshToken: "rt-kept" }), [COLLECTOR_SECRET_KEY]: "auth-kept" });
    localStorage.setItem(APP_STORAGE_KEY, JSON.stringify({ user: { id: "42", email: "h@example.com" } }));
    const refreshes: unknown[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      refreshes.push(JSON.parse(String(init.body)).refreshToken);
      return new Response(JSON.stringify({ success: true, data: { accessToken: "at-new", refreshToken: "rt-new" } }));
    });
    const store = useAppStore();
    expect(store.isAuthenticated).toBe(false);
    await restoreSession(store);
    expect(refreshes).toEqual(["rt-kept"]);
    expect(store.user).toMatchObject({ id: "42", accessToken: "at-new", refreshToken: "rt-new" });
    expect(store.settings.liveWsAuthorization).toBe("auth-kept");
  });

  it("signs out a stored account whose refresh token is another account's", async () => {
    fakeBridge({ [ACCOUNT_SECRET_KEY]: JSON.stringify({ userId: "7", refreshToken: "rt-other" }) });
    localStorage.setItem(APP_STORAGE_KEY, JSON.stringify({ user: { id: "42" } }));
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const store = useAppStore();
    await restoreSession(store);
    expect(store.user).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe("secret store bridge", () => {
  it("adds its three commands beside the channel table, each sending its payload", async () => {
    const shell = fakeShell();
    const api = buildElectronApi(shell);
    expect(COMMAND_CHANNELS.some((c) => c.channel.startsWith("secret-store"))).toBe(false);
    await api.secretStore.read({ key: "k" });
    await api.secretStore.write({ key: "k", value: "v" });
    await api.secretStore.delete({ key: "k" });
    expect(shell.calls).toEqual([
      { command: "secret_store_read", args: { payload: { key: "k" } } },
      { command: "secret_store_write", args: { payload: { key: "k", value: "v" } } },
      { command: "secret_store_delete", args: { payload: { key: "k" } } },
    ]);
  });
});

describe("presence", () => {
  it("answers a log request with the runtime dump, tokens cut, then uploads the bundle", async () => {
    const { calls } = fakeBridge();
    const logs: any[] = [];
    (window as any).electronAPI.logs = {
      write: async (entry: any) => logs.push(entry),
      readBundle: async () => ({ base64: btoa("PK-zip"), fileName: "logs.zip" }),
    };
    const uploads: FormData[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      if (url.endsWith("/devices/logs/upload")) uploads.push(init.body as FormData);
      const data = url.endsWith("/auth/heartbeat")
        ? { logPullRequested: true, requestId: "req-1", command: { action: "DUMP_RUNTIME_STATE", params: "{}" } }
        : null;
      return new Response(JSON.stringify({ success: true, data }));
    });
    const store = useAppStore();
    store.setUser({ id: "u1", accessToken: "at-1" });
    store.widgets = [{ code: "LAUNCH-CODE-123", token: "widget-token-456", kind: "main" }];
    const stop = startHeartbeat(store);
    await vi.waitFor(() => expect(logs.map((l) => l.message)).toContain("device log upload ok"));
    stop();
    const dump = logs.find((l) => l.message === "device command: runtime state dump");
    expect(dump.data.links).toEqual([{ code: "LAUNCH…", token: "widget…", kind: "main" }]);
    expect(logs.map((l) => l.message)).toEqual(
      expect.arrayContaining(["presence heartbeat ok", "device command started", "device command finished", "presence heartbeat stopped"]),
    );
    expect(uploads).toHaveLength(1);
    expect(uploads[0].get("requestId")).toBe("req-1");
    expect((uploads[0].get("file") as File).type).toBe("application/zip");
    expect(calls).not.toContain("diagnostics.collect");
  });
});

describe("native answers as the native side writes them", () => {
  it("reports the launch with the system's version as osVersion", async () => {
    fakeBridge();
    (window as any).electronAPI.app = {
      getVersion: async () => "2.0.1",
      getSystemInfo: async () => ({ platform: "linux", arch: "x64", version: "6.1.0-18", hostname: "desk" }),
    };
    const bodies: any[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      if (url.endsWith("/app-launch-logs")) bodies.push(JSON.parse(String(init.body)));
      return new Response(JSON.stringify({ success: true, data: null }));
    });
    const store = useAppStore();
    store.setUser({ id: "launch-u", accessToken: "at" });
    await reportLaunch(store);
    expect(bodies).toHaveLength(1);
    expect(bodies[0]).toMatchObject({ appVersion: "2.0.1", platform: "linux", arch: "x64", osVersion: "6.1.0-18", hostname: "desk" });
  });

  it.each([
    [{ currentRound: 3, roundPrepared: true }, { round: 3, prepared: true }],
    [{ currentRound: 1 }, { round: 1, prepared: false }],
  ])("dumps the snapshot's round and prepared flag from %j", (fields, expected) => {
    const store = useAppStore();
    store.runtimeSnapshot = { mode: "free", status: "idle", anchors: [], leaderboard: [], ...fields } as any;
    expect(runtimeDump(store).snapshot).toMatchObject(expected);
  });
});

describe("session expiry", () => {
  it("handles a 401 or 403 at most once per 4000 ms and names the device takeover", async () => {
    const { calls } = fakeBridge();
    const store = useAppStore();
    store.setUser({ id: "u1", accessToken: "at" });
    expect(await handleAuthExpired(store, { status: 500 }, 0)).toBeNull();
    expect(await handleAuthExpired(store, { status: 401, reason: "device_superseded" }, 10_000)).toEqual({
      title: "deviceSessionSupersededTitle",
      text: "deviceSessionSupersededDesc",
    });
    expect(store.user).toBeNull();
    expect(calls).toEqual(expect.arrayContaining(["runtime.dispose", "tiktokLive.disconnect", "liveWs.disconnect", "clearUserState"]));
    expect(await handleAuthExpired(store, { status: 403 }, 13_999)).toBeNull();
    expect(await handleAuthExpired(store, { status: 403 }, 14_000)).toEqual({ title: "error", text: "loginExpired" });
  });
});

describe("room ids", () => {
  it.each([
    ["tiktok", "@Host.Name_1", "host.name_1"],
    ["tiktok", "https://www.tiktok.com/@Some_Host?lang=en", "some_host"],
    ["tiktok", "  plain  ", "plain"],
    ["tiktok", "has space", null],
    ["tiktok", "https://www.tiktok.com/live", null],
    ["douyin", "https://www.douyin.com/user/MS4wLjAB-x_Y?from=1", "MS4wLjAB-x_Y"],
    ["douyin", "MS4wLjABAAAA-x", "MS4wLjABAAAA-x"],
    ["douyin", "bad.id", null],
  ] as const)("%s %j reads %j", (platform, text, id) => {
    expect(extractRoomId(text, platform)).toBe(id);
  });
});
