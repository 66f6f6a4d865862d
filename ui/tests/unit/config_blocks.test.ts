import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { h } from "vue";
import AvatarImage from "../../src/components/config/AvatarImage.vue";
import InteractiveVoteSettings from "../../src/components/config/InteractiveVoteSettings.vue";
import SettingRow from "../../src/components/config/SettingRow.vue";
import { cachedGifts } from "../../src/components/config/gift_catalogue";
import { defaultInteractiveVote } from "../../src/domain/sub_records";
import { LIVE_BRIDGE_MISSING, loadGiftCatalogue } from "../../src/components/config/gift_loading";
import { i18n, setLocale } from "../../src/i18n";
import FreeModeConfigPanel from "../../src/pages/free_mode/FreeModeConfigPanel.vue";
import { loadFreeConfig } from "../../src/pages/mode_configs/free_config";
import { useAppStore } from "../../src/stores/app";

const texts = { leaderboardTitle: "Ranking List", eliminationText: "Danger Zone", userRankTitle: "User Round Ranking" };
const gifts = [{ giftId: "1", giftName: "Rose", giftIcon: "", diamondCost: 1 }];

describe("setting row", () => {
  it.each([
    ["without `enabled` shows no switch and opens its body", {}, 0, false, true],
    ["switched off keeps its body closed", { enabled: false }, 1, true, false],
    ["switched on opens its body", { enabled: true }, 1, false, true],
  ])("%s", async (_n, props, switches, buttonDisabled, bodyShown) => {
    const row = mount(SettingRow, { props: { title: "Row", ...props }, slots: { default: () => h("p", { class: "body" }, "body") } });
    expect(row.findAll("[role=switch]")).toHaveLength(switches);
    const button = row.get("button");
    expect(button.attributes("disabled") !== undefined).toBe(buttonDisabled);
    await button.trigger("click");
    expect(row.find(".body").exists()).toBe(bodyShown);
  });

  it("its switch shows the value it is given: a refused change leaves it off, an accepted one turns it on", async () => {
    const row = mount(SettingRow, { props: { title: "Row", enabled: false } });
    const input = row.get("[role=switch]").element as HTMLInputElement;
    await row.get("[role=switch]").setValue(true);
    expect(row.emitted("update:enabled")).toEqual([[true]]);
    expect(input.checked).toBe(false);
    await row.get("[role=switch]").setValue(true);
    await row.setProps({ enabled: true });
    expect(input.checked).toBe(true);
  });
});

describe("avatar image", () => {
  it("falls from the gift icon to the avatar, then once to the placeholder; without a source shows the letter", async () => {
    const image = mount(AvatarImage, { props: { sources: ["https://x/gift.png", null, "https://x/me.png"], name: "Mia" } });
    const src = () => image.get("img").attributes("src");
    expect(src()).toBe("https://x/gift.png");
    await image.get("img").trigger("error");
    expect(src()).toBe("https://x/me.png");
    await image.get("img").trigger("error");
    const placeholder = src();
    expect(placeholder).not.toMatch(/^https:\/\/x\//);
    await image.get("img").trigger("error");
    expect(src()).toBe(placeholder);
    await image.setProps({ sources: ["javascript:alert(1)", ""], name: "Zoe" });
    expect([image.find("img").exists(), image.text()]).toEqual([false, "Z"]);
  });
});

describe("interactive vote fields", () => {
  const anchors = [{ id: "a1", name: "Mia" }, { id: "a2", name: "Zoe" }];
  it.each([
    ["a cooldown of 4000 is taken as 3600", "input[max='3600']", 5, "4000", 3600, "3600"],
    ["a cooldown beyond the limit when it already is 3600", "input[max='3600']", 3600, "4000", null, "3600"],
    ["a cooldown that is no number", "input[max='3600']", 5, "x", null, "5"],
    ["comments per vote of 0", "input[min='1']", 5, "0", null, "5"],
    ["comments per vote of 2.6", "input[min='1']", 5, "2.6", 3, "3"],
  ])("%s", async (_n, selector, start, typed, emitted, shown) => {
    const field = selector.includes("3600") ? "commentCooldownSeconds" : "commentsPerVote";
    const vote = { ...defaultInteractiveVote(), enabled: true, [field]: start };
    const settings = mount(InteractiveVoteSettings, { props: { modelValue: vote, anchors }, global: { plugins: [i18n] } });
    await settings.get("button[aria-label=Settings]").trigger("click");
    const input = settings.get(selector);
    await input.setValue(typed);
    const updates = settings.emitted("update:modelValue") ?? [];
    expect(updates.map((u: any) => u[0][field])).toEqual(emitted === null ? [] : [emitted]);
    expect((input.element as HTMLInputElement).value).toBe(shown);
  });

  it("switching to custom keywords fills every anchor's name, keeping an existing text", async () => {
    const vote = { ...defaultInteractiveVote(), enabled: true, commentKeywords: [{ anchorId: "a2", text: "" }] };
    const settings = mount(InteractiveVoteSettings, { props: { modelValue: vote, anchors }, global: { plugins: [i18n] } });
    await settings.get("button[aria-label=Settings]").trigger("click");
    await settings.findAll("input[type=radio]")[1].setValue(true);
    expect((settings.emitted("update:modelValue") as any)[0][0]).toMatchObject({
      commentKeywordMode: "custom", commentKeywords: [{ anchorId: "a1", text: "Mia" }, { anchorId: "a2", text: "" }],
    });
  });
});

describe("gift catalogue loading", () => {
  let store: ReturnType<typeof useAppStore>;
  let asked: string[];
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
    store = useAppStore();
    store.currentRoom = { id: "r1", tiktokId: "host", platform: "tiktok" };
    asked = [];
  });
  afterEach(() => delete (window as any).electronAPI);

  let logged: unknown[];
  function bridge(answer: () => unknown) {
    logged = [];
    (window as any).electronAPI = {
      logs: { write: async (entry: unknown) => void logged.push(entry) },
      liveWs: { resolveLiveUserData: async () => ({ success: true, data: { isLiveOnline: true, roomInfo: { roomId: "777" } } }) },
      tiktokLive: {
        getAvailableGifts: async (p: { roomId: string }) => {
          asked.push(p.roomId);
          return answer();
        },
      },
    };
  }

  it("shows a cached list without asking, asks on refresh, and does not cache a degraded list", async () => {
    bridge(() => ({ success: true, data: gifts }));
    expect(await loadGiftCatalogue(store, false, 1000)).toEqual({ gifts, degraded: false });
    expect(await loadGiftCatalogue(store, false, 2000)).toEqual({ gifts, degraded: false });
    expect(asked).toEqual(["777"]);
    bridge(() => ({ success: true, data: [], degraded: true }));
    expect(await loadGiftCatalogue(store, true, 3000)).toEqual({ gifts: [], degraded: true });
    expect(asked).toEqual(["777", "777"]);
    expect(cachedGifts("tiktok:host", 3000)).toEqual(gifts);
  });

  it.each([
    ["a refused call", () => Promise.reject(new Error("bridge gone")), []],
    ["a failure answer", () => ({ success: false, error: "直连: 请求 webcast/gift/list 失败" }), ["直连: 请求 webcast/gift/list 失败"]],
    ["a failure without text", () => ({ success: false }), []],
  ])("%s ends the load with the selector's own error to retry, the native notes going to the log", async (_n, answer, notes) => {
    bridge(answer);
    expect(await loadGiftCatalogue(store, true, 1000)).toEqual({ errorKey: "components.giftSelector.fetchListFailed" });
    expect(logged.map((e: any) => e.data?.error)).toEqual(notes);
  });

  it("needs a room and the live bridge", async () => {
    expect(await loadGiftCatalogue(store, false, 1000)).toEqual({ error: LIVE_BRIDGE_MISSING });
    store.currentRoom = null;
    expect(await loadGiftCatalogue(store, false, 1000)).toEqual({ errorKey: "components.giftSelector.selectRoomFirst" });
  });
});

describe("free settings during a round", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    setLocale("en_US");
  });

  it("leaves the rank-chase title switch editable while the rules are locked", () => {
    const working = loadFreeConfig({ targetScoreEnabled: true, targetMode: "chase" }, texts);
    const panel = mount(FreeModeConfigPanel, { props: { working, configLocked: true, anchors: [] }, global: { plugins: [i18n] } });
    const title = panel.get("[data-testid=rank-chase-title]");
    expect(title.element.closest("fieldset[disabled]")).toBeNull();
    expect(panel.get(".duration-field").element.closest("fieldset[disabled]")).not.toBeNull();
  });
});
