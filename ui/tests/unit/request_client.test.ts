import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clientTimers,
  DEFAULT_TIMEOUT_MS,
  mayCarryToken,
  plainRequest,
  slowRequests,
  STILL_WAITING_MS,
  vendorDownload,
  vendorRequest,
} from "../../src/api/client";
import { bindSession, type ServerTimeBase } from "../../src/api/session";

// A signed-in account whose tokens the client may replace or clear.
function account(user = "u1", accessToken = "at-1", refreshToken: string | null = "rt-1") {
  const state = { user: user as string | null, accessToken, refreshToken, base: null as ServerTimeBase | null, signedOut: 0 };
  bindSession({
    userId: () => state.user,
    accessToken: () => state.accessToken,
    refreshToken: () => state.refreshToken,
    language: () => "zh_CN",
    storeTokens: (_u, a, r) => {
      state.accessToken = a;
      state.refreshToken = r;
    },
    signOut: () => {
      state.user = null;
      state.signedOut++;
    },
    serverTimeBase: () => state.base,
    setServerTimeBase: (b) => (state.base = b),
  });
  return state;
}

type Answer = { status: number; body: unknown };
interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: any;
}

// fetch answered by `route(url, sent)`; every request is recorded.
function vendor(route: (sent: Sent) => Answer | Promise<Answer>) {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const one: Sent = {
      url,
      method: init.method ?? "GET",
      headers: init.headers as Record<string, string>,
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
    };
    sent.push(one);
    const answer = await route(one);
    return new Response(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body), { status: answer.status });
  });
  return sent;
}

const auth = (s: Sent) => s.headers.Authorization ?? null;
const expired: string[] = [];
const onExpired = (e: Event) => expired.push(JSON.stringify((e as CustomEvent).detail));

beforeEach(() => {
  expired.length = 0;
  window.addEventListener("auth-expired", onExpired);
  clientTimers.sleep = vi.fn(async () => {});
});
afterEach(() => {
  window.removeEventListener("auth-expired", onExpired);
  vi.unstubAllGlobals();
  bindSession(null);
});

describe("request rules", () => {
  it("joins the path with one slash and sends the device headers, language and body fields", async () => {
    account();
    const sent = vendor(() => ({ status: 200, body: { success: true, data: 1 } }));
    await vendorRequest("//rooms", { method: "POST", body: { title: "x", deviceName: "" } });
    expect(sent[0].url).toBe("https://api.zeltoplus.com/api/rooms");
    expect(sent[0].headers["X-Language"]).toBe("zh_CN");
    expect(sent[0].headers["Content-Type"]).toBe("application/json");
    expect(sent[0].headers["X-Device-Id"]).toBeTruthy();
    expect(sent[0].body).toEqual({ title: "x", deviceId: sent[0].headers["X-Device-Id"], deviceName: sent[0].headers["X-Device-Name"] });
    expect(auth(sent[0])).toBe("Bearer at-1");
  });

  it("retries a 429 once after 2000 ms and hands a second 429 to the caller", async () => {
    account();
    let n = 0;
    const sent = vendor(() => (++n <= 2 ? { status: 429, body: { success: false, error: "slow down" } } : { status: 200, body: { success: true } }));
    const answer = await vendorRequest("/rooms");
    expect(sent).toHaveLength(2);
    expect(clientTimers.sleep).toHaveBeenCalledWith(2000);
    expect(answer).toMatchObject({ success: false, error: "slow down", status: 429 });
  });

  it("answers a time-out with the request's address and limit", async () => {
    account();
    vi.stubGlobal("fetch", (_url: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const answer = await vendorRequest("/rooms", { timeoutMs: 5 });
    expect(answer).toEqual({
      success: false,
      error: "Request to https://api.zeltoplus.com/api/rooms timed out after 5ms",
      transport: "timeout",
    });
  });

  it("answers a non-envelope failure as HTTP status at address", async () => {
    account();
    vendor(() => ({ status: 502, body: "<html>bad gateway</html>" }));
    expect(await vendorRequest("/rooms")).toMatchObject({ success: false, error: "HTTP 502 at https://api.zeltoplus.com/api/rooms" });
  });

  it("moves the server clock only for a plausible time 2000 ms or more off the estimate", async () => {
    const state = account();
    let timestamp = 0;
    vendor(() => ({ status: 200, body: { success: true, timestamp } }));
    for (const [sent, moves] of [
      [1_000, false],
      [Date.now() + 1_000, false],
      [Date.now() + 60_000, true],
    ] as const) {
      state.base = null;
      timestamp = sent;
      await vendorRequest("/x");
      expect(state.base !== null, String(sent)).toBe(moves);
    }
  });
});

describe("requests made aside", () => {
  it("keep the client's rules: headers, the envelope, a refresh on 401; the page's fetch where aside declines", async () => {
    const state = account();
    const aside: { url: string; headers: Record<string, string> }[] = [];
    const fetchAside = (url: string, init: { headers: Record<string, string> }) => {
      if (url.endsWith("/declined")) return null;
      aside.push({ url, headers: init.headers });
      return Promise.resolve(init.headers.Authorization === "Bearer at-1" ? { status: 401, body: { success: false } } : { status: 200, body: { success: true, data: "aside", timestamp: 3 } });
    };
    const page = vendor((s) => (s.url.endsWith("/auth/refresh") ? { status: 200, body: { success: true, data: { accessToken: "at-2" } } } : { status: 200, body: { success: true, data: "page" } }));
    expect(await vendorRequest("/rounds", { fetchAside })).toEqual({ success: true, data: "aside", timestamp: 3, status: 200 });
    expect(aside.map((a) => a.headers.Authorization)).toEqual(["Bearer at-1", "Bearer at-2"]);
    expect(aside[0].headers["X-Device-Id"]).toBeTruthy();
    expect(state.accessToken).toBe("at-2");
    expect(await vendorRequest("/declined", { fetchAside })).toMatchObject({ data: "page" });
    expect(page.map((s) => s.url.split("/").slice(-2).join("/"))).toEqual(["auth/refresh", "api/declined"]);
  });

  it("answer a failed or timed-out request as the page's fetch does", async () => {
    account();
    const failing = () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await vendorRequest("/x", { fetchAside: failing })).toEqual({ success: false, error: "Failed to fetch", transport: "network" });
    const hanging = (_u: string, init: { signal: AbortSignal }) =>
      new Promise<never>((_, reject) => init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    expect(await vendorRequest("/x", { fetchAside: hanging, timeoutMs: 5 })).toMatchObject({ success: false, transport: "timeout" });
  });
});

describe("where the token goes", () => {
  it.each([
    ["https://api.zeltoplus.com/api/rooms", true],
    ["https://api-backup.zeltoplus.com/api/rooms", true],
    ["http://api.zeltoplus.com/api/rooms", false],
    ["https://evil.example/api/rooms", false],
    ["https://api.zeltoplus.com.evil.example/x", false],
    ["https://user:pw@api.zeltoplus.com/x", false],
    ["https://cdn.zeltoplus.com/x", false],
    ["http://127.0.0.1:4443/api/rooms", false],
  ])("%s carries it: %s", async (url, carries) => {
    expect(mayCarryToken(url)).toBe(carries);
    account();
    const sent = vendor(() => ({ status: 401, body: { success: false, errorCode: 40100 } }));
    await vendorRequest(url);
    expect(auth(sent[0])).toBe(carries ? "Bearer at-1" : null);
    // An answer to a request without the token never ends the session.
    if (!carries) expect(expired).toEqual([]);
  });

  it("admits the development address only when it is on loopback", () => {
    (window as any).__ZELTO__ = { devApiBaseUrl: "https://127.0.0.1:4443/api" };
    expect(mayCarryToken("https://127.0.0.1:4443/api/rooms")).toBe(true);
    expect(mayCarryToken("https://127.0.0.1:9999/api/rooms")).toBe(false);
    (window as any).__ZELTO__ = { devApiBaseUrl: "https://dev.example/api" };
    expect(mayCarryToken("https://dev.example/api/rooms")).toBe(false);
    delete (window as any).__ZELTO__;
  });
});

describe("session invalidation", () => {
  it.each([
    // status, errorCode, refreshes, signed out, reason
    [401, 40100, 1, false, null],
    [401, undefined, 1, false, null],
    [401, 40301, 0, false, null],
    [401, 40304, 0, false, null],
    [401, 40101, 0, true, "device_superseded"],
    [403, 40305, 0, true, "forbidden"],
    [403, 40306, 0, true, "forbidden"],
    [403, 40301, 0, false, null],
    [403, undefined, 0, false, null],
    [404, undefined, 0, false, null],
  ])("a %i with errorCode %s: %i refreshes, signed out %s", async (status, errorCode, refreshes, signedOut, reason) => {
    const state = account();
    const sent = vendor((s) => {
      if (s.url.endsWith("/auth/refresh")) return { status: 200, body: { success: true, data: { accessToken: "at-2" } } };
      return auth(s) === "Bearer at-1" ? { status, body: { success: false, errorCode } } : { status: 200, body: { success: true } };
    });
    const answer = await vendorRequest("/rooms");
    expect(sent.filter((s) => s.url.endsWith("/auth/refresh"))).toHaveLength(refreshes);
    expect(state.signedOut).toBe(signedOut ? 1 : 0);
    if (reason) expect(JSON.parse(expired[0])).toEqual({ status, url: "https://api.zeltoplus.com/api/rooms", reason });
    else expect(expired).toEqual([]);
    if (refreshes) {
      expect(answer.success).toBe(true);
      expect(state).toMatchObject({ accessToken: "at-2", refreshToken: "rt-1" });
    }
  });

  it("signs out on a 401 when there is no refresh token", async () => {
    const state = account("u1", "at-1", null);
    vendor(() => ({ status: 401, body: { success: false, errorCode: 40100 } }));
    await vendorRequest("/rooms");
    expect(state.signedOut).toBe(1);
    expect(JSON.parse(expired[0]).reason).toBe("unauthorized");
  });

  it("leaves a newer account signed in when an old account's answer is refused", async () => {
    const state = account();
    vendor(() => {
      state.user = "u2";
      return { status: 403, body: { success: false, errorCode: 40305 } };
    });
    await vendorRequest("/rooms");
    expect(state.signedOut).toBe(0);
    expect(expired).toEqual([]);
  });

  it("refreshes once for concurrent 401s and retries each with the new token", async () => {
    const state = account();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const sent = vendor(async (s) => {
      if (s.url.endsWith("/auth/refresh")) {
        await held;
        return { status: 200, body: { success: true, data: { accessToken: "at-2", refreshToken: "rt-2" } } };
      }
      return auth(s) === "Bearer at-2" ? { status: 200, body: { success: true, data: s.url } } : { status: 401, body: { success: false } };
    });
    const calls = [vendorRequest("/a"), vendorRequest("/b"), vendorRequest("/c")];
    await vi.waitFor(() => expect(sent.filter((s) => s.url.endsWith("/auth/refresh"))).toHaveLength(1));
    release();
    const answers = await Promise.all(calls);
    expect(answers.map((a) => a.success)).toEqual([true, true, true]);
    expect(sent.filter((s) => s.url.endsWith("/auth/refresh"))).toHaveLength(1);
    expect(sent.filter((s) => auth(s) === "Bearer at-2").map((s) => s.url.split("/").pop()).sort()).toEqual(["a", "b", "c"]);
    expect(state).toMatchObject({ accessToken: "at-2", refreshToken: "rt-2", signedOut: 0 });
    expect(sent.find((s) => s.url.endsWith("/auth/refresh"))!.body).toMatchObject({ refreshToken: "rt-1" });
  });

  it("signs out when the refresh itself is refused, and keeps the tokens of an account that changed meanwhile", async () => {
    let state = account();
    const page = vendor((s) => (s.url.endsWith("/auth/refresh") ? { status: 401, body: { success: false } } : { status: 401, body: { success: false } }));
    await vendorRequest("/rooms");
    expect(state.signedOut).toBe(1);
    expect(expired).toHaveLength(1);

    state = account();
    vendor((s) => {
      if (!s.url.endsWith("/auth/refresh")) return { status: 401, body: { success: false } };
      state.user = "u2";
      return { status: 200, body: { success: true, data: { accessToken: "at-9" } } };
    });
    await vendorRequest("/rooms");
    expect(state.accessToken).toBe("at-1");
  });

  it("answers another failed refresh as HTTP status at the refresh address", async () => {
    account();
    const page = vendor((s) => (s.url.endsWith("/auth/refresh") ? { status: 500, body: "oops" } : { status: 401, body: { success: false } }));
    expect(await vendorRequest("/rooms")).toEqual({ success: false, error: "HTTP 500 at https://api.zeltoplus.com/api/auth/refresh" });
  });

  it("hands authorization failures to a caller that asks for them", async () => {
    const state = account();
    const sent = vendor(() => ({ status: 401, body: { success: false, errorCode: 40101 } }));
    expect(await vendorRequest("/app-launch-logs", { reportAuthFailure: true })).toMatchObject({ status: 401, errorCode: 40101 });
    expect(sent).toHaveLength(1);
    expect(state.signedOut).toBe(0);
  });
});

describe("answers that never came", () => {
  const refused = () => Promise.reject(new TypeError("Load failed"));
  const cut = () => Promise.reject(new DOMException("The operation was aborted.", "AbortError"));

  it.each([
    ["a signed-in request the network refused", refused, () => vendorRequest("/rooms"), "Load failed"],
    ["a plain request the network refused", refused, () => plainRequest("/auth/login", { method: "POST", body: {} }), "Load failed"],
    ["a request whose fetch was cut off", cut, () => vendorRequest("/rooms"), "The operation was aborted."],
    ["a download the network refused", refused, () => vendorDownload("/exports/1"), "Load failed"],
  ])("marks %s as a network failure and keeps the browser's text", async (_name, fetch, call, text) => {
    account();
    vi.stubGlobal("fetch", fetch);
    expect(await call()).toEqual({ success: false, error: text, transport: "network" });
  });

  it("marks a request whose token refresh got no answer", async () => {
    const state = account();
    vi.stubGlobal("fetch", async (url: string) => {
      if (url.endsWith("/auth/refresh")) throw new TypeError("Load failed");
      return new Response(JSON.stringify({ success: false }), { status: 401 });
    });
    expect(await vendorRequest("/rooms")).toEqual({ success: false, error: "Load failed", transport: "network" });
    expect(state.signedOut).toBe(0);
  });

  it.each([
    ["a refusal with the server's text", { status: 400, body: { success: false, error: "bad title" } }],
    ["a gateway page", { status: 502, body: "<html>bad gateway</html>" }],
    ["a refused token", { status: 401, body: { success: false, errorCode: 40101 } }],
  ])("leaves %s unmarked: an answer came", async (_name, answer) => {
    account();
    vendor(() => answer);
    expect((await vendorRequest("/rooms")).transport).toBeUndefined();
  });
});

describe("requests that wait long", () => {
  afterEach(() => vi.useRealTimers());

  it("count as still waiting from the threshold until they end, however they end", async () => {
    account();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answer!: () => void;
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      if (url.endsWith("/answered")) return new Promise((resolve) => (answer = () => resolve(new Response("{\"success\":true}"))));
      return new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    });
    const answered = vendorRequest("/answered");
    const hanging = vendorRequest("/hanging");
    await vi.advanceTimersByTimeAsync(STILL_WAITING_MS - 1);
    expect(slowRequests.value).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(slowRequests.value).toBe(2);
    answer();
    expect((await answered).success).toBe(true);
    expect(slowRequests.value).toBe(1);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    expect((await hanging).transport).toBe("timeout");
    expect(slowRequests.value).toBe(0);
  });

  it("never count when the answer comes before the threshold", async () => {
    account();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vendor(() => ({ status: 200, body: { success: true } }));
    await vendorRequest("/quick");
    await vi.advanceTimersByTimeAsync(STILL_WAITING_MS * 2);
    expect(slowRequests.value).toBe(0);
  });
});
