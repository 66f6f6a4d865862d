// The preview window's stage over time, its header and the appearance it
// takes from the main window.
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { setLocale } from "../../src/i18n";
import WidgetStage from "../../src/components/WidgetStage.vue";
import { stampPreviewMessage } from "../../src/bridge/theme_watch";
import { APPEARANCE_EVENT } from "../../src/pages/widget_preview/preview_window";
import WidgetPreviewWindow from "../../src/pages/widget_preview/WidgetPreviewWindow.vue";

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

describe("the preview window", () => {
  const target = { title: "Arena", presetId: "p1", widgets: [{ label: "Main", url: LOCAL }], index: 0 };

  it("says real data until the console runs the demo", async () => {
    setLocale("en_US");
    const win = mount(WidgetPreviewWindow, { attachTo: document.body });
    handlers.get("onPreviewTarget")!(target);
    await nextTick();
    expect(win.get("[data-testid=preview-tag]").text()).toBe("Live preview · real data");
    await win.get("[data-testid=preview-console-toggle]").trigger("click");
    expect(win.get("[data-testid=preview-tag]").text()).toBe("Live preview · demo data");
    await win.get("[data-testid=preview-console-toggle]").trigger("click");
    expect(win.get("[data-testid=preview-tag]").text()).toBe("Live preview · real data");
    win.unmount();
  });

  it("announces each theme, language and font size it took, with what it now shows", async () => {
    setLocale("en_US");
    const win = mount(WidgetPreviewWindow);
    const told: unknown[] = [];
    const listen = (e: Event) => told.push((e as CustomEvent).detail);
    window.addEventListener(APPEARANCE_EVENT, listen);
    const message = handlers.get("onPreviewMessage")!;
    message({ type: "theme", theme: "light" });
    message({ type: "language", language: "zh_CN" });
    message({ type: "font-size", fontSize: "large" });
    message({ type: "config-saved", presetId: "p1" });
    window.removeEventListener(APPEARANCE_EVENT, listen);
    expect(told).toEqual([
      { theme: "light", language: "en-US", fontSize: "" },
      { theme: "light", language: "zh-CN", fontSize: "" },
      { theme: "light", language: "zh-CN", fontSize: "large" },
    ]);
    win.unmount();
  });

  it("keeps the newest theme and language however late an older message comes", async () => {
    setLocale("en_US");
    const win = mount(WidgetPreviewWindow);
    const message = handlers.get("onPreviewMessage")!;
    const root = document.documentElement;
    // Two watchers tell each theme change; one of the first change's two
    // calls comes only after the next change and its language.
    const first = [stampPreviewMessage({ type: "theme", theme: "dark" }), stampPreviewMessage({ type: "theme", theme: "dark" })];
    const next = [stampPreviewMessage({ type: "theme", theme: "light" }), stampPreviewMessage({ type: "language", language: "zh_CN" })];
    expect(next[0].seq).toBeGreaterThan(first[1].seq);
    for (const m of [first[0], ...next, first[1]]) message(m);
    expect([root.dataset.theme, root.lang]).toEqual(["light", "zh-CN"]);
    // A message of another kind with an older stamp is still taken.
    message({ ...stampPreviewMessage({ type: "font-size", fontSize: "large" }), seq: first[0].seq });
    expect(root.dataset.fontSize).toBe("large");
    win.unmount();
  });
});
