import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope, nextTick, ref } from "vue";
import { copyWidgetLink } from "../../src/live/link_copy";
import { previewTarget } from "../../src/components/config/widget_preview";
import { setLocale } from "../../src/i18n";
import { WidgetLinkBook, presetLinkRequest, withLinkFlags } from "../../src/live/widget_links";
import { freeModeSettings } from "../../src/pages/mode_configs/free_config";
import { filledFreeRecord, shareFreeDeckSelection, useFreeModeStore, type FreeModeRecord } from "../../src/pages/free_mode/free_mode_state";
import { soloModeSettings } from "../../src/pages/mode_configs/solo_config";
import { useCooldown } from "../../src/shell/cooldown";
import { useAppStore } from "../../src/stores/app";
import { useToasts } from "../../src/stores/toasts";

const texts = { leaderboardTitle: "Ranking List", eliminationText: "Danger Zone", userRankTitle: "User Round Ranking" };
const anchors = (...ids: string[]) => ids.map((id) => ({ id, name: id.toUpperCase() })) as any[];

beforeEach(() => {
  setActivePinia(createPinia());
  setLocale("en_US");
});

describe("widget link flags", () => {
  it.each([
    ["https://w.test/widget_page/index.html?code=c1", ["celebrate"], "https://w.test/widget_page/index.html?code=c1&celebrate=1"],
    ["https://w.test/w/index.html", ["c=p9", "mute"], "https://w.test/w/index.html?c=p9&mute=1"],
    ["https://w.test/w/index.html?celebrate=1", ["celebrate"], "https://w.test/w/index.html?celebrate=1"],
    ["https://w.test/w/index.html?code=c1&c=p1", ["c=p2"], "https://w.test/w/index.html?code=c1&c=p1"],
    ["https://w.test/w/index.html?code=c1#/main", ["c=p9"], "https://w.test/w/index.html?code=c1#/main?c=p9"],
    ["https://w.test/w/#/main?code=c1", ["lite", "lite"], "https://w.test/w/#/main?code=c1&lite=1"],
  ])("%s with %j is %s", (url, flags, expected) => {
    expect(withLinkFlags(url, flags)).toBe(expected);
  });
});

describe("account links", () => {
  it("are resolved for the account, cached without the token, and registered again for the preset asked for", async () => {
    const asked: any[] = [];
    const synced: any[] = [];
    const book = new WidgetLinkBook(
      async (items) => {
        asked.push(items);
        return { success: true, data: { items: [{ url: "https://w.test/widget_leaderboard/index.html?live=1&code=L1", launchCode: "L1" }] } };
      },
      (links) => synced.push(links),
    );
    const store = { presets: [], currentSession: null, currentRoom: { id: "r1" }, user: { id: 7 }, settings: { language: "zh_CN" } };
    const first = presetLinkRequest(store, { id: "p1", widgetToken: "w1" }, "leaderboard_live", "leaderboard", true);
    const second = presetLinkRequest(store, { id: "p2", widgetToken: "w2" }, "leaderboard_live", "leaderboard", true);
    expect(await book.resolve(first)).toBe("https://w.test/widget_leaderboard/index.html?live=1&code=L1");
    expect(await book.resolve(second)).toBe("https://w.test/widget_leaderboard/index.html?live=1&code=L1");
    expect(await book.resolve(second)).toBe("https://w.test/widget_leaderboard/index.html?live=1&code=L1");
    expect(asked).toEqual([[{ viewType: "leaderboard_live", resourceId: "7", language: "zh_CN" }]]);
    expect(synced.map((links) => links.map((l: any) => `${l.code}:${l.configId}:${l.token}`))).toEqual([["L1:p1:w1"], ["L1:p2:w2"]]);
    // Signed out there is no account to resolve for.
    expect(await book.resolve(presetLinkRequest({ ...store, user: null }, { id: "p1", widgetToken: "w1" }, "user_rank_live", "user_rank", true))).toBeNull();
    expect(asked).toHaveLength(1);
  });
});

describe("preview target", () => {
  it.each([
    ["the widgets with a link, at the shown one", [{ label: "Main", url: "m" }, { label: "Board", url: "" }, { label: "Rank", url: "r" }], "r",
      [{ label: "Main", url: "m" }, { label: "Rank", url: "r" }], 1],
    ["the link alone when no widget has one", [{ label: "Main", url: "" }], "m", [{ label: "", url: "m" }], 0],
    ["the first when the link is not among them", [{ label: "Main", url: "m" }], "x", [{ label: "Main", url: "m" }], 0],
  ])("%s", (_n, widgets, link, list, index) => {
    expect(previewTarget("Config1 - Preview", "p1", link, widgets)).toEqual({ title: "Config1 - Preview", presetId: "p1", widgets: list, index });
  });
});

describe("copying a widget link", () => {
  const shown = () => useToasts().toasts.map((t) => ({ kind: t.kind, title: t.title, text: t.text }));

  it("a main link's notice names the size and the kind's hint; other links say the ranking link was copied", async () => {
    const copied: string[] = [];
    const write = async (text: string) => void copied.push(text);
    expect(await copyWidgetLink({ url: "https://w/celebrate", kind: "soloCelebrate", failureKey: "copyLinkFailed" }, write)).toBe(true);
    expect(await copyWidgetLink({ url: "https://w/board", failureKey: "copyLeaderboardLinkFailed" }, write)).toBe(true);
    expect(copied).toEqual(["https://w/celebrate", "https://w/board"]);
    expect(shown()).toEqual([
      {
        kind: "success",
        title: "Link copied",
        text: ["Add it as a browser source in your streaming software.", "Recommended size: W1080*H1960", "Add it as a full-screen browser source above the main widget."].join("\n"),
      },
      { kind: "success", title: "Success", text: "Ranking link copied" },
    ]);
  });

  it("a refused clipboard shows the caller's failure; no link copies nothing", async () => {
    const write = vi.fn(async () => {
      throw new Error("denied");
    });
    expect(await copyWidgetLink({ url: "https://w/main", kind: "freeMain", failureKey: "copyConfigLinkFailed" }, write)).toBe(false);
    expect(await copyWidgetLink({ url: "", kind: "freeMain", failureKey: "copyConfigLinkFailed" }, write)).toBe(false);
    expect(write).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual([{ kind: "error", title: "Error", text: "Couldn't copy the widget link" }]);
  });
});

describe("the free working record", () => {
  const empty: FreeModeRecord = { presetId: null, working: null as any, anchors: [], selectedAnchorId: null, eliminatedAnchorIds: [], expandedRoundId: null };
  const fill = (before: FreeModeRecord | null, snapshot: any, preserveSelection = false, id = "p1") =>
    filledFreeRecord(before, { preset: { id, config: { roundDuration: 90 } }, anchors: anchors("a", "b", "c"), snapshot, texts, preserveSelection });

  it.each([
    ["the snapshot's selected anchor", null, { free: { selectedAnchorId: "b", eliminatedAnchorIds: ["c", "x"] }, activeAnchorId: "a" }, false, "b", ["c"]],
    ["else its active anchor", null, { activeAnchorId: "c", free: { selectedAnchorId: "x" } }, false, "c", []],
    ["else the first anchor", null, null, false, "a", []],
    ["the kept choice for the same preset", { ...empty, presetId: "p1", selectedAnchorId: "c", eliminatedAnchorIds: ["b"] },
      { free: { selectedAnchorId: "a" } }, true, "c", ["b"]],
    ["not kept for another preset", { ...empty, presetId: "p2", selectedAnchorId: "c", eliminatedAnchorIds: ["b"] }, null, true, "a", []],
    ["a kept choice that left the preset", { ...empty, presetId: "p1", selectedAnchorId: "gone" }, null, true, "a", []],
  ])("chooses %s", (_n, before, snapshot, preserve, selected, eliminated) => {
    const record = fill(before as FreeModeRecord | null, snapshot, preserve as boolean);
    expect(record).toMatchObject({ presetId: "p1", selectedAnchorId: selected, eliminatedAnchorIds: eliminated });
    expect(record.working.rules.roundDuration).toBe(90);
  });

  it("keeps the expanded round only for the same preset", () => {
    expect(fill({ ...empty, presetId: "p1", expandedRoundId: "r3" }, null).expandedRoundId).toBe("r3");
    expect(fill({ ...empty, presetId: "p2", expandedRoundId: "r3" }, null).expandedRoundId).toBeNull();
  });

  it("the deck fills it for its preset and shares its choice, but leaves a record the configuration page holds while the deck is hidden", async () => {
    const app = useAppStore();
    const free = useFreeModeStore();
    app.presets = [
      { id: "p1", mode: "free", anchors: anchors("a", "b"), config: {} },
      { id: "p2", mode: "free", anchors: anchors("c"), config: { roundDuration: 45 } },
    ] as any;
    app.activeTab = "operations";
    const preset = ref<any>({ id: "p1" });
    const selected = ref<string | null>("b");
    const eliminated = ref<string[]>([]);
    const scope = effectScope();
    scope.run(() => shareFreeDeckSelection(preset, selected, eliminated));
    await nextTick();
    expect([free.presetId, free.selectedAnchorId]).toEqual(["p1", "b"]);

    // The configuration page loads p2 while the deck is hidden.
    app.activeTab = "free";
    free.fill(app.presets[1] as any, { preserveSelection: true });
    selected.value = "a";
    eliminated.value = ["b"];
    await nextTick();
    expect([free.presetId, free.selectedAnchorId, free.working.rules.roundDuration]).toEqual(["p2", "c", 45]);

    // Back on the home page the deck takes the record again.
    app.activeTab = "operations";
    await nextTick();
    await nextTick();
    expect([free.presetId, free.selectedAnchorId, free.eliminatedAnchorIds]).toEqual(["p1", "a", ["b"]]);
    scope.stop();
  });
});

describe("mode settings sent to the runtime", () => {
  it.each([
    ["the snapshot's selected anchor", { activeAnchorId: "b", free: { selectedAnchorId: "a", eliminatedAnchorIds: ["c"] } }, { selectedAnchorId: "d", eliminatedAnchorIds: [] },
      { selectedAnchorId: "a", eliminatedAnchorIds: ["c"] }],
    ["else the snapshot's active anchor", { activeAnchorId: "b", free: {} }, { selectedAnchorId: "d", eliminatedAnchorIds: ["e"] },
      { selectedAnchorId: "b", eliminatedAnchorIds: ["e"] }],
    ["else the deck's anchor", null, { selectedAnchorId: "d", eliminatedAnchorIds: ["e"] }, { selectedAnchorId: "d", eliminatedAnchorIds: ["e"] }],
    ["else the first anchor", null, null, { selectedAnchorId: "first", eliminatedAnchorIds: [] }],
  ])("free: %s", (_n, snapshot, deck, expected) => {
    expect(freeModeSettings(snapshot, deck, "first")).toEqual({ free: expected });
  });

  it("solo: the snapshot's selected, else its active, else the first anchor", () => {
    expect(soloModeSettings({ activeAnchorId: "b", free: { selectedAnchorId: "a" } }, "first")).toEqual({ free: { selectedAnchorId: "a" } });
    expect(soloModeSettings({ activeAnchorId: "b", free: {} }, "first")).toEqual({ free: { selectedAnchorId: "b" } });
    expect(soloModeSettings(null, "first")).toEqual({ free: { selectedAnchorId: "first" } });
  });
});

describe("asking for a mailed code", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  function cooldown() {
    const scope = effectScope();
    return { c: scope.run(() => useCooldown(3))!, scope };
  }
  const shown = () => useToasts().toasts.map((t) => t.text);

  it("a sent code starts the wait, which refuses another until it ends", async () => {
    const { c } = cooldown();
    const request = vi.fn(async () => ({ success: true }));
    expect(await c.send(request)).toBe(true);
    expect(c.left.value).toBe(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect([c.left.value, await c.send(request)]).toEqual([1, false]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.left.value).toBe(0);
    expect(await c.send(request)).toBe(true);
    expect(request).toHaveBeenCalledTimes(2);
    expect(shown()).toEqual(["Code sent — check your inbox", "Code sent — check your inbox"]);
  });

  it("one request at a time; a refusal shows the server's text or the step's, a throw the network text; no wait starts", async () => {
    const { c } = cooldown();
    let answer: (v: any) => void = () => {};
    const held = c.send(() => new Promise((r) => (answer = r)));
    expect(await c.send(async () => ({ success: true }))).toBe(false);
    answer({ success: false, error: "Too many requests" });
    expect(await held).toBe(false);
    expect(await c.send(async () => ({ success: false }))).toBe(false);
    expect(await c.send(async () => Promise.reject(new Error("offline")))).toBe(false);
    expect(c.left.value).toBe(0);
    expect(shown()).toEqual(["Too many requests", "Could not send the code", "Network hiccup — please try again shortly"]);
  });

  it("drops an answer that comes after the dialog moved on", async () => {
    const { c } = cooldown();
    let current = true;
    let answer: (v: any) => void = () => {};
    const held = c.send(() => new Promise((r) => (answer = r)), () => current);
    current = false;
    answer({ success: true });
    expect(await held).toBe(false);
    expect([c.left.value, shown()]).toEqual([0, []]);
  });
});
