import { describe, expect, it } from "vitest";
import { monthDayParts, monthDayTime } from "../../src/i18n/dates";
import { weekStrip } from "../../src/pages/additional_features/check_in";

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
