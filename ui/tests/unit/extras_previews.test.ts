import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { monthDayParts, monthDayTime } from "../../src/i18n/dates";
import { setLocale } from "../../src/i18n";
import { LANGUAGE_CODES } from "../../src/i18n/languages";
import { normalizeCheckInConfig, weekStrip } from "../../src/pages/additional_features/check_in/check_in";
import CheckInConditionIcon from "../../src/pages/additional_features/check_in/CheckInConditionIcon.vue";
import CheckInStampPreview from "../../src/pages/additional_features/check_in/CheckInStampPreview.vue";
import {
  addGiftRule,
  circleFraction,
  endSoundBeeps,
  handAngles,
  lcdParts,
  normalizeTimerConfig,
  ruleBar,
} from "../../src/pages/additional_features/timer/timer_config";
import { moveItem, normalizeGiftRankConfig, readCounts, renameItem, replaceItemGift } from "../../src/pages/additional_features/gift_rank/gift_rank";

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

describe("the timer's drawn faces", () => {
  const timer = (raw: Record<string, unknown>) => normalizeTimerConfig(raw);
  const running = (remainingMs: number, totalMs: number | null = null, elapsedMs = 0) =>
    ({ status: "running", remainingMs, elapsedMs, totalMs }) as const;
  const at = new Date(2026, 11, 16, 15, 7, 42);

  it.each([
    ["a countdown counts whole seconds down under its hundredths", { style: "neon3" }, running(59_994), { main: "00:59", fraction: "99" }],
    ["an idle countdown shows its duration", { style: "neon3", durationSeconds: 125 }, null, { main: "02:05", fraction: "00" }],
    ["a marathon keeps its hours", { type: "marathon", style: "neon3" }, running(3_723_450), { main: "01:02:03", fraction: "45" }],
    ["a stopwatch counts up", { type: "stopwatch", style: "neon3", showHours: false }, { ...running(0), elapsedMs: 61_070 }, { main: "01:01", fraction: "07" }],
    ["the clock's fraction is its seconds", { type: "clock", style: "neon3", showSeconds: true }, null, { main: "15:07", fraction: "42" }],
    ["an ended countdown shows its end text alone", { style: "neon3", endText: "GO" }, { ...running(0), status: "ended" }, { main: "GO", fraction: null }],
  ])("LCD: %s", (_name, raw, state, expected) => {
    expect(lcdParts(timer(raw), state as never, at)).toEqual(expected);
  });

  it.each([
    ["idle is full", null, 1],
    ["the state's total", running(30_000, 120_000), 0.25],
    ["else the duration", running(150_000), 0.5],
    ["never above full", running(400_000, 100_000), 1],
  ])("the ring: %s", (_name, state, fraction) => {
    expect(circleFraction(timer({ durationSeconds: 300, style: "circle" }), state as never)).toBe(fraction);
  });

  it("the dial's hands follow the local time", () => {
    expect(handAngles(at)).toEqual({ hour: 93.5, minute: 46.2, second: 252 });
    expect(handAngles(new Date(2026, 0, 1, 0, 0, 0))).toEqual({ hour: 0, minute: 0, second: 0 });
  });

  const rules = [
    ...Array.from({ length: 6 }, (_, i) => ({ giftId: `p${i}`, giftName: `P${i}`, seconds: 90 })),
    { giftId: "m", giftName: "M", direction: -1, seconds: 3600 },
  ];
  it.each([
    ["a marathon with rules shows both columns, five at most", { type: "marathon", giftEnabled: true, giftMode: "rules", giftRules: rules },
      { plus: ["+01:30", "+01:30", "+01:30", "+01:30", "+01:30"], minus: ["−60:00"] }],
    ["no bar in the coins mode", { type: "marathon", giftEnabled: true, giftMode: "coins", giftRules: rules }, null],
    ["nor with gifts off", { type: "marathon", giftMode: "rules", giftRules: rules }, null],
    ["nor without rules", { type: "marathon", giftEnabled: true, giftMode: "rules" }, null],
  ])("the gift-rule bar: %s", (_name, raw, expected) => {
    const bar = ruleBar(timer(raw));
    expect(bar && { plus: bar.plus.map((c) => c.text), minus: bar.minus.map((c) => c.text) }).toEqual(expected);
  });

  it("a chosen gift joins its column with 10 s, never twice and never a sixth", () => {
    const gift = (id: string) => ({ giftId: id, giftName: id, giftIcon: "" });
    let list = addGiftRule([], gift("rose"), 1)!;
    expect(list).toEqual([{ giftId: "rose", giftName: "rose", giftIcon: "", direction: 1, seconds: 10 }]);
    expect(addGiftRule(list, gift("rose"), -1)).toBeNull();
    for (const id of ["a", "b", "c", "d"]) list = addGiftRule(list, gift(id), 1)!;
    expect(addGiftRule(list, gift("e"), 1)).toBeNull();
    expect(addGiftRule(list, gift("e"), -1)?.at(-1)).toMatchObject({ giftId: "e", direction: -1 });
  });

  it("the end sound: four groups of four beeps, its gain by the volume", () => {
    const beeps = endSoundBeeps(50);
    expect(beeps.map((b) => Math.round(b.at * 100) / 100)).toEqual([0, 0.15, 0.3, 0.45, 0.9, 1.05, 1.2, 1.35, 1.8, 1.95, 2.1, 2.25, 2.7, 2.85, 3, 3.15]);
    expect(new Set(beeps.map((b) => b.peak))).toEqual(new Set([0.08]));
    expect(endSoundBeeps(250)[0].peak).toBe(0.16);
  });
});

describe("the check-in conditions' icons", () => {
  const HOSTED = "https://assets.zeltoplus.com/zelto-plus/group_live/images/check_in/";
  it.each([
    { kind: "comment", on: true, giftIcon: "", want: `${HOSTED}comment-on.png` },
    { kind: "share", on: false, giftIcon: "", want: `${HOSTED}share-off.png` },
    { kind: "gift", on: true, giftIcon: "", want: `${HOSTED}gift-on.png` },
    // A gift chosen by name shows that gift's icon.
    { kind: "gift", on: true, giftIcon: "https://cdn.test/rose.png", want: "https://cdn.test/rose.png" },
  ] as const)("$kind $on $giftIcon: the hosted picture once it loads", async ({ kind, on, giftIcon, want }) => {
    const icon = mount(CheckInConditionIcon, { props: { kind, on, giftIcon } });
    expect(icon.get("img").attributes("src")).toBe(want);
    // Drawn by the icon set until the picture is there.
    expect(icon.attributes("data-picture")).toBe("drawn");
    expect(icon.find("svg").exists()).toBe(true);
    await icon.get("img").trigger("load");
    expect(icon.attributes("data-picture")).toBe("hosted");
    expect(icon.find("svg").exists()).toBe(false);
  });

  it("keeps the drawn icon for a picture that cannot be loaded, and tries the next one", async () => {
    const icon = mount(CheckInConditionIcon, { props: { kind: "comment", on: false } });
    await icon.get("img").trigger("error");
    expect(icon.find("img").exists()).toBe(false);
    expect(icon.find("svg").exists()).toBe(true);
    await icon.setProps({ on: true });
    expect(icon.get("img").attributes("src")).toBe(`${HOSTED}comment-on.png`);
    await icon.setProps({ on: false });
    expect(icon.find("img").exists()).toBe(false);
  });
});

describe("the check-in card's streak", () => {
  it.each(LANGUAGE_CODES)("%s: the daily card's streak is the demonstration's number", (code) => {
    setLocale(code);
    const card = mount(CheckInStampPreview, { props: { config: normalizeCheckInConfig({ displayMode: "day" }) } });
    const line = card.get("[data-testid=check-in-streak]").text();
    expect(line).toContain("9");
    expect(line).not.toContain("?");
    if (code === "en_US") expect(line).toBe("★ Checked in 9 days in a row ★");
    if (code === "zh_CN") expect(line).toBe("★ 已连续签到 9 天 ★");
    card.unmount();
  });
});
