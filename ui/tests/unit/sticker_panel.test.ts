import { describe, expect, it } from "vitest";
import { csvCell, csvText, exportFileName, utf8Base64, withCsvExtension } from "../../src/pages/operations/sticker/sticker_csv";
import { createGiftTimeline, REFRESH_DEBOUNCE_MS, type PageQuery } from "../../src/pages/operations/sticker/sticker_timeline";
import { type Timers } from "../../src/pages/operations/shared/timers";
import { anchorLetter, detailOfRecord, timelineGroups, type RowFilter } from "../../src/pages/operations/sticker/sticker_view";
import { copyableAccountId } from "../../src/pages/operations/shared/account_copy";

const bytes = (base64: string) => [...atob(base64)].map((c) => c.charCodeAt(0));
const utf8 = (text: string) => [...new TextEncoder().encode(text)];

describe("gift records as CSV", () => {
  it.each([
    ["plain", "Ann", "Ann"],
    ["a formula", "=SUM(A1)", "'=SUM(A1)"],
    ["a plus", "+1", "'+1"],
    ["a minus", "-2", "'-2"],
    ["an at sign", "@me", "'@me"],
    ["a tab", "\tx", "'\tx"],
    ["a carriage return", "\rx", "\"'\rx\""],
    ["a comma", "a,b", '"a,b"'],
    ["quotes", 'say "hi"', '"say ""hi"""'],
    ["a line break", "a\nb", '"a\nb"'],
    ["a formula with a comma", "=a,b", "\"'=a,b\""],
    ["CJK", "小明", "小明"],
    ["a number", 5, "5"],
    ["nothing", null, ""],
  ])("writes %s as %j", (_, value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("writes UTF-8 behind a byte order mark with CR LF lines", () => {
    const text = csvText([["用户", "票数"], ["=小明", 3]]);
    expect(bytes(utf8Base64(text))).toEqual([0xef, 0xbb, 0xbf, ...utf8("用户,票数\r\n'=小明,3")]);
  });

  it.each([
    ["a/b:c", null, "a_b_c_gift_records_20240102_030405.csv"],
    ["", null, "sticker_gift_records_20240102_030405.csv"],
    [" | ", "Round 2", "__Round 2.csv"],
  ])("names the file for %j", (name, round, file) => {
    expect(exportFileName(name, round, new Date(2024, 0, 2, 3, 4, 5))).toBe(file);
  });

  it("appends the extension only when missing", () => {
    expect([withCsvExtension("/tmp/a"), withCsvExtension("/tmp/a.CSV")]).toEqual(["/tmp/a.csv", "/tmp/a.CSV"]);
  });
});

describe("account ids to copy", () => {
  it.each([
    ["tiktok_name", "123", "tiktok_name"],
    ["", "viewer_2", "viewer_2"],
    ["12345", "67890", null],
    [null, undefined, null],
  ])("%j / %j gives %j", (sender, user, id) => {
    expect(copyableAccountId(sender, user)).toBe(id);
  });
});

// A fake vendor timeline: records newest first, pages by cursor (an index).
function fakeVendor(records: { id: string; createdAt: number }[]) {
  const calls: PageQuery[] = [];
  let refuse = false;
  const fetchPage = async (_: string, q: PageQuery) => {
    calls.push(q);
    if (refuse) return { success: false, error: "down" };
    const from = q.cursor ? Number(q.cursor) : 0;
    const list = records;
    const items = list.slice(from, from + q.limit);
    const next = from + q.limit < list.length ? String(from + q.limit) : null;
    return { success: true, data: { items, nextCursor: next, hasMore: next !== null, totalCount: list.length, totalVotes: 0, rounds: [] } };
  };
  return { calls, fetchPage, refuse: (on: boolean) => (refuse = on), records };
}
function fakeTimers() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    setTimeout: (fn, ms) => {
      due.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimeout: (id) => void due.delete(id as number),
  };
  const advance = async (ms: number) => {
    now += ms;
    for (const [id, t] of [...due].sort((a, b) => a[1].at - b[1].at))
      if (t.at <= now) {
        due.delete(id);
        t.fn();
      }
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return { timers, advance };
}
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const records = (n: number, newest = 1_000_000) => Array.from({ length: n }, (_, i) => ({ id: `g${n - i}`, createdAt: newest - i }));

describe("the gift timeline", () => {
  it("loads a first page of 100 and the next page on request", async () => {
    const vendor = fakeVendor(records(150));
    const timeline = createGiftTimeline(vendor.fetchPage, fakeTimers().timers);
    await timeline.load("s1", "all");
    expect([timeline.state.value.records.length, timeline.state.value.hasMore, vendor.calls[0].limit]).toEqual([100, true, 100]);
    expect(await timeline.loadMore()).toBeNull();
    expect([timeline.state.value.records.length, timeline.state.value.hasMore]).toEqual([150, false]);
  });

  it("walks at most five refresh pages of 200 and then replaces the list", async () => {
    const vendor = fakeVendor(records(100));
    const clock = fakeTimers();
    const timeline = createGiftTimeline(vendor.fetchPage, clock.timers);
    await timeline.load("s1", "all");
    // A burst of 2,000 new gifts, all inside the refresh window.
    vendor.records.unshift(...Array.from({ length: 2000 }, (_, i) => ({ id: `n${2000 - i}`, createdAt: 2_000_000 })));
    timeline.requestRefresh();
    timeline.requestRefresh();
    await clock.advance(REFRESH_DEBOUNCE_MS - 1);
    expect(vendor.calls).toHaveLength(1);
    await clock.advance(1);
    await settle();
    const refreshes = vendor.calls.slice(1);
    expect(refreshes.map((q) => q.limit)).toEqual([200, 200, 200, 200, 200]);
    expect(timeline.state.value.records).toHaveLength(1000);
    expect([timeline.state.value.cursor, timeline.state.value.hasMore]).toEqual(["1000", true]);
  });

  it("keeps a patch over an older answer and takes back a refused one", async () => {
    const vendor = fakeVendor(records(3));
    const timeline = createGiftTimeline(vendor.fetchPage, fakeTimers().timers);
    await timeline.load("s1", "all");
    const patch = timeline.patch(["g2"], { assignedAnchorId: "a1", bindType: "MANUAL" });
    expect(timeline.state.value.records.find((r) => r.id === "g2")?.bindType).toBe("MANUAL");
    timeline.rollback(patch);
    expect(timeline.state.value.records.find((r) => r.id === "g2")?.bindType).toBeUndefined();
    // An answer asked for before a patch does not undo it.
    const slow = timeline.refresh();
    timeline.patch(["g3"], { bindType: "SINGLE" });
    await slow;
    expect(timeline.state.value.records.find((r) => r.id === "g3")?.bindType).toBe("SINGLE");
  });

  it("falls back to unavailable and a poll retries it", async () => {
    const vendor = fakeVendor(records(2));
    const clock = fakeTimers();
    const timeline = createGiftTimeline(vendor.fetchPage, clock.timers);
    vendor.refuse(true);
    await timeline.load("s1", "all");
    expect(timeline.state.value.status).toBe("unavailable");
    vendor.refuse(false);
    timeline.startPolling(() => true);
    await clock.advance(15_000);
    await settle();
    expect([timeline.state.value.status, timeline.state.value.records.length]).toEqual(["ready", 2]);
    timeline.dispose();
  });
});

describe("the timeline's rows", () => {
  const texts = { unknownUser: "?", giftFallback: "gift" };
  const anchors = [{ id: "a1", name: "Ann", avatar: null, exclusiveGiftId: "rose", exclusiveGiftIconUrl: null }];
  const all: RowFilter = { gift: "all", anchorId: null, giftId: null, search: "" };

  it("gives an exclusive gift without an anchor to the anchor it belongs to", () => {
    const d = detailOfRecord({ id: "1", giftId: "rose", giftCategory: "TARGET_GIFT" }, anchors, texts);
    expect([d.sourceType, d.anchorId, d.anchorName]).toEqual(["anchor_exclusive", "a1", "Ann"]);
  });

  it("shows a live gift and its stored record of the current round once", () => {
    const stored = detailOfRecord({ id: "r1", msgId: "m1", roundId: "R2", giftId: "x", createdAt: 5 }, anchors, texts);
    const live = { ...stored, recordId: null, messageId: "m1", roundId: null };
    const groups = timelineGroups({ records: [stored], live: [live], summary: null, hasMore: false, currentRoundId: "R2", currentRoundNumber: 2, currentRunning: true, rounds: [], filter: all });
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.key)])).toEqual([["round:R2", ["live:m1"]]]);
  });

  it("groups earlier rounds newest first and the outside gifts last", () => {
    const rec = (id: string, roundId: string | null) => detailOfRecord({ id, roundId, giftId: "x", totalCost: 2 }, anchors, texts);
    const rounds = [{ id: "R1", roundNumber: 1, startTime: null, endTime: null }, { id: "R2", roundNumber: 2, startTime: null, endTime: null }];
    const groups = timelineGroups({ records: [rec("c", null), rec("b", "R2"), rec("a", "R1")], live: [], summary: null, hasMore: false, currentRoundId: "R3", currentRoundNumber: 3, currentRunning: true, rounds, filter: all });
    expect(groups.map((g) => [g.key, g.giftCount, g.votes, g.rows.every((r) => r.clickable === g.outside)])).toEqual([
      ["round:R2", 1, 2, true],
      ["round:R1", 1, 2, true],
      ["outside", 1, 2, true],
    ]);
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [701, "ZZ"],
    [-1, "·"],
  ])("letters the anchor at %i as %s", (index, letter) => {
    expect(anchorLetter(index)).toBe(letter);
  });
});
