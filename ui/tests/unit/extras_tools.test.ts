import { describe, expect, it } from "vitest";
import { normalizeCheckInConfig, switchCondition } from "../../src/pages/additional_features/check_in/check_in";
import { counterNumber, itemForGift, normalizeGiftRankConfig, progressText, timerSetting } from "../../src/pages/additional_features/gift_rank/gift_rank";
import { cutUnits, likeNumber, normalizeGoalConfig, readCurrentEntry } from "../../src/pages/additional_features/interaction_goal/interaction_goal";
import {
  adjustLabel,
  normalizeGiftRules,
  normalizeTimerConfig,
  readNumberEntry,
  switchTimerType,
  timerText,
} from "../../src/pages/additional_features/timer/timer_config";
import { normalizeVotingConfig, remainingText, resultLines } from "../../src/pages/additional_features/voting_tool/voting_tool";

describe("the voting configuration", () => {
  it.each([
    ["twelve options keep the first ten, renumbered", { options: Array.from({ length: 12 }, (_, i) => ({ id: "x" + i, text: "o" + i })) },
      (c: ReturnType<typeof normalizeVotingConfig>) => [c.options.length, c.options[9].id, c.options[9].text], [10, "10", "o9"]],
    ["no options get two empty ones", {}, (c: ReturnType<typeof normalizeVotingConfig>) => c.options, [{ id: "1", text: "" }, { id: "2", text: "" }]],
    ["a duration of 0 reads 120", { durationSeconds: 0 }, (c: ReturnType<typeof normalizeVotingConfig>) => c.durationSeconds, 120],
    ["100 000 s reads 86 400", { durationSeconds: 100_000 }, (c: ReturnType<typeof normalizeVotingConfig>) => c.durationSeconds, 86_400],
    ["a text duration reads 120", { durationSeconds: "60" }, (c: ReturnType<typeof normalizeVotingConfig>) => c.durationSeconds, 120],
    ["unknown modes read their defaults", { resultDisplay: "bars", voteMatchMode: "emoji", sortByResult: 0 },
      (c: ReturnType<typeof normalizeVotingConfig>) => [c.resultDisplay, c.voteMatchMode, c.sortByResult], ["percent_and_count", "option_id", true]],
  ])("%s", (_name, raw, pick, expected) => {
    expect(pick(normalizeVotingConfig(raw as Record<string, unknown>))).toEqual(expected);
  });

  const config = (display: string, sort = false) =>
    normalizeVotingConfig({ resultDisplay: display, sortByResult: sort, options: [{ text: "Red" }, { text: "" }, { text: "Blue" }] });
  const name = (i: number) => `Option ${i}`;
  it.each([
    ["percent_and_count", [3, 1, 0], ["3 (75%)", "1 (25%)", "0 (0%)"]],
    ["percent", [1, 1, 1], ["33%", "33%", "33%"]],
    ["count", [0, 0, 0], ["0", "0", "0"]],
  ])("shows %s results", (display, votes, values) => {
    const lines = resultLines(config(display), votes.map((v, i) => ({ optionId: String(i + 1), votes: v })), name);
    expect(lines.map((l) => l.value)).toEqual(values);
    expect(lines[1].label).toBe("2. Option 2");
  });

  it("sorts by votes with ties in option order, and counts missing ids as 0", () => {
    const lines = resultLines(config("count", true), [{ optionId: "3", votes: 2 }, { optionId: "2", votes: 2 }], name);
    expect(lines.map((l) => l.optionId)).toEqual(["2", "3", "1"]);
  });

  it("shows minutes past the hour", () => expect([remainingText(7500), remainingText(59)]).toEqual(["125:00", "00:59"]));
});

describe("the timer configuration", () => {
  it.each([
    ["an analog countdown becomes simple", { type: "countdown", style: "analog" }, ["simple", "dark"]],
    ["mint is not a simple colour", { style: "simple", color: "mint" }, ["simple", "dark"]],
    ["flame is always orange", { style: "flame", color: "blue" }, ["flame", "orange"]],
    ["a colour outside the style without dark takes its first", { style: "digital", color: "light" }, ["digital", "green"]],
  ])("%s", (_name, raw, [style, color]) => {
    const c = normalizeTimerConfig(raw);
    expect([c.style, c.color]).toEqual([style, color]);
  });

  it.each([
    ["blank end text", { endText: "   " }, "endText", "TIME UP"],
    ["5 s duration", { durationSeconds: 5 }, "durationSeconds", 10],
    ["a marathon's default duration", { type: "marathon" }, "durationSeconds", 600],
    ["font size 200", { fontSize: 200 }, "fontSize", 120],
    ["a like direction other than −1", { likeDirection: -2 }, "likeDirection", 1],
    ["an unknown gift mode when read", { giftMode: "x" }, "giftMode", "coins"],
  ])("reads %s", (_name, raw, key, value) => {
    expect(normalizeTimerConfig(raw)[key as keyof ReturnType<typeof normalizeTimerConfig>]).toEqual(value);
  });

  it("a new timer counts gifts by rules and has no add limit", () => {
    const fresh = normalizeTimerConfig({ giftMode: "x", addLimitEnabled: true }, true);
    expect([fresh.giftMode, fresh.addLimitEnabled]).toEqual(["rules", false]);
  });

  it("switching an idle countdown to marathon takes its defaults and the default title", () => {
    const before = normalizeTimerConfig({ name: "Main", fontSize: 80, endText: "Done", durationSeconds: 90 });
    const after = switchTimerType(before, "marathon", "Countdown challenge");
    expect([after.type, after.durationSeconds, after.title, after.name, after.fontSize, after.endText]).toEqual([
      "marathon", 600, "Countdown challenge", "Main", 80, "TIME UP",
    ]);
  });

  it("keeps five gift rules a direction, dropping empty and repeated ids", () => {
    const plus = Array.from({ length: 6 }, (_, i) => ({ giftId: `g${i}`, direction: 1 }));
    const rules = normalizeGiftRules([...plus, { giftId: "g0", direction: -1 }, { giftId: " ", direction: -1 }, { giftId: "m", direction: -1, seconds: 9999 }]);
    expect(rules.filter((r) => r.direction === 1).map((r) => r.giftId)).toEqual(["g0", "g1", "g2", "g3", "g4"]);
    expect(rules.filter((r) => r.direction === -1)).toEqual([{ giftId: "m", giftName: "", giftIcon: "", direction: -1, seconds: 3600 }]);
  });

  it.each([
    ["１２", 12],
    ["1,234", 1234],
    ["1.234", 1234],
    ["12.6", 13],
    ["3,4", 3],
    ["1 2\u00a0'3", 123],
    ["", null],
    ["ten", null],
  ])("reads the entry %j as %j", (text, value) => expect(readNumberEntry(text)).toBe(value));

  it("labels the adjustments", () => expect([300, 60, 10, -10, -60, -300].map(adjustLabel)).toEqual(["+5m", "+1m", "+10s", "−10s", "−1m", "−5m"]));

  it.each([
    ["an idle countdown shows its duration", { durationSeconds: 7500 }, null, "125:00"],
    ["an ended countdown shows its end text", { endText: "Bye" }, { status: "ended", remainingMs: 0, elapsedMs: 0, totalMs: null }, "Bye"],
    ["a marathon shows hours", { type: "marathon" }, { status: "running", remainingMs: 3_661_000, elapsedMs: 0, totalMs: null }, "01:01:01"],
    ["a stopwatch without hours counts minutes on", { type: "stopwatch", showHours: false }, { status: "running", remainingMs: 0, elapsedMs: 3_725_000, totalMs: null }, "62:05"],
  ] as const)("%s", (_name, raw, state, text) => {
    expect(timerText(normalizeTimerConfig(raw as Record<string, unknown>), state as never)).toBe(text);
  });

  it("shows a 12-hour clock with 12 at noon", () => {
    const c = normalizeTimerConfig({ type: "clock", hour12: true });
    expect(timerText(c, null, new Date(2026, 0, 1, 12, 5))).toBe("12:05 PM");
  });
});

describe("the interaction goal", () => {
  it("reads defaults, clamps targets and cuts texts without splitting a character", () => {
    const c = normalizeGoalConfig({ goals: { gift: { enabled: null, target: 0.5 }, like: { text: "a".repeat(19) + "😀x" }, follow: { enabled: false } } });
    expect(c.goals.gift).toEqual({ enabled: true, target: 1, text: "" });
    expect(c.goals.like.text).toBe("a".repeat(19));
    expect([c.goals.follow.enabled, c.goals.follow.target, c.direction, c.continue_counting]).toEqual([false, 20, "vertical", true]);
    expect(cutUnits("x".repeat(25), 20)).toHaveLength(20);
    expect(normalizeGoalConfig({ continueCounting: false }).continue_counting).toBe(false);
  });

  it.each([
    ["150 past the target of 100 at 80", "150", 100, 80, false, 100],
    ["50 below the target", "50", 100, 80, false, 50],
    ["150 with continue counting on", "150", 100, 80, true, 150],
    ["past the target but below the present count", "150", 100, 200, false, 150],
    ["an empty entry", "", 100, 80, false, null],
    ["a negative entry", "-3", 100, 80, false, null],
  ])("a current value of %s", (_name, text, target, present, continued, value) => {
    expect(readCurrentEntry(text, target, present, continued)).toBe(value);
  });

  it.each([
    [999, "999"],
    [10_000, "10K"],
    [12_300, "12.3K"],
    [1_234_000, "1.23M"],
    [1_290_000, "1.29M"],
    [2_000_000_000, "2B"],
  ])("abbreviates %d likes as %s", (n, text) => expect(likeNumber(n)).toBe(text));
});

describe("the check-in configuration", () => {
  it.each([
    ["an enabled check-in with no condition turns comment on", { enabled: true, commentEnabled: false }, "commentEnabled", true],
    ["a display duration of 10 reads 6", { displayDuration: 10 }, "displayDuration", 6],
    ["the skin blue reads green", { skin: "blue" }, "skin", "green"],
    ["an unknown gift mode reads all", { giftMode: "some" }, "giftMode", "all"],
    ["a number gift id reads as text", { selectedGiftId: 5655 }, "selectedGiftId", "5655"],
  ])("%s", (_name, raw, key, value) => {
    expect(normalizeCheckInConfig(raw)[key as keyof ReturnType<typeof normalizeCheckInConfig>]).toEqual(value);
  });

  it("switching off the only condition of an enabled check-in brings comment back", () => {
    const on = normalizeCheckInConfig({ enabled: true });
    expect(switchCondition(on, "commentEnabled", false)).toEqual({ config: on, refused: true });
    const off = normalizeCheckInConfig({});
    expect(switchCondition(off, "commentEnabled", false).refused).toBe(false);
  });
});

describe("the gift counter", () => {
  it.each([
    [9_999, "9999"],
    [12_345, "12.3k"],
    [20_000, "20k"],
    [999_999, "999.9k"],
    [1_250_000, "1.2M"],
  ])("writes %d as %s", (n, text) => expect(counterNumber(n)).toBe(text));

  it("shows an item at 12 345 of 20 000 in each progress mode", () => {
    const [item] = normalizeGiftRankConfig({ items: [{ id: 1, gift_id: "5655", current_count: 12_345, target_count: 20_000 }] }).items;
    expect([1, 2, 3].map((m) => progressText(item, m as 1 | 2 | 3))).toEqual(["12.3k/20k（61%）", "12.3k/20k", "61%"]);
  });

  it("shows the whole percent of every count against every target from 1 to 200", () => {
    // The percent in whole numbers: floor(100 × current / target) by the
    // remainder, at most 100.
    const whole = (current: number, target: number) => Math.min(100, (current * 100 - ((current * 100) % target)) / target);
    const wrong: string[] = [];
    for (let target = 1; target <= 200; target++)
      for (let current = 0; current <= target + 1; current++) {
        const shown = progressText({ current_count: current, target_count: target } as never, 3);
        if (shown !== `${whole(current, target)}%`) wrong.push(`${current}/${target}: ${shown}`);
      }
    expect(wrong).toEqual([]);
    expect(progressText({ current_count: 29, target_count: 100 } as never, 1)).toBe("29/100（29%）");
    expect(progressText({ current_count: 5, target_count: 0 } as never, 3)).toBe("0%");
  });

  it("reads defaults and drops items without a gift", () => {
    const c = normalizeGiftRankConfig({ display: { progress_mode: 9, show_gift_name: 0 }, items: [{ id: 2 }, { id: 3, gift_id: 7, current_count: 100 }] });
    expect([c.display.progress_mode, c.display.show_gift_name, c.display.show_gift_price, c.time.time_status, c.completion_action]).toEqual([3, 0, 1, 1, 0]);
    expect(c.items.map((i) => [i.gift_id, i.is_completed, i.target_count])).toEqual([["7", 1, 100]]);
  });

  it("re-adding a removed gift restores its counts from the history", () => {
    const history = { "5655": { gift_name: "Rose+", current_count: 40, target_count: 60, initial_target: 50 } };
    const item = itemForGift({ giftId: "5655", giftName: "Rose", giftIcon: "", diamondCost: 0 }, history, 9);
    expect([item.gift_name, item.current_count, item.target_count, item.initial_target, item.gift_price, item.is_visible]).toEqual(["Rose+", 40, 60, 50, 1, 1]);
  });

  it.each([
    [0, 0],
    [1, 600],
    [2, 1800],
    [3, 3600],
  ] as const)("timer choice %d runs %d s", (status, seconds) => expect(timerSetting(status, 3600).time_duration).toBe(seconds));
});
