import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it, vi } from "vitest";
import { h, nextTick } from "vue";
import { setLocale, t } from "../../src/i18n";
import AutoPauseRow from "../../src/pages/operations/shared/AutoPauseRow.vue";
import { countdownAtZero } from "../../src/pages/operations/shared/panel_support";
import GiftRows from "../../src/pages/operations/shared/GiftRows.vue";
import FreeRoundList from "../../src/pages/operations/free/FreeRoundList.vue";
import { localeCollator } from "../../src/pages/operations/shared/rankings";
import type { RuntimeGiftDetail } from "../../src/bridge/runtime_snapshot";
import { giftRecordOf } from "../../src/pages/operations/shared/rankings";
import HomeTabs from "../../src/pages/operations/shared/HomeTabs.vue";
import UserLevelBadge from "../../src/pages/operations/shared/UserLevelBadge.vue";
import VirtualRows from "../../src/pages/operations/shared/VirtualRows.vue";
import PresetRail from "../../src/pages/team_settings/PresetRail.vue";
import { useAdjustingAnchor } from "../../src/pages/operations/shared/use_ticket_adjustments";
import { useToasts } from "../../src/stores/toasts";

describe("the panels' small pieces", () => {
  it("the auto-pause switch says what happens at zero and asks for the other value", async () => {
    setLocale("zh_CN");
    const row = mount(AutoPauseRow, { props: { modelValue: true } });
    expect(row.get("[data-testid=auto-pause-meaning]").text()).toBe("继续计分，手动结束");
    await row.get("[role=switch]").trigger("click");
    expect(row.emitted("update:modelValue")).toEqual([[false]]);
    await row.setProps({ modelValue: false });
    expect(row.get("[data-testid=auto-pause-meaning]").text()).toBe("自动结束");
  });

  it("a locked auto-pause switch says why and changes nothing", async () => {
    setLocale("zh_CN");
    const row = mount(AutoPauseRow, { props: { modelValue: false, disabled: true } });
    expect(row.get("[data-testid=auto-pause]").attributes("title")).toBe("回合进行中，配置已锁定");
    await row.get("[role=switch]").trigger("click");
    expect(row.emitted("update:modelValue")).toBeUndefined();
    await row.setProps({ disabledReason: "busy" });
    expect(row.get("[data-testid=auto-pause]").attributes("title")).toBe("busy");
  });

  it("at zero the auto-pause switch is locked and, paused there, says the next round pauses too", async () => {
    setLocale("zh_CN");
    const row = mount(AutoPauseRow, { props: { modelValue: true, atZero: "running" } });
    expect(row.find("[data-testid=auto-pause-at-zero]").exists()).toBe(false);
    await row.get("[role=switch]").trigger("click");
    expect(row.emitted("update:modelValue")).toBeUndefined();
    await row.setProps({ atZero: "paused" });
    expect(row.get("[data-testid=auto-pause-at-zero]").text()).toBe(t("operationPanel.common.autoPausedAtZeroNext"));
    await row.setProps({ zeroHint: "own words" });
    expect(row.get("[data-testid=auto-pause-at-zero]").text()).toBe("own words");
  });

  it.each([
    ["paused with nothing left", { roundStatus: "paused", roundClock: { remainingSeconds: 0 } }, "paused"],
    ["paused with time left", { roundStatus: "paused", roundClock: { remainingSeconds: 12 } }, null],
    ["paused where the free part says it paused at zero", { roundStatus: "paused", countdown: 5, free: { autoPausedAtZero: true } }, "paused"],
    ["paused where the free part says it did not", { roundStatus: "paused", countdown: 0, free: { autoPausedAtZero: false } }, null],
    ["running past its end", { roundStatus: "running", roundClock: { endsAt: 9_000 } }, "running"],
    ["running with a countdown of 0", { roundStatus: "running", countdown: 0 }, "running"],
    ["running with time left", { roundStatus: "running", roundClock: { endsAt: 20_000 } }, null],
    ["ended", { roundStatus: "ended", countdown: 0 }, null],
    ["without a clock", { roundStatus: "paused" }, null],
  ] as const)("a round %s sits at zero: %s", (_name, snapshot, zero) => {
    expect(countdownAtZero(snapshot as never, 10_000)).toBe(zero);
  });

  it.each([
    [12, "Lv.12"],
    [0, null],
    [null, null],
  ])("a viewer of level %s shows %s", (level, shown) => {
    const badge = mount(UserLevelBadge, { props: { level } });
    expect(badge.find("[data-testid=user-level]").exists() ? badge.text() : null).toBe(shown);
  });

  it("a gift row shows its sender's level from the runtime's detail and from the vendor's record alike", () => {
    const detail = { giftDetailKey: "k1", messageId: "m1", userName: "Ann", level: 7, giftName: "Rose", quantity: 1, displayQuantity: 1, totalPrice: 1 };
    const record = giftRecordOf({ id: 2, userName: "Bo", userLevel: 9, giftName: "Cap", quantity: 1, totalCost: 5 }, { unknownUser: "?", giftFallback: "?" });
    const rows = mount(GiftRows, { props: { gifts: [detail, record] } });
    expect(rows.findAll("[data-testid=user-level]").map((b) => b.text())).toEqual(["Lv.7", "Lv.9"]);
  });

  it("a live round's gifts stay the runtime's until the vendor holds as many, and list newest first", async () => {
    const detail = (messageId: string, totalPrice: number): RuntimeGiftDetail => ({ messageId, messageTimestamp: 0, userId: "u1", userName: "Ann", giftId: "g1",
      giftName: "Rose", unitPrice: totalPrice, quantity: 1, displayQuantity: 1, repeatCount: 1, repeatEnd: true, isCombo: false, totalPrice });
    const record = (id: number, totalCost: number, createdAt: number) =>
      giftRecordOf({ id, messageId: `m${id}`, userName: "Ann", giftName: "Rose", quantity: 1, totalCost, createdAt }, { unknownUser: "?", giftFallback: "?" });
    const entry = { key: "free-live-round-1", live: true, roundNumber: 1, anchorId: "a", anchorName: "Ann", baseScore: 30, score: 30, votes: 0, target: null,
      targetReached: false, endedAt: null, contributions: [], giftDetails: [detail("m3", 20), detail("m2", 10), detail("m1", 30)] };
    const list = mount(FreeRoundList, { props: { entries: [entry], expandedRoundId: entry.key, roundDetailTab: "summary", giftRecords: { [entry.key]: [] },
      collator: localeCollator("en_US") } });
    const prices = () => list.findAll("[data-testid=round-gifts] li").map((li) => li.attributes("data-price"));
    expect([list.get("[data-testid=round-gifts]").attributes("data-source"), prices()]).toEqual(["runtime", ["20", "10", "30"]]);
    await list.setProps({ giftRecords: { [entry.key]: [record(1, 30, 100), record(2, 10, 100), record(3, 20, 200)] } });
    expect([list.get("[data-testid=round-gifts]").attributes("data-source"), prices()]).toEqual(["vendor", ["20", "10", "30"]]);
  });

  it("a gift being assigned holds its list still and opens its choices by its row", async () => {
    const gift = (messageId: string, userName: string) => ({ messageId, userName, giftName: "Rose", quantity: 1, displayQuantity: 1, totalPrice: 1 });
    const first = [gift("m2", "Bo"), gift("m1", "Ann")];
    const rows = mount(GiftRows, {
      props: { gifts: first, heldKey: null },
      slots: { actions: "<button>assign</button>", held: `<template #held="{ gift }"><b class="held-for">{{ gift.userName }}</b></template>` },
    });
    const shown = () => rows.findAll("li").map((li) => li.attributes("data-message"));
    await rows.setProps({ heldKey: "m1" });
    // The choices float above the page, by the row.
    expect(document.body.querySelector("[data-testid=gift-held-choices] .held-for")?.textContent).toBe("Ann");
    expect(rows.get("li.held").attributes("data-message")).toBe("m1");
    // A gift that comes meanwhile waits: the row under the pointer stays.
    await rows.setProps({ gifts: [gift("m3", "Cy"), ...first] });
    expect(shown()).toEqual(["m2", "m1"]);
    await rows.setProps({ heldKey: null });
    expect([shown(), document.body.querySelector("[data-testid=gift-held-choices]")]).toEqual([["m3", "m2", "m1"], null]);
    rows.unmount();
  });

  describe("a round's gift rows as gifts arrive", () => {
    const gift = (n: number) => ({ giftDetailKey: `k${n}`, messageId: `m${n}`, userName: `U${n}`, giftName: "Rose", quantity: 1, displayQuantity: 1, totalPrice: n });
    // Newest first, as the deck lists them: 200 gifts, 13 rows drawn at the top.
    const newest = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => gift(to - i));
    const ROW = 34;
    const rowsOf = (w: ReturnType<typeof mount>) => new Map(w.findAll("li.gift-row").map((li) => [li.attributes("data-message")!, li.element]));

    it.each([
      ["without actions", {}],
      ["with actions and the caller's attributes", { rowAttrs: () => ({ "data-side": "left" }), actions: true }],
    ] as const)("%s: redrawn in place while nobody is on the list, kept by their gift while the pointer is", async (_name, how) => {
      const list = mount(GiftRows, {
        props: { gifts: newest(1, 200), ...("rowAttrs" in how ? { rowAttrs: how.rowAttrs } : {}) },
        ...("actions" in how ? { slots: { actions: "<button>move</button>" } } : {}),
      });
      const elements = () => list.findAll("li.gift-row").map((li) => li.element);
      const messages = () => list.findAll("li.gift-row").map((li) => li.attributes("data-message"));
      const before = elements();
      await list.setProps({ gifts: newest(1, 203) });
      // Nobody on the list: each place shows its new gift in the element it had, and no row is made.
      expect(messages().slice(0, 4)).toEqual(["m203", "m202", "m201", "m200"]);
      expect(elements()).toEqual(before);
      // A gift whose record changes (a combo counting up) shows it in its row.
      await list.setProps({ gifts: [{ ...gift(203), quantity: 5, displayQuantity: 5 }, ...newest(1, 202)] });
      expect(list.get("li[data-message=m203] .gift-qty").text()).toBe("×5");
      // The pointer on the list: a row is its gift's, so every row drawn before and after keeps its element.
      await list.get(".virtual-rows").trigger("pointerenter");
      const held = rowsOf(list);
      await list.setProps({ gifts: newest(1, 206) });
      const after = rowsOf(list);
      expect([...after.keys()].filter((key) => held.has(key))).not.toEqual([]);
      expect([...after].filter(([key, el]) => held.has(key) && held.get(key) !== el).map(([key]) => key)).toEqual([]);
      list.unmount();
    });

    it("hold the row under the pointer while it is over the list, and show the new ones once it leaves", async () => {
      const list = mount(GiftRows, { props: { gifts: newest(1, 200) }, attachTo: document.body });
      const scroller = list.get(".virtual-rows");
      const el = scroller.element as HTMLElement;
      // The pointer over the sixth row (m195), the list at its top.
      const pointerY = el.getBoundingClientRect().top + 5 * ROW + 10;
      await scroller.trigger("pointerenter", { clientY: pointerY });
      const aimed = rowsOf(list).get("m195");
      const underPointer = () => Math.floor((el.scrollTop + pointerY - el.getBoundingClientRect().top) / ROW);
      const steps: [string, ReturnType<typeof newest>][] = [
        ["three gifts above", newest(1, 203)],
        ["one more above and the oldest gone", newest(2, 204)],
        ["a gift above it moved away", newest(2, 204).filter((g) => g.messageId !== "m200")],
      ];
      for (const [what, gifts] of steps) {
        await list.setProps({ gifts });
        await nextTick();
        // The row the pointer is on is the aimed gift's, in the same element.
        const at = underPointer();
        expect([what, gifts[at]?.messageId, rowsOf(list).get("m195") === aimed]).toEqual([what, "m195", true]);
      }
      // Gone from the list: the newest gifts show at the top.
      await scroller.trigger("pointerleave");
      await scroller.trigger("scroll");
      expect([el.scrollTop, [...rowsOf(list).keys()][0]]).toEqual([0, "m204"]);
      // Without the pointer over it the list stays at its top as gifts come.
      await list.setProps({ gifts: newest(2, 206) });
      expect([el.scrollTop, [...rowsOf(list).keys()][0]]).toEqual([0, "m206"]);
      list.unmount();
    });
  });

  it("the tab row marks the chosen tab and asks for another", async () => {
    const options = [{ value: "round", label: "Round" }, { value: "users", label: "Viewers" }];
    const tabs = mount(HomeTabs, { props: { modelValue: "round", options }, slots: { right: "<b>extra</b>" } });
    expect(tabs.findAll("[role=tab]").map((b) => b.attributes("aria-selected"))).toEqual(["true", "false"]);
    expect(tabs.find("b").text()).toBe("extra");
    await tabs.findAll("[role=tab]")[1].trigger("click");
    expect(tabs.emitted("update:modelValue")).toEqual([["users"]]);
  });
});

describe("the score-correction dialog's anchor", () => {
  function dialog(confirmed: string | null, round: number | null = 4) {
    setActivePinia(createPinia());
    const calls: unknown[][] = [];
    const adjustments = {
      list: { value: [{ anchorId: "a", amount: 3 }, { anchorId: "b", amount: 1 }] },
      saving: { value: false },
      confirm: async (...args: unknown[]) => (calls.push(args), confirmed),
    } as any;
    const setting = { refresh: vi.fn(async () => {}) } as any;
    const adjusting = useAdjustingAnchor(adjustments, () => round, setting);
    return { adjusting, calls, setting, toasts: () => useToasts().toasts.map((x: any) => x.text) };
  }

  it("closes on a taken correction and says by how much; opening reads the room's setting again", async () => {
    const d = dialog(null);
    d.adjusting.open("a", "Ann");
    expect(d.setting.refresh).toHaveBeenCalledTimes(1);
    expect(d.adjusting.history.value).toEqual([{ anchorId: "a", amount: 3 }]);
    await d.adjusting.submit(" 5 ", 4);
    expect(d.calls).toEqual([["a", "Ann", 4, " 5 "]]);
    expect(d.adjusting.target.value).toBeNull();
    expect(d.toasts()).toEqual(["Ann +5"]);
  });

  it("stays open on a refused one and says why; a round it did not offer goes as none", async () => {
    const d = dialog("not a number");
    d.adjusting.open("a", "Ann");
    await d.adjusting.submit("x", 3);
    expect(d.calls).toEqual([["a", "Ann", null, "x"]]);
    expect(d.adjusting.target.value).toEqual({ id: "a", name: "Ann", round: 4 });
    expect(d.toasts()).toEqual(["not a number"]);
  });

  it("does not open before the session has a round", () => {
    const d = dialog(null, null);
    d.adjusting.open("a", "Ann");
    expect(d.adjusting.target.value).toBeNull();
    expect(d.setting.refresh).not.toHaveBeenCalled();
    expect(d.toasts()).toEqual([t("hooks.ticketAdjustment.noAvailableRound")]);
  });

  // A list of 10,000 rows of 34 px in a window of 238 px: 7 rows in view.
  const longList = (count: number) =>
    mount(VirtualRows, {
      props: { items: Array.from({ length: count }, (_, i) => i), itemKey: (i: unknown) => Number(i), rowHeight: 34, maxHeight: 238 },
      slots: { default: `<template #default="{ item }"><li :data-row="item">{{ item }}</li></template>` },
    });
  const shownRows = (list: ReturnType<typeof longList>) => list.findAll("li").map((li) => Number(li.attributes("data-row")));

  it("a long list renders the rows in view, a few more while the host can scroll it, and keeps its full height", async () => {
    const list = longList(10_000);
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    const inner = list.get(".virtual-rows-list").element as HTMLElement;
    const scroller = list.get(".virtual-rows");
    // Nobody on the list: the seven rows in view alone.
    expect(shownRows(list)).toEqual(range(0, 6));
    expect([inner.style.paddingTop, inner.style.paddingBottom]).toEqual(["0px", `${(10_000 - 7) * 34}px`]);
    // The pointer over it: six more below, ready for a scroll.
    await scroller.trigger("pointerenter", { clientY: 10 });
    expect(shownRows(list)).toEqual(range(0, 12));
    expect(inner.style.paddingBottom).toBe(`${(10_000 - 13) * 34}px`);
    (scroller.element as HTMLElement).scrollTop = 100 * 34;
    await scroller.trigger("scroll");
    expect(shownRows(list)).toEqual(range(94, 112));
    expect(inner.style.paddingTop).toBe(`${94 * 34}px`);
    // Gone again: the rows in view; the focus in the list draws the others again.
    await scroller.trigger("pointerleave");
    expect(shownRows(list)).toEqual(range(100, 106));
    expect([inner.style.paddingTop, inner.style.paddingBottom]).toEqual([`${100 * 34}px`, `${(10_000 - 107) * 34}px`]);
    await list.get("li").trigger("focusin");
    expect(shownRows(list)).toEqual(range(94, 112));
    await list.get("li").trigger("focusout", { relatedTarget: null });
    expect(shownRows(list)).toEqual(range(100, 106));
  });

  it("a short list renders every row and no padding; a longer one takes the new rows at once", async () => {
    const list = longList(3);
    expect(shownRows(list)).toEqual([0, 1, 2]);
    expect((list.get(".virtual-rows-list").element as HTMLElement).style.paddingBottom).toBe("0px");
    await list.setProps({ items: [0, 1, 2, 3, 4] });
    expect(shownRows(list)).toEqual([0, 1, 2, 3, 4]);
  });

  it.each([
    ["drawn from their items alone, keeps the rows of the same objects", true, [1, 1, 2]],
    ["drawn from more than their items, draws every row again", false, [2, 2, 2]],
  ])("a list whose rows are %s", async (_, byItem, drawnTimes) => {
    const drawn = new Map<string, number>();
    const a = { id: "a" }, b = { id: "b" }, c = { id: "c" };
    const list = mount(VirtualRows, {
      props: { items: [a, b, c], itemKey: (i: unknown) => (i as { id: string }).id, rowHeight: 34, maxHeight: 238, byItem },
      slots: {
        default: ({ item }: { item: unknown }) => {
          const id = (item as { id: string }).id;
          drawn.set(id, (drawn.get(id) ?? 0) + 1);
          return h("li", id);
        },
      },
    });
    const c2 = { id: "c" };
    await list.setProps({ items: [a, b, c2] });
    expect(["a", "b", "c"].map((id) => drawn.get(id))).toEqual(drawnTimes);
    expect(list.findAll("li").map((li) => li.text())).toEqual(["a", "b", "c"]);
  });

  it("the add menu offers only the modes that have a page, each by its name", async () => {
    setLocale("zh_CN");
    const rail = mount(PresetRail, {
      props: { presets: [], selectedId: null, savingOrder: false, showAdd: true, showDelete: false, deleteLocked: () => false, onReorder: () => {} },
      attachTo: document.body,
    });
    await rail.get("[data-testid=rail-add]").trigger("click");
    const items = [...document.querySelectorAll<HTMLButtonElement>(".rail-menu button")];
    expect(items.map((b) => [b.dataset.mode, b.textContent?.trim()])).toEqual([
      ["free", "自由模式"], ["solo", "Solo模式"], ["pk", "攻守擂"], ["multi_pk", "多人PK"], ["sticker", "贴纸舞"],
    ]);
    items[1].click();
    expect(rail.emitted("add")).toEqual([["solo"]]);
    rail.unmount();
  });
});
