import { describe, expect, it } from "vitest";
import {
  acceptedReadout, acceptedTarget, clockText, fieldNumber, logLine, ranks, readBackdrop, BACKDROP_KEY,
} from "../../src/pages/widget_preview/preview_window";

const widgets = [
  { label: "Main", url: "https://w.example/a" },
  { label: "Rank", url: "https://w.example/b" },
];
const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}${JSON.stringify(params)}` : key);

describe("preview target", () => {
  it.each([
    [{ title: "T", presetId: "p", widgets, index: 7 }, 1],
    [{ title: "T", presetId: "p", widgets, index: -3 }, 0],
    [{ title: "T", presetId: "p", widgets, index: "x" }, 0],
    [{ title: "T", presetId: "p", widgets, index: 1 }, 1],
  ])("keeps the index of %j inside the list", (value, index) => {
    expect(acceptedTarget(value)?.index).toBe(index);
  });

  it.each([[null], [{ widgets: [] }], [{ widgets: "a" }], [{ title: "no widgets" }]])("ignores %j", (value) => {
    expect(acceptedTarget(value)).toBeNull();
  });
});

describe("backdrop", () => {
  const storage = (value: string | null) => ({ getItem: (key: string) => (key === BACKDROP_KEY ? value : null) });
  it.each([
    [null, "dark"],
    ['{"background":"checker"}', "checker"],
    ['{"background":"light"}', "light"],
    ['{"background":"pink"}', "dark"],
    ["not json", "dark"],
  ])("reads %j as %s", (stored, backdrop) => {
    expect(readBackdrop(storage(stored))).toBe(backdrop);
  });
});

describe("debug console", () => {
  it.each([
    [{ active: true, participants: [], log: [] }, true],
    [{ active: "yes", participants: [], log: [] }, false],
    [{ active: true, participants: {}, log: [] }, false],
    [{ active: true, participants: [] }, false],
  ])("accepts the readout %j: %s", (value, ok) => {
    expect(acceptedReadout(value) !== null).toBe(ok);
  });

  it("ranks as the widget says, else with more than one participant", () => {
    const r = (participants: number, ranking?: boolean) => ({ active: true, participants: Array(participants).fill({}), log: [], ranking });
    expect([ranks(r(1)), ranks(r(2)), ranks(r(2, false)), ranks(r(1, true))]).toEqual([false, true, false, true]);
  });

  it.each([
    [75.9, "01:15"],
    [-4, "00:00"],
    [3600, "60:00"],
    [undefined, "00:00"],
  ])("shows %j seconds as %s", (s, text) => {
    expect(clockText(s)).toBe(text);
  });

  it.each([
    ["500", 500],
    ["  42 ", 42],
    ["5a", NaN],
    ["-5", NaN],
    ["1.5", NaN],
    ["", NaN],
  ])("reads the field %j as %j", (text, n) => {
    expect(fieldNumber(text)).toEqual(n);
  });

  it.each([
    [{ seq: 1, type: "event", detail: { name: "bigGift", target: "Mia", amount: 1000, level: 2, seconds: 5, on: true } },
      "components.debugConsole.events.bigGift · Mia · +1,000 · Lv2 · 5s · components.debugConsole.on"],
    [{ seq: 2, type: "event", detail: { name: "custom", count: 12000 } }, "custom · 12,000"],
    [{ seq: 3, type: "reviveEnd", detail: { result: "success" } }, "components.debugConsole.log.reviveSuccess"],
    [{ seq: 4, type: "reviveEnd", detail: {} }, "components.debugConsole.log.reviveFailed"],
    [{ seq: 5, type: "add", detail: { name: "Leo", amount: 1500 } }, 'components.debugConsole.log.add{"name":"Leo","amount":"1,500","seconds":""}'],
    [{ seq: 6, type: "mystery" }, "mystery"],
  ])("writes the log entry %j", (entry, line) => {
    expect(logLine(entry, t)).toBe(line);
  });
});
