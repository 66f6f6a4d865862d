import { describe, expect, it } from "vitest";
import { i18n, setLocale } from "../../src/i18n";
import { giftRecordOf, localeCollator, rankAnchors, rankPkUsers, rankUsers, searchUsers, userCounter } from "../../src/pages/operations/shared/rankings";

const user = (userId: string, userName: string, score: number, giftCount: number) => ({ userId, userName, score, giftCount });

describe("user rankings", () => {
  it.each([
    [
      "by id, or by name without one",
      [
        [user("u1", "Ann", 30, 1), user("", "Cy", 5, 1)],
        [user("u1", "Ann (renamed)", 20, 2), user("", "Cy", 5, 1), user("u2", "Ann", 40, 1)],
      ],
      [[1, "u1", "Ann", 50, 3], [2, "u2", "Ann", 40, 1], [3, "", "Cy", 10, 2]],
    ],
    [
      "over rounds, equal sums by gift count, then name",
      [
        [user("1", "Bea", 30, 1), user("2", "Al", 50, 1)],
        [user("1", "Bea", 20, 2), user("", "Cy", 50, 3)],
      ],
      [[1, "1", "Bea", 50, 3], [2, "", "Cy", 50, 3], [3, "2", "Al", 50, 1]],
    ],
    [
      "a name that reads like another user's id stays apart from that user",
      [[user("x", "Xavier", 10, 1), user("", "x", 5, 1)]],
      [[1, "x", "Xavier", 10, 1], [2, "", "x", 5, 1]],
    ],
    [
      "a contribution of nobody (no id, no name), and lists that are none, count for no one",
      [[user("", "", 99, 9), null, 7, user("u1", "Ann", 1, 1)], undefined, "x"],
      [[1, "u1", "Ann", 1, 1]],
    ],
  ])("sums a user's contributions %s", (_name, lists, rows) => {
    expect(rankUsers(lists as unknown[], localeCollator("en_US")).map((r) => [r.rank, r.userId, r.userName, r.score, r.giftCount])).toEqual(rows);
    // The count without the ranking is the ranking's length.
    expect(userCounter()((lists as unknown[][]).flat())).toBe(rows.length);
  });

  // Each step is the list of the next state, made from the one before:
  // entries kept are the same objects, as the page's states keep them.
  const ann = user("u1", "Ann", 10, 1);
  const bo = user("u2", "Bo", 5, 1);
  const cy = user("", "Cy", 3, 1);
  const nobody = user("", "", 1, 1);
  const kept = Array.from({ length: 12 }, (_, i) => user(`k${i}`, `Kit ${i}`, 1, 1));
  it.each([
    ["a kept user's new entry", [[ann, bo, cy], [user("u1", "Ann", 20, 2), bo, cy]]],
    ["a new user at the end and at the start", [[ann, bo], [ann, bo, cy], [user("u4", "Di", 1, 1), ann, bo, cy]]],
    ["entries that moved places", [[ann, bo, cy], [cy, ann, bo], [bo, cy, ann]]],
    ["a user who leaves, and one counted twice who leaves one place", [[ann, bo, cy], [ann, cy], [ann, user("u1", "Ann", 1, 1), cy], [ann, cy]]],
    ["entries that are nobody's", [[ann, nobody], [ann, nobody, user("", "", 2, 1)], [nobody]]],
    ["a list emptied, dropped and filled again", [[ann, bo], [], [bo, cy], null, [ann]]],
  ])("counts the users of a list as it changes: %s", (_name, steps) => {
    const count = userCounter();
    for (const list of steps) expect(count(list)).toBe(rankUsers([list], localeCollator("en_US")).length);
    // Behind the same long run of kept entries, so that few places change.
    const counted = userCounter();
    for (const list of steps) {
      const long = list ? [...kept, ...list] : null;
      expect(counted(long)).toBe(rankUsers([long], localeCollator("en_US")).length);
    }
  });

  it("counts a list edited in place again", () => {
    const count = userCounter();
    const list = [ann, bo];
    expect(count(list)).toBe(2);
    list[1] = ann;
    expect(count(list)).toBe(1);
  });

  it("collates an unknown interface language as English", () => {
    expect(localeCollator("xx_!!").compare("a", "b")).toBeLessThan(0);
    expect(localeCollator("")).toBe(localeCollator("en_US"));
  });

  it.each([
    ["score first", [user("a", "Zed", 10, 1), user("b", "Amy", 20, 1)], ["Amy", "Zed"], "en_US"],
    ["then gift count", [user("a", "Amy", 10, 1), user("b", "Zed", 10, 3)], ["Zed", "Amy"], "en_US"],
    ["then the name in the interface's collation", [user("a", "Zoe", 10, 1), user("b", "Ärni", 10, 1)], ["Ärni", "Zoe"], "en_US"],
    ["Chinese names by their reading", [user("a", "张三", 10, 1), user("b", "阿明", 10, 1)], ["阿明", "张三"], "zh_CN"],
  ])("ranks by %s", (_name, list, names, language) => {
    expect(rankUsers([list], localeCollator(language)).map((r) => r.userName)).toEqual(names);
  });

  it("ranks the PK games' viewers by their names in Chinese order whatever the interface's language", () => {
    // The free and solo lists take the interface's collation (above); the
    // PK and the multi-PK lists read a name in "zh-CN" in every language.
    const list = [user("a", "Zoe", 10, 1), user("b", "张三", 10, 1), user("c", "Bo", 10, 1), user("d", "阿明", 10, 1)];
    const chinese = ["阿明", "张三", "Bo", "Zoe"];
    const before = String((i18n.global.locale as unknown as { value: string }).value);
    for (const language of ["en_US", "ru_RU", "zh_CN"]) {
      setLocale(language);
      expect(rankPkUsers([list]).map((r) => r.userName), language).toEqual(chinese);
      expect(rankPkUsers([list], "name").map((r) => r.userName), language).toEqual(chinese);
    }
    setLocale(before);
    expect(rankUsers([list], localeCollator("en_US")).map((r) => r.userName)).toEqual(["Bo", "Zoe", "张三", "阿明"]);
  });

  it("the multi-PK list breaks a tie of score by name, whatever the gift counts", () => {
    const list = [user("a", "Zed", 10, 5), user("b", "Amy", 10, 1), user("c", "Bo", 20, 1)];
    expect(rankUsers([list], localeCollator("en_US"), "name").map((r) => [r.rank, r.userName])).toEqual([[1, "Bo"], [2, "Amy"], [3, "Zed"]]);
    expect(rankUsers([list], localeCollator("en_US")).map((r) => r.userName)).toEqual(["Bo", "Zed", "Amy"]);
  });

  it("finds users by name or id, ignoring case", () => {
    const rows = rankUsers([[user("viewer-7", "Maple", 1, 1), user("x", "maple syrup", 2, 1), user("y", "Oak", 3, 1)]], localeCollator("en_US"));
    expect(searchUsers(rows, " MAPLE ").map((r) => r.userId)).toEqual(["x", "viewer-7"]);
    expect(searchUsers(rows, "viewer").map((r) => r.userName)).toEqual(["Maple"]);
    expect(searchUsers(rows, "")).toHaveLength(3);
    expect(searchUsers(rows, "zz")).toEqual([]);
    expect(searchUsers(rows, " oa").map((r) => r.userName)).toEqual(["Oak"]);
  });
});

describe("anchor rankings", () => {
  type Row = { name: string; score: number; gifts?: number };
  const row = (name: string, score: number, gifts = 0): Row => ({ name, score, gifts });
  it.each([
    [
      "by score, then the Chinese reading of the name",
      [row("张三", 50), row("阿明", 50), row("Bo", 80), row("Cy", -10)],
      {},
      [[1, "Bo", 0, 30], [2, "阿明", 30, 0], [3, "张三", 0, 60], [4, "Cy", 60, 0]],
    ],
    [
      "by score, a second score for ties, then the interface's collation when asked",
      [row("Zoe", 50, 40), row("Ärni", 50, 40), row("Bo", 50, 45), row("Cy", 70)],
      { thenBy: (r: Row) => r.gifts ?? 0, collator: localeCollator("en_US") },
      [[1, "Cy", 0, 20], [2, "Bo", 20, 0], [3, "Ärni", 0, 0], [4, "Zoe", 0, 0]],
    ],
  ])("orders %s, with the gap to the row above and the lead over the row below", (_name, rows, how, ranked) => {
    expect(rankAnchors(rows, how).map((r) => [r.rank, r.name, r.gap, r.lead])).toEqual(ranked);
  });
});

describe("gift records", () => {
  it.each([
    ["a plain record", { id: 7, msgId: "m7", userId: "u", userName: "Viewer", giftId: "5658", giftName: "Rose", totalCost: 30, quantity: 3 },
      { messageId: "m7", userId: "u", userName: "Viewer", giftName: "Rose", quantity: 3, totalPrice: 30, unitPrice: 10 }],
    ["missing names and counts", { id: 8, totalCost: -4, repeatCount: 0 },
      { messageId: "8", userId: "user-8", userName: "Unknown", giftId: "unknown-gift", giftName: "Gift", quantity: 1, totalPrice: 0, unitPrice: 0 }],
    ["a unit price of its own and a level", { id: 9, diamondCost: 5, totalCost: 12, quantity: 2.4, userLevel: 12, giftId: "g" },
      { quantity: 2, totalPrice: 12, unitPrice: 5, level: 12, giftName: "g" }],
  ])("shows the vendor's gift record: %s", (_name, raw, shown) => {
    expect(giftRecordOf(raw, { unknownUser: "Unknown", giftFallback: "Gift" })).toMatchObject(shown);
  });

  it.each([
    ["MANUAL", true],
    ["SINGLE", true],
    ["AUTO", false],
    [undefined, false],
  ])("names the assigned anchor only for a binding of kind %s", (bindType, shown) => {
    const record = giftRecordOf({ id: 1, bindType, assignedAnchorId: "a", assignedAnchorName: "Ann" }, { unknownUser: "", giftFallback: "" });
    expect("assignedAnchorId" in record).toBe(shown);
  });
});
