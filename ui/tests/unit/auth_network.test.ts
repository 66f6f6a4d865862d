import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_TIMEOUT_MS, slowRequests, STILL_WAITING_MS } from "../../src/api/client";
import { i18n, setLocale } from "../../src/i18n";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";
import AuthLayout from "../../src/shell/AuthLayout.vue";
import { freshSignInPage } from "./sign_in_page";

// The sign-in page and its dialogs on the real request client and the real
// password encryption; only fetch is replaced.

const NETWORK_TEXT = "Network hiccup — please try again shortly";
let publicKeyPem = "";

beforeAll(async () => {
  const pair = await crypto.subtle.generateKey(
    { name: "RSA-OAEP", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-256" },
    true,
    ["encrypt", "decrypt"],
  );
  const spki = new Uint8Array(await crypto.subtle.exportKey("spki", pair.publicKey));
  publicKeyPem = `-----BEGIN PUBLIC KEY-----\n${btoa(String.fromCharCode(...spki))}\n-----END PUBLIC KEY-----`;
});

type Failure = "refused" | "timed out";

// The vendor: the password key and any path in `answers` are served; the
// `failing` path fails as `how`. `reached` settles once that request left.
function vendor(failing: string, how: Failure, answers: Record<string, unknown> = {}) {
  let reachedFailing!: () => void;
  const reached = new Promise<void>((resolve) => (reachedFailing = resolve));
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    if (path === "/auth/password-public-key")
      return Promise.resolve(new Response(JSON.stringify({ success: true, data: { publicKey: publicKeyPem, keyId: "k1" } })));
    if (path in answers) return Promise.resolve(new Response(JSON.stringify(answers[path])));
    if (path !== failing) return Promise.reject(new Error(`unexpected request ${path}`));
    reachedFailing();
    if (how === "refused") return Promise.reject(new TypeError("Load failed"));
    return new Promise((_, reject) =>
      init.signal!.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError"))),
    );
  });
  return reached;
}

const el = (id: string) => document.querySelector(`[data-testid=${id}]`) as HTMLInputElement;
async function type(id: string, value: string) {
  el(id).value = value;
  el(id).dispatchEvent(new Event("input"));
  await flushPromises();
}
async function click(selector: string) {
  (document.querySelector(selector) as HTMLElement).click();
  await flushPromises();
}

interface Case {
  failing: string;
  answers?: Record<string, unknown>;
  /// Brings the page to the point where one action sends the request.
  prepare: () => Promise<void>;
  send: () => Promise<void>;
}

const submitForm = async () => {
  el("auth-form").dispatchEvent(new Event("submit"));
  await flushPromises();
};
const signInForm = async () => {
  await type("auth-email", "host@example.com");
  await type("auth-password", "pw-123456");
};
const registerForm = async () => {
  await click("[data-testid=auth-to-register]");
  await signInForm();
  await type("auth-confirm", "pw-123456");
};
const forgotDialog = async () => {
  await type("auth-email", "host@example.com");
  await click("[data-testid=auth-forgot]");
};

const cases: Record<string, Case> = {
  "sign-in": { failing: "/auth/login", prepare: signInForm, send: submitForm },
  registration: { failing: "/auth/register", prepare: registerForm, send: submitForm },
  "e-mail verification": {
    failing: "/auth/verify-email",
    answers: { "/auth/register": { success: true, message: "Check your mail" } },
    prepare: async () => {
      await registerForm();
      await submitForm();
      await vi.waitFor(() => expect(el("verify-code")).toBeTruthy());
      await type("verify-code", "123456");
    },
    send: () => click("[data-testid=verify-confirm]"),
  },
  "the code request": { failing: "/auth/forgot-password", prepare: forgotDialog, send: () => click("[data-testid=forgot-send]") },
  "password reset": {
    failing: "/auth/reset-password",
    prepare: async () => {
      await forgotDialog();
      await type("forgot-password", "new-pw-1");
      await type("forgot-code", "123456");
      await type("forgot-confirm-password", "new-pw-1");
    },
    send: () => click("button[data-testid=forgot-confirm]"),
  },
};

beforeEach(freshSignInPage);
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("a request that gets no answer on the sign-in page", () => {
  const rows = Object.keys(cases).flatMap((name) => (["refused", "timed out"] as const).map((how) => [name, how] as const));
  it.each(rows)("%s %s shows the network text, not the browser's", async (name, how) => {
    const c = cases[name];
    const reached = vendor(c.failing, how, c.answers);
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    await c.prepare();
    const before = useToasts().toasts.length;
    if (how === "timed out") vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const sent = c.send();
    await reached;
    if (how === "timed out") await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    await sent;
    await vi.waitFor(() => expect(useToasts().toasts.length).toBeGreaterThan(before));
    expect(useToasts().toasts.slice(before).map((t) => t.text)).toEqual([NETWORK_TEXT]);
    expect(useAppStore().user).toBeNull();
    wrapper.unmount();
  });
});

describe("a request that hangs on the sign-in page", () => {
  it.each([
    ["en_US", "Still waiting for the server…", "The server is slow to answer. This gives up by itself after 20 seconds."],
    ["zh_CN", "仍在等待服务器响应…", "服务器响应较慢，20 秒后仍无响应会自动放弃"],
  ])("says in %s that it is still waiting, then gives the button back", async (language, label, hint) => {
    setLocale(language);
    const reached = vendor("/auth/login", "timed out");
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    await signInForm();
    const button = () => el("auth-submit") as unknown as HTMLButtonElement;
    const normal = button().textContent!.trim();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const sent = submitForm();
    await reached;
    await vi.advanceTimersByTimeAsync(STILL_WAITING_MS - 1);
    expect([button().disabled, button().textContent!.trim(), el("still-waiting")]).toEqual([true, normal, null]);
    await vi.advanceTimersByTimeAsync(1);
    expect([button().disabled, button().textContent!.trim()]).toEqual([true, label]);
    expect(el("still-waiting").textContent!.trim()).toBe(hint);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    await sent;
    await flushPromises();
    expect([button().disabled, button().textContent!.trim(), el("still-waiting")]).toEqual([false, normal, null]);
    wrapper.unmount();
    setLocale("en_US");
  });
});

describe("a request that hangs in the sign-in dialogs", () => {
  // The code request has its own cooldown on the button and no busy state.
  it.each(["registration", "e-mail verification", "password reset"])("%s says it is still waiting until it gives up", async (name) => {
    const c = cases[name];
    const reached = vendor(c.failing, "timed out", c.answers);
    const wrapper = mount(AuthLayout, { global: { plugins: [i18n] }, attachTo: document.body });
    await c.prepare();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const sent = c.send();
    await reached;
    await vi.advanceTimersByTimeAsync(STILL_WAITING_MS - 1);
    expect(el("still-waiting")).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(el("still-waiting").textContent).toContain("The server is slow to answer.");
    expect(slowRequests.value).toBe(1);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    await sent;
    await flushPromises();
    expect(el("still-waiting")).toBeNull();
    wrapper.unmount();
  });
});
