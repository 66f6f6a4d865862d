// The tools' own failure titles and labels, where a tool has its own words.
import { mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const vendor = vi.hoisted(() => ({ fail: false }));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async () => (vendor.fail ? { success: false } : { success: true, data: [] }),
}));
vi.mock("../../src/api/native", async (original) => ({
  ...(await original<any>()),
  callGroup: async () => ({}),
  subscribe: () => () => {},
  logWrite: () => {},
}));
vi.mock("../../src/live/use_collect", async (original) => ({ ...(await original<any>()), shownWidgetLink: async () => "" }));

const { setLocale, t } = await import("../../src/i18n");
const { useAppStore } = await import("../../src/stores/app");
const { useToasts } = await import("../../src/stores/toasts");
const { copyWidgetLink } = await import("../../src/live/link_copy");
const { default: ToolPanelFrame } = await import("../../src/pages/additional_features/kit/ToolPanelFrame.vue");
const { default: LuckyDrawConfigPanel } = await import("../../src/pages/additional_features/lucky_draw/LuckyDrawConfigPanel.vue");
const { default: LikeBoardConfigPanel } = await import("../../src/pages/additional_features/like_board/LikeBoardConfigPanel.vue");

let wrapper: VueWrapper | null = null;
beforeEach(() => {
  setActivePinia(createPinia());
  setLocale("en_US");
  vendor.fail = false;
  useAppStore().$patch({ user: { id: 1, accessToken: "token" } as any, currentRoom: { id: "9", tiktokId: "7001", tiktokUniqueId: "host" } });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});
const errors = () => useToasts().toasts.filter((x) => x.kind === "error").map((x) => [x.title, x.text]);

describe("the tools' own failure words", () => {
  it.each([
    [undefined, "labelPrinter.retry"],
    ["mergeRank.retry", "mergeRank.retry"],
  ])("a failed load's retry button with the key %s reads %s", (retryKey, key) => {
    wrapper = mount(ToolPanelFrame, { props: { title: "T", hasRoom: true, selectRoomKey: "x", failed: true, retryKey } });
    expect(wrapper.get("[data-testid=panel-retry]").text()).toBe(t(key));
  });

  it("a failed copy is titled with the tool's own title, else the plain one", async () => {
    const refuse = () => Promise.reject(new Error("denied"));
    await copyWidgetLink({ url: "http://x", failureKey: "votingTool.copyWidgetLinkFailed", failureTitleKey: "votingTool.copyFailedTitle" }, refuse);
    await copyWidgetLink({ url: "http://x", failureKey: "timer.copyFailed" }, refuse);
    expect(errors()).toEqual([
      [t("votingTool.copyFailedTitle"), t("votingTool.copyWidgetLinkFailed")],
      [t("error"), t("timer.copyFailed")],
    ]);
  });

  it.each([
    ["lucky draw", () => LuckyDrawConfigPanel, "luckyDraw.loadFailedTitle", "luckyDraw.loadConfigsFailed"],
    ["liker ranking", () => LikeBoardConfigPanel, "likeBoard.loadFailedTitle", "likeBoard.loadFailed"],
  ])("the %s's failed load is titled with its own title", async (_name, panel, title, text) => {
    vendor.fail = true;
    wrapper = mount(panel(), { global: { stubs: { ConfirmDialog: true } } });
    await vi.waitFor(() => expect(errors().length).toBeGreaterThan(0));
    expect(errors()[0]).toEqual([t(title), t(text)]);
  });
});
