// The preview window's stage over time.
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import WidgetStage from "../../src/pages/operations/WidgetStage.vue";

// The resolver answers when the test says; native events are the test's.
const pending: ((url: string) => void)[] = [];
const handlers = new Map<string, (payload: unknown) => void>();
vi.mock("../../src/api/native", async (original) => ({
  ...(await original<object>()),
  callGroup: (_group: string, method: string, payload?: unknown) =>
    method === "resolveLocalUrl" ? new Promise((resolve) => pending.push((url) => resolve({ success: true, url }))) : Promise.resolve(null),
  subscribe: (_group: string, method: string, handler: (payload: unknown) => void) => {
    handlers.set(method, handler);
    return () => handlers.delete(method);
  },
}));

const LOCAL = "http://127.0.0.1:38521/w/main.html#/?token=t";
// The test's page loads no frames: each frame gets a window of its own to
// post from and to.
const frameWindows = new WeakMap<HTMLIFrameElement, object>();
Object.defineProperty(HTMLIFrameElement.prototype, "contentWindow", {
  configurable: true,
  get(this: HTMLIFrameElement) {
    if (!frameWindows.has(this)) frameWindows.set(this, { postMessage: () => {} });
    return frameWindows.get(this);
  },
});
const ready = (frame: HTMLIFrameElement) =>
  window.dispatchEvent(new MessageEvent("message", { data: { type: "zelto-preview", event: "ready" }, origin: "http://127.0.0.1:38521", source: frame.contentWindow as Window }));

beforeEach(() => {
  setActivePinia(createPinia());
  pending.length = 0;
  handlers.clear();
});
afterEach(() => vi.useRealTimers());

describe("the widget stage", () => {
  it("keeps a ready widget when a second load overtook the first while it was resolved", async () => {
    vi.useFakeTimers();
    const stage = mount(WidgetStage, { props: { url: LOCAL }, attachTo: document.body });
    (stage.vm as unknown as { reload: () => void }).reload();
    expect(pending).toHaveLength(2);
    pending.forEach((answer) => answer(LOCAL));
    await vi.advanceTimersByTimeAsync(0);
    ready(stage.get("iframe").element as HTMLIFrameElement);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(stage.emitted("state")).toEqual([["loaded"]]);
    expect(stage.find("iframe").exists()).toBe(true);
    stage.unmount();
  });

  it("still gives up on a widget that never says it is ready", async () => {
    vi.useFakeTimers();
    const stage = mount(WidgetStage, { props: { url: LOCAL }, attachTo: document.body });
    pending[0](LOCAL);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stage.emitted("state")).toEqual([["unavailable"]]);
    expect(stage.find("iframe").exists()).toBe(false);
    stage.unmount();
  });
});
