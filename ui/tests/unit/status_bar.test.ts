import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../src/i18n";
import { useAppStore } from "../../src/stores/app";
import { preset } from "./fixtures";

// The link as the vendor resolves it, and as the local widget server serves it.
const links = vi.hoisted(() => ({ vendor: "", local: "" }));
vi.mock("../../src/live/use_collect", () => ({
  useWidgetLinks: () => ({ resolve: async () => links.vendor || null, resend: () => {} }),
  shownWidgetLink: async () => links.local,
}));
vi.mock("../../src/live/link_copy", () => ({ copyWidgetLink: vi.fn(async () => true) }));
import { copyWidgetLink } from "../../src/live/link_copy";
import BottomStatusBar from "../../src/shell/BottomStatusBar.vue";

async function statusBar() {
  const store = useAppStore();
  store.setActiveTab("operations");
  store.selectPresetForMode("solo", preset({ id: "p1", widgetToken: "w1", mode: "solo" }));
  const bar = mount(BottomStatusBar);
  await flushPromises();
  return bar;
}

describe("the status bar's widget link", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    setLocale("en_US");
    vi.mocked(copyWidgetLink).mockClear();
  });

  it("copies the local link, and the vendor's own address as the old link", async () => {
    links.vendor = "https://widgets.example/widget_page/index.html?code=A1";
    links.local = "http://127.0.0.1:38521/widget_page/index.html?code=A1";
    const bar = await statusBar();
    expect(bar.get("[data-testid=widget-link-url]").text()).toBe(links.local);
    await bar.get("[data-testid=copy-link]").trigger("click");
    await bar.get("[data-testid=copy-old-link]").trigger("click");
    expect(vi.mocked(copyWidgetLink).mock.calls.map(([c]) => [c.url, c.kind])).toEqual([
      [links.local, "soloMain"],
      [links.vendor, "soloMain"],
    ]);
  });

  it("shows one copy button when the local server cannot serve the link", async () => {
    links.vendor = links.local = "https://widgets.example/widget_page/index.html?code=B2";
    const bar = await statusBar();
    expect(bar.find("[data-testid=copy-old-link]").exists()).toBe(false);
    expect(bar.get("[data-testid=copy-link]").attributes("disabled")).toBeUndefined();
  });

  it("disables both while there is no link", async () => {
    links.vendor = links.local = "";
    const bar = await statusBar();
    expect(bar.get("[data-testid=widget-link-url]").text()).toBe("No widget link yet");
    expect(bar.get("[data-testid=copy-link]").attributes("disabled")).toBeDefined();
    expect(bar.get("[data-testid=copy-old-link]").attributes("disabled")).toBeDefined();
  });
});
