import { describe, expect, it } from "vitest";
import { monthDayParts, monthDayTime } from "../../src/i18n/dates";
import { weekStrip } from "../../src/pages/additional_features/check_in";
import { moveItem, normalizeGiftRankConfig, readCounts, renameItem, replaceItemGift } from "../../src/pages/additional_features/gift_rank";

const joined = (parts: { value: string }[]) => parts.map((p) => p.value).join("");

describe("month and day in the host's language", () => {
  const dec6 = new Date(2026, 11, 6, 9, 5);
  it.each([
    ["zh_CN", { month: "月", day: "日" }, "12月6日"],
    ["en_US", { month: "/", day: "" }, "12/6"],
    ["ko_KR", { month: "월 ", day: "일" }, "12월 6일"],
    // Day-first languages keep their own order, whatever the units say.
    ["es_419", { month: "/", day: "" }, "6/12"],
    ["vi_VN", { month: "/", day: "" }, "6/12"],
    ["th_TH", { month: "/", day: "" }, "6/12"],
    ["ru_RU", { month: "/", day: "" }, "6.12"],
    // An unknown code reads as English.
    ["xx_XX", { month: "/", day: "" }, "12/6"],
  ])("%s", (language, units, expected) => {
    expect(joined(monthDayParts(dec6, language, units))).toBe(expected);
  });

  it("the archive time follows the same order, on a 24-hour clock", () => {
    expect(monthDayTime(new Date(2026, 11, 6, 0, 5).getTime(), "en_US")).toMatch(/^12\/6,? 00:05$/);
    expect(monthDayTime(dec6.getTime(), "es_419")).toMatch(/^6\/12,? 09:05$/);
  });
});

describe("the weekly card's strip", () => {
  const states = (today: Date) => weekStrip(today).map((d) => d.state);
  it.each([
    // 2026-12-17 is a Thursday: Monday to Wednesday carry the demonstration's check-ins.
    ["Thursday", new Date(2026, 11, 17, 15), ["done", "done", "done", "today", "future", "future", "future"]],
    // On a Monday the demonstration's days fall in the week before.
    ["Monday", new Date(2026, 11, 14), ["today", "future", "future", "future", "future", "future", "future"]],
    // Sunday ends the week; four days ago is outside the demonstration.
    ["Sunday", new Date(2026, 11, 20, 23, 59), ["none", "none", "none", "done", "done", "done", "today"]],
  ])("%s", (_name, today, expected) => {
    expect(states(today)).toEqual(expected);
  });

  it("runs Monday to Sunday across a month end, the done days with their check-ins", () => {
    const strip = weekStrip(new Date(2026, 11, 31));
    expect(strip.map((d) => [d.date.getMonth() + 1, d.date.getDate(), d.weekday])).toEqual([
      [12, 28, 1], [12, 29, 2], [12, 30, 3], [12, 31, 4], [1, 1, 5], [1, 2, 6], [1, 3, 0],
    ]);
    expect(strip.slice(0, 3).map((d) => d.kinds)).toEqual([["gift", "share"], ["comment"], ["gift"]]);
  });
});

describe("the gift counter's items", () => {
  const item = (id: number, gift: string, current = 0, target = 100) =>
    ({ id, gift_id: gift, gift_name: `g${gift}`, gift_icon: "", gift_price: 1, current_count: current, target_count: target, initial_target: target,
      is_visible: 1, is_completed: 0, is_frozen: 0 }) as const;
  const ids = (items: { id: number }[] | null) => items?.map((i) => i.id) ?? null;
  const items = [item(1, "a"), item(2, "b"), item(3, "c")];

  it.each([
    ["down: the first onto the last", 1, 3, [2, 3, 1]],
    ["up: the last onto the first", 3, 1, [3, 1, 2]],
    ["onto its neighbour below", 1, 2, [2, 1, 3]],
    ["onto itself nothing moves", 2, 2, null],
    ["an item gone meanwhile", 9, 1, null],
  ])("dragging %s", (_name, dragged, target, expected) => {
    expect(ids(moveItem([...items], dragged, target))).toEqual(expected);
  });

  it("replacing keeps the old gift's counts for later and restores the new one's", () => {
    const config = normalizeGiftRankConfig({ items: [item(1, "a", 40, 50), { ...item(2, "b"), is_visible: 0 }],
      gift_history: { z: { gift_name: "Zed", current_count: 7, target_count: 9, initial_target: 9 } } });
    const replaced = replaceItemGift(config, 2, { giftId: "z", giftName: "Catalogue", giftIcon: "z.png", diamondCost: 0 });
    expect(replaced.items[1]).toMatchObject({ id: 2, gift_id: "z", gift_name: "Zed", current_count: 7, target_count: 9, gift_price: 1, is_visible: 0 });
    const back = replaceItemGift(replaced, 1, { giftId: "b", giftName: "Bee", giftIcon: "", diamondCost: 5 });
    expect(back.items[0]).toMatchObject({ gift_id: "b", gift_name: "gb", current_count: 0, target_count: 100, gift_price: 5, is_frozen: 0 });
    expect(back.gift_history.a).toEqual({ gift_name: "ga", current_count: 40, target_count: 50, initial_target: 50 });
    expect(ids(back.items)).toEqual([1, 2]);
  });

  it("a rename reaches the gift's history entry, when it has one", () => {
    const config = normalizeGiftRankConfig({ items: [item(1, "a"), item(2, "b")], gift_history: { a: { gift_name: "old", current_count: 1, target_count: 2, initial_target: 2 } } });
    const renamed = renameItem(renameItem(config, 1, "Rose"), 2, "Star");
    expect([renamed.items[0].gift_name, renamed.gift_history.a.gift_name, renamed.gift_history.b]).toEqual(["Rose", "Rose", undefined]);
  });

  it.each([
    ["rounded", "12.4", "20.6", { current: 12, target: 21 }],
    ["at least 0 and 1", "-3", "0", { current: 0, target: 1 }],
    ["an empty entry is unreadable", "", "10", null],
    ["so is a word", "5", "ten", null],
  ])("the count dialog: %s", (_name, current, target, expected) => {
    expect(readCounts(current, target)).toEqual(expected);
  });
});
