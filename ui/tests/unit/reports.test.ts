import ExcelJS from "exceljs";
import { describe, expect, it } from "vitest";
import { csvCell, csvText, withExtension } from "../../src/components/file_export";
import { giftTime, giverLines, giftDiamonds } from "../../src/pages/reports/gift_records";
import { csvRowsOf, readSheets } from "../../src/pages/reports/report_export";
import { durationParts, reportFailureText, filterReports, reportFileName, roomInitial, roomLabel, roomOptions, timeStampText, trendBars } from "../../src/pages/reports/reports";
import { type SessionReport } from "../../src/domain/reports";
import { parseMinDiamonds } from "../../src/pages/reports/use_gift_assignment";
import { roundTotals, sessionDetail } from "../../src/pages/reports/session_detail";

const at = (y: number, m: number, d: number, h = 20, min = 5, s = 9) => new Date(y, m - 1, d, h, min, s).getTime();
const rooms = [
  { id: "r1", tiktokId: "alice_live" },
  { id: "r2", tiktokId: "MS4wLjABAAAAverylongsecuidofadouyinroom", platform: "douyin" },
  { id: "r3", tiktokId: "dy_host", platform: "douyin", title: "晚间舞蹈" },
];
const report = (over: Partial<SessionReport>): SessionReport => ({ sessionId: "s", status: "ENDED", ...over });

describe("reports list", () => {
  it.each([
    [report({ roomId: "r1" }), "@alice_live", "A"],
    [report({ roomId: "r2" }), "MS4wLjABAAAAverylongsecu…", "M"],
    [report({ roomId: "r3" }), "晚间舞蹈", "晚"],
    [report({ roomId: "gone", roomTiktokId: "bob" }), "@bob", "B"],
    [report({ roomTitle: "Only a title" }), "Only a title", "O"],
    [report({}), "-", "-"],
  ])("labels the room of %j as %s", (r, label, initial) => {
    expect(roomLabel(r, rooms)).toBe(label);
    expect(roomInitial(label)).toBe(initial);
  });

  const list = [
    report({ sessionId: "a", gameMode: "PK", roomId: "r1" }),
    report({ sessionId: "b", gameMode: "FREE", roomId: "r3" }),
    report({ sessionId: "c", gameMode: "PK", roomId: "r3" }),
    report({ sessionId: "d", gameMode: "STICKER", roomId: "" }),
  ];
  it.each([
    [{ mode: "all", room: "all", search: "" }, ["a", "b", "c", "d"]],
    [{ mode: "PK", room: "all", search: "" }, ["a", "c"]],
    [{ mode: "PK", room: "r3", search: "" }, ["c"]],
    [{ mode: "all", room: "all", search: "  ALICE " }, ["a"]],
    [{ mode: "all", room: "all", search: "舞蹈" }, ["b", "c"]],
    [{ mode: "SOLO", room: "all", search: "" }, []],
  ])("filters %j", (filters, ids) => {
    expect(filterReports(list, filters, rooms).map((r) => r.sessionId)).toEqual(ids);
  });

  it("offers each room once, in order of first appearance, without empty ids", () => {
    expect(roomOptions(list, rooms)).toEqual([
      { value: "r1", label: "@alice_live" },
      { value: "r3", label: "晚间舞蹈" },
    ]);
  });

  it.each([
    [150_000, { hours: 0, minutes: 3 }],
    [59 * 60_000 + 50_000, { hours: 1, minutes: 0 }],
    [10_000, { hours: 0, minutes: 1 }],
    [125 * 60_000, { hours: 2, minutes: 5 }],
  ])("counts %d ms as %j", (ms, parts) => {
    expect(durationParts(ms)).toEqual(parts);
  });
});

describe("diamond trend", () => {
  it("takes the last eight started sessions oldest first, scaled to the peak with a floor of 6", () => {
    const list = Array.from({ length: 10 }, (_, i) =>
      report({ sessionId: `s${i}`, startedAt: at(2026, 3, 20 - i), totalDiamonds: i === 2 ? 4000 : i === 5 ? 100 : 1000 }),
    );
    list.splice(3, 0, report({ sessionId: "unstarted", totalDiamonds: 999_999 }));
    const { bars, peak, shown } = trendBars(list);
    expect(shown).toBe(true);
    expect(peak).toBe(4000);
    expect(bars.map((b) => b.key)).toEqual(["s7", "s6", "s5", "s4", "s3", "s2", "s1", "s0"]);
    expect(bars.map((b) => b.height)).toEqual([25, 25, 6, 25, 25, 100, 25, 25]);
    expect(bars.filter((b) => b.peak).map((b) => b.key)).toEqual(["s2"]);
    expect(bars[0].label).toBe("03-13");
  });

  it.each([
    ["one session", [report({ startedAt: at(2026, 1, 1), totalDiamonds: 5 })]],
    ["two sessions of no diamonds", [report({ sessionId: "x", startedAt: at(2026, 1, 1) }), report({ sessionId: "y", createdAt: at(2026, 1, 2), totalDiamonds: 0 })]],
  ])("is not drawn for %s", (_, list) => {
    expect(trendBars(list).shown).toBe(false);
  });
});

describe("report export", () => {
  it.each([
    [report({ sessionId: "s1", startedAt: at(2026, 4, 2, 9, 3, 7), presetName: "Night/Duel" }), "PK", "2026-04-02 09_03_07_PK_Night_Duel.xlsx"],
    [report({ sessionId: "ses:9", createdAt: undefined }), "自由模式", "ses_9_自由模式.xlsx"],
    [report({ sessionId: "s2", createdAt: at(2026, 12, 31, 23, 59, 59), presetName: "  " }), "a|b", "2026-12-31 23_59_59_a_b_unknown.xlsx"],
  ])("offers %j under the name %s", (r, mode, name) => {
    expect(reportFileName(r, mode)).toBe(name);
  });

  it.each([
    ["/tmp/report", "/tmp/report.xlsx"],
    ["/tmp/report.XLSX", "/tmp/report.XLSX"],
    ["/tmp/report.xls", "/tmp/report.xls.xlsx"],
  ])("writes %s as %s", (path, written) => {
    expect(withExtension(path, "xlsx")).toBe(written);
  });

  it.each([
    ['{"error":"quota exceeded"}', "quota exceeded"],
    ['{"message":"try later"}', "try later"],
    ['{"other":1}', '{"other":1}'],
    ["plain words", "plain words"],
  ])("shows the failure %s as %s", (raw, shown) => {
    expect(reportFailureText(new Error(raw))).toBe(shown);
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["+86 100", "'+86 100"],
    ["-5", "'-5"],
    ["@host", "'@host"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    [-5, "'-5"],
    [null, ""],
    ["plain 文字", "plain 文字"],
  ])("writes the CSV cell %j as %s", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("turns every sheet of the vendor's workbook into one CSV table", async () => {
    const book = new ExcelJS.Workbook();
    book.addWorksheet("Summary").addRows([["Session", "s1"], ["Diamonds", 1234]]);
    book.addWorksheet("Gifts").addRows([["Giver", "Gift"], ["=cmd|'/c calc'!A1", "Rose"], [{ richText: [{ text: "Ri" }, { text: "ch" }] }, "Lion"]]);
    const bytes = (await book.xlsx.writeBuffer()) as ArrayBuffer;
    const text = csvText(csvRowsOf(await readSheets(bytes)));
    expect(text).toBe("\uFEFFSummary\r\nSession,s1\r\nDiamonds,1234\r\n\r\nGifts\r\nGiver,Gift\r\n'=cmd|'/c calc'!A1,Rose\r\nRich,Lion");
    // A hang guard: loading the workbook reader is slow on a busy machine.
  }, 60_000);
});

describe("gift assignment", () => {
  it.each([
    ["", "clear"],
    ["   ", "clear"],
    ["12.9", 12],
    [" 0 ", 0],
    ["-1", "invalid"],
    ["ten", "invalid"],
    ["1e3", 1000],
    ["Infinity", "invalid"],
  ])("reads the minimum %j as %j", (text, value) => {
    expect(parseMinDiamonds(text)).toBe(value);
  });

  it.each([
    [{ userProfileName: "Ann", senderTiktokId: "ann_1", userId: "9" }, ["Ann", "ann_1"]],
    [{ userName: "bob", senderTiktokId: "bob", userId: "7" }, ["bob", "7"]],
    [{ userId: "7" }, ["7", "-"]],
    [{}, ["-", "-"]],
  ])("shows the giver of %j as %j", (g, lines) => {
    expect(giverLines(g)).toEqual(lines);
  });

  it("counts a record's diamonds from its total, else price times quantity", () => {
    expect([giftDiamonds({ totalCost: 30, diamondCost: 1, quantity: 2 }), giftDiamonds({ diamondCost: 5, quantity: 3 }), giftDiamonds({})]).toEqual([30, 15, 0]);
  });
});

describe("times", () => {
  // A message id taken for a time (19 digits) is beyond what a date holds.
  it.each([
    [at(2026, 12, 17, 23, 5, 9), "2026-12-17 23:05:09", false],
    [7449000001765800361, "-", true],
    [Number.NaN, "-", true],
    [null, "-", true],
  ])("shows %s as %s", (ms, text, unreadable) => {
    expect(timeStampText(ms)).toBe(text);
    expect(giftTime(ms, "en-US") === "-").toBe(unreadable);
  });
});

describe("session detail", () => {
  const rounds = [
    { id: "r2", roundNumber: 2, status: "RUNNING", startTime: 300 },
    { id: "r1", roundNumber: 1, status: "ENDED", startTime: 100, endTime: 200 },
  ];
  const g = (id: string, roundId: unknown, over: Record<string, unknown> = {}) => ({ id, roundId, userName: `fan-${id}`, totalCost: 10, createdAt: 0, ...over });

  it("puts each gift in the round it names and the rest outside, with each anchor's share", () => {
    const detail = sessionDetail(rounds, [
      g("a", "r1", { assignedAnchorName: "Mia", totalCost: 30, createdAt: 150 }),
      g("b", "r1", { createdAt: 120 }),
      g("c", "r1", { assignedAnchorName: "Leo", totalCost: 50, createdAt: 130 }),
      g("d", null),
      g("e", "gone-round"),
      g("f", "r2", { totalCost: undefined, diamondCost: 5, quantity: 3 }),
    ]);
    expect(detail.rounds.map((r) => [r.number, r.status, r.diamonds, r.gifts.map((x) => x.key)])).toEqual([
      [1, "ENDED", 90, ["b", "c", "a"]],
      [2, "RUNNING", 15, ["f"]],
    ]);
    // Largest share first, the unbooked one last whatever its size.
    expect(detail.rounds[0].shares).toEqual([{ anchor: "Leo", diamonds: 50 }, { anchor: "Mia", diamonds: 30 }, { anchor: "", diamonds: 10 }]);
    expect(detail.outside?.gifts.map((x) => x.key)).toEqual(["d", "e"]);
    expect(detail.outside?.diamonds).toBe(20);
    // Gifts by quantity; the session's figures are its rounds' alone.
    expect(detail.rounds.map((r) => r.giftCount)).toEqual([3, 3]);
    expect(roundTotals(detail)).toEqual({ gifts: 6, diamonds: 105 });
  });

  it("counts a PK round's gifts booked to no anchor apart, as the deck's round total does", () => {
    const gifts = [g("a", "r1", { anchorName: "Mia", totalCost: 30 }), g("b", "r1", { totalCost: 7, quantity: 2 }), g("c", "r2", { totalCost: 4 })];
    const rows: [string | undefined, number[], number[], string[]][] = [
      // mode, each round's diamonds, each round's unassigned diamonds, round 1's shares
      ["PK", [30, 0], [7, 4], ["Mia"]],
      ["MULTI_PK", [30, 0], [7, 4], ["Mia"]],
      ["FREE", [37, 4], [0, 0], ["Mia", ""]],
      [undefined, [37, 4], [0, 0], ["Mia", ""]],
    ];
    for (const [gameMode, diamonds, unassigned, shares] of rows) {
      const detail = sessionDetail(rounds, gifts, { gameMode });
      expect(detail.rounds.map((r) => r.diamonds), String(gameMode)).toEqual(diamonds);
      expect(detail.rounds.map((r) => r.unassigned.diamonds), String(gameMode)).toEqual(unassigned);
      expect(detail.rounds[0].shares.map((x) => x.anchor), String(gameMode)).toEqual(shares);
      // Every gift is still listed under its round.
      expect(detail.rounds[0].gifts.map((x) => x.key)).toEqual(["a", "b"]);
      expect(roundTotals(detail).diamonds).toBe(diamonds[0] + diamonds[1]);
    }
  });

  it("shows a revive after the round it revives, with its gifts scored in it and its result", () => {
    const revive = (id: string, over: Record<string, unknown>) => ({ id, roundNumber: 1, roundType: "REVIVE", startTime: 250, ...over });
    const detail = sessionDetail(
      rounds,
      [g("a", "r1", { anchorName: "Mia" }), g("v", "rv1", { anchorName: "Leo", totalCost: 3480 }), g("w", "rv2", { anchorName: "Leo", totalCost: 5 })],
      {
        gameMode: "PK",
        revives: [
          revive("rv1", { status: "ENDED", endTime: 280, isTargetReached: true, detailJson: JSON.stringify({ anchorName: "Leo", targetScore: 3480, score: 3480 }) }),
          revive("rv2", { roundNumber: 2, status: "RUNNING", anchorName: "Leo", targetScore: 100, score: 5 }),
          revive("rv3", { status: "ENDED", isTargetReached: false, targetScore: 50, score: 0 }),
        ],
      },
    );
    expect(detail.rounds.map((r) => [r.kind, r.number, r.id])).toEqual([
      ["round", 1, "r1"],
      ["revive", 1, "rv1"],
      ["revive", 1, "rv3"],
      ["round", 2, "r2"],
      ["revive", 2, "rv2"],
    ]);
    const [, success, failed, , running] = detail.rounds;
    expect([success.revive?.result, failed.revive?.result, running.revive?.result]).toEqual(["success", "failed", "running"]);
    expect(success.revive).toMatchObject({ anchorName: "Leo", targetScore: 3480, score: 3480 });
    expect([success.diamonds, success.gifts.map((x) => x.key)]).toEqual([3480, ["v"]]);
    // Nothing of a revive is outside the rounds, and it is part of what the session scored.
    expect(detail.outside).toBeNull();
    expect(roundTotals(detail).diamonds).toBe(10 + 3480 + 5);
  });

  it.each([
    ["no rounds, no gifts", [], [], 0, false],
    ["rounds without gifts", rounds, [], 2, false],
    ["a round without an id is left out", [{ roundNumber: 3 }], [g("x", null)], 0, true],
  ])("%s", (_, r, gifts, roundCount, outside) => {
    const detail = sessionDetail(r, gifts);
    expect(detail.rounds.length).toBe(roundCount);
    expect(detail.outside !== null).toBe(outside);
  });
});
