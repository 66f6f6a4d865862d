import { describe, expect, it } from "vitest";
import * as draw from "../../src/pages/additional_features/lucky_draw/lucky_draw";
import * as likes from "../../src/pages/additional_features/like_board/like_board";
import * as fountain from "../../src/pages/additional_features/fountain/fountain";
import { FountainEngine, particleAt, BoundedCache } from "../../src/pages/additional_features/fountain/fountain_engine";
import * as printer from "../../src/pages/additional_features/label_printer/label_printer";
import * as fans from "../../src/pages/additional_features/lucky_fans/lucky_fans";
import * as merge from "../../src/pages/additional_features/merge_rank/merge_rank";
import * as border from "../../src/domain/profile_border";

// A repeatable random source.
function seeded(seed = 7) {
  let s = seed;
  return () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
}

describe("lucky-draw wheel", () => {
  it.each([
    [{}, { skin: "1", pointerPosition: "top", durationSeconds: 10, options: 2 }],
    [{ skin: 8, pointerPosition: "left", durationSeconds: 0, options: [{ text: "a" }] }, { skin: "8", pointerPosition: "left", durationSeconds: 10, options: 2 }],
    [{ skin: "5", durationSeconds: 1.4, options: Array(25).fill({ text: "x" }) }, { skin: "1", pointerPosition: "top", durationSeconds: 2, options: 18 }],
    [{ durationSeconds: "7.6" }, { skin: "1", pointerPosition: "top", durationSeconds: 8, options: 2 }],
    // The native side spins at most 7 days: a larger stored value reads as that.
    [{ durationSeconds: 1e10 }, { skin: "1", pointerPosition: "top", durationSeconds: 604_800, options: 2 }],
    [{ durationSeconds: 604_800.4 }, { skin: "1", pointerPosition: "top", durationSeconds: 604_800, options: 2 }],
  ])("normalises %j", (input, want) => {
    const c = draw.normaliseLuckyDraw(input);
    expect({ skin: c.skin, pointerPosition: c.pointerPosition, durationSeconds: c.durationSeconds, options: c.options.length }).toEqual(want);
    expect(c.options.map((o) => o.id)).toEqual(c.options.map((_, i) => String(i + 1)));
  });

  it("reads the runtime's spin within the same 2 seconds to 7 days", () => {
    const idle = draw.idleSnapshot("c1", "c1", "7001", 1e10, 0);
    expect([idle.durationSeconds, draw.normaliseSnapshot({ durationSeconds: 1e10 }, idle).durationSeconds, draw.normaliseSnapshot({ durationSeconds: 1 }, idle).durationSeconds])
      .toEqual([604_800, 604_800, 2]);
  });

  it("turns along a continuous curve that ends still at the target", () => {
    expect(draw.spinProgress(0)).toBe(0);
    expect(draw.spinProgress(1)).toBeCloseTo(1, 12);
    // The phases meet without a jump, and the wheel never turns back.
    for (const edge of [0.12, 0.55]) expect(draw.spinProgress(edge - 1e-9)).toBeCloseTo(draw.spinProgress(edge + 1e-9), 6);
    let last = -1;
    for (let t = 0; t <= 1; t += 0.01) {
      const p = draw.spinProgress(t);
      expect(p).toBeGreaterThanOrEqual(last);
      last = p;
    }
    expect(draw.spinWobble(0.8)).toBe(0);
    expect(draw.spinWobble(0.92)).toBeCloseTo(1.2, 6);
    expect(draw.wheelAngle(10, 1090, 5, 5)).toBe(1090);
    expect(draw.wheelAngle(10, 1090, 1, 1)).toBeLessThan(1090); // at least 2 s
  });

  it("lays sectors out from the top with the winner marked only when ended", () => {
    const options = draw.normaliseOptions([{ text: "A" }, { text: "" }, { text: "C" }]);
    const ended = draw.wheelSectors(options, "Option ", { status: "ended", winnerIndex: 2 });
    expect(ended.map((s) => [s.label, s.startDeg, s.winner])).toEqual([
      ["A", -90, false],
      ["Option 2", 30, false],
      ["C", 150, true],
    ]);
    expect(draw.wheelSectors(options, "", { status: "drawing", winnerIndex: 2 }).some((s) => s.winner)).toBe(false);
    expect(draw.wheelSectors(options, "", { status: "ended", winnerIndex: 3 }).some((s) => s.winner)).toBe(false);
    expect(draw.wheelSectors(draw.normaliseOptions([]), "P", null).map((s) => s.label)).toEqual(["P1", "P2", "P3", "P4"]);
    expect([2, 10, 18, 30].map(draw.textScale)).toEqual([1, 0.75, 0.5, 0.5]);
    // Skin 1 takes its three sector styles in turn, the fourth for the winner.
    expect(ended.map((s) => draw.sectorStyle("1", s).from)).toEqual(["#FFD36D", "#FFFBF2", "#FF7575"]);
  });

  it("refuses a start with an empty option and spreads the shared settings", () => {
    const a = draw.normaliseLuckyDraw({ options: [{ text: "x" }, { text: " " }] });
    expect(draw.startBlocker(a)).toBe("emptyOption");
    const changed = { ...a, pointerPosition: "right" as const };
    const others = [draw.normaliseLuckyDraw({}), draw.normaliseLuckyDraw({ pointerPosition: "right" })];
    expect(draw.propagateShared(changed, others).map((x) => [x.index, x.config.pointerPosition])).toEqual([[0, "right"]]);
    expect([5, 2, 7].map(draw.durationChoice)).toEqual(["normal", "fast", "custom"]);
  });

  it("tells the host why a start did not turn the wheel, never nothing", () => {
    const cases: [Record<string, unknown> | null, ReturnType<typeof draw.startFailure>][] = [
      [{ success: true, state: {} }, null],
      [{ state: {} }, null],
      // No answer: not signed in, or the runtime not up.
      [null, { title: "luckyDraw.startFailedTitle", key: "luckyDraw.runtimeStartFailed" }],
      [{ success: false, error: draw.OPTIONS_UNFILLED }, { title: "luckyDraw.cannotStartTitle", key: "luckyDraw.emptyOptionBlocked" }],
      [{ success: false, error: "Lucky draw is already drawing" }, { title: "luckyDraw.startFailedTitle", text: "Lucky draw is already drawing" }],
      [{ success: false, error: " " }, { title: "luckyDraw.startFailedTitle", key: "luckyDraw.runtimeStartFailed" }],
      [{ success: false }, { title: "luckyDraw.startFailedTitle", key: "luckyDraw.runtimeStartFailed" }],
    ];
    for (const [answer, told] of cases) expect(draw.startFailure(answer), JSON.stringify(answer)).toEqual(told);
  });
});

describe("liker ranking", () => {
  it.each([
    [[50, 20], 1, 20, [20, 20]],
    [[50, 60], 1, 20, [20, 20]],
    [[1, 10], 0, 50, [50, 50]],
    [[1, 10], 0, 0, [1, 10]],
    [[1, 10], 1, 250, [1, 100]],
  ] as const)("range %j, end %i set to %j", (range, end, value, want) => {
    expect(likes.editRange([...range] as [number, number], end, value)).toEqual(want);
  });

  it("normalises and keeps one shown field on", () => {
    const c = likes.normaliseLikeBoard({ showNickname: false, showAvatar: false, showCount: false, displayRange: [0, 250], skin: 3 });
    expect(c).toMatchObject({ showCount: true, displayRange: [1, 100], skin: "3" });
    expect(likes.toggleShown(c, "showCount")).toBe(c);
    expect(likes.normaliseLikeBoard({ displayRange: [50, 20] }).displayRange).toEqual([50, 50]);
  });

  it("ranks likers within the range, with samples only while idle and empty", () => {
    const config = likes.normaliseLikeBoard({ displayRange: [2, 3] });
    const texts = { anonymous: "Anon", sample: (i: number) => `Viewer${i}` };
    const snap = likes.normaliseLikeSnapshot(
      { status: "running", likers: [{ name: "a", count: 12345, rank: 1 }, { name: "", count: 9, rank: 2 }, { name: "bo", count: 3, rank: 3 }] },
      likes.emptySnapshot("c", "r", 0),
    );
    expect(likes.boardRows(config, snap, texts).map((r) => [r.rank, r.name, r.initial, r.count])).toEqual([
      [2, "Anon", "?", "9"],
      [3, "bo", "B", "3"],
    ]);
    const idle = likes.boardRows(config, likes.emptySnapshot("c", "r", 0), texts);
    expect(idle.map((r) => [r.rank, r.name, r.count])).toEqual([
      [2, "Viewer2", "964"],
      [3, "Viewer3", "731"],
    ]);
    expect(likes.boardRows(config, { ...snap, status: "ended", likers: [] }, texts)).toEqual([]);
    expect([999, 12345, 20000].map(likes.formatLikes)).toEqual(["999", "12.3k", "20.0k"]);
    expect([65_000, 3_723_000].map(likes.formatElapsed)).toEqual(["01:05", "1:02:03"]);
  });
});

describe("fountain", () => {
  it("normalises by clamping, dropping unknowns and refusing bad gifts", () => {
    const c = fountain.normaliseFountain({
      multiplier: 9,
      size: 0.1,
      color: "#FFAA00",
      shapes: ["star", "blob", "heart", "star"],
      like_enabled: 0,
      spread: "x",
      gifts: [{ id: 1, name: "a", price: 2.4 }, { id: 1, name: "b" }, { id: 0, name: "c" }, { id: 2.5 }],
    });
    expect(c).toMatchObject({ multiplier: 5, size: 0.3, color: "#ffaa00", shapes: ["heart", "star"], like_enabled: false, spread: 60 });
    expect(c.gifts).toEqual([{ id: 1, name: "a", icon: "", price: 2 }]);
    expect(fountain.hexColour("red")).toBeNull();
    expect(fountain.addTestGift(c.gifts, { id: 1 })).toBeNull();
    expect(fountain.normaliseFountain(null).gifts.map((g) => g.id)).toEqual([5269, 5655, 6064, 6247, 9355, 5745]);
  });

  it("gives each user a fixed palette entry", () => {
    expect(fountain.userPaletteIndex("")).toBe(0);
    expect(fountain.userPaletteIndex("ab")).toBe((31 * 97 + 98) % 6);
    // Past 32 bits the hash wraps as unsigned.
    const long = "z".repeat(40);
    let h = 0;
    for (const ch of long) h = (h * 31 + ch.charCodeAt(0)) % 2 ** 32;
    expect(fountain.userPaletteIndex(long)).toBe(h % 6);
  });

  it("launches bursts under the 3,000 cap and lets them fall back out", () => {
    const config = fountain.normaliseFountain({ multiplier: 5, duration: 1 });
    const engine = new FountainEngine(config, 1080, seeded());
    expect(engine.likes(250)).toBe(1000); // min(1000, 250 × 5)
    engine.likes(500);
    engine.gifts(500, config.gifts[0]);
    expect(engine.particles.length).toBe(3000);
    expect(engine.likes(10)).toBe(0);
    expect(engine.particles.every((p) => p.x0 >= 0.12 * 1920 && p.x0 <= 0.88 * 1920)).toBe(true);
    // Halfway through its life a particle is at its highest and fully shown.
    const p = engine.particles[0];
    p.age = p.life / 2;
    const at = particleAt(p, 1080)!;
    expect(at.y).toBeCloseTo(1080 + 65 - p.rise, 6);
    expect(at.alpha).toBe(1);
    // A long pause steps at most 0.1 s at a time.
    engine.step(100);
    expect(engine.particles.length).toBe(3000);
    for (let i = 0; i < 30; ++i) engine.step(0.1);
    expect(engine.particles.length).toBe(0);
  });

  it("keeps at most ten combinations and bounded caches", () => {
    const config = fountain.normaliseFountain({});
    const engine = new FountainEngine(config, 1080, seeded());
    for (let i = 0; i < 12; ++i) engine.combo(config.gifts[0], "u", "");
    expect(engine.combos.length).toBe(10);
    expect(engine.particles.length).toBe(12 * 70);
    const cache = new BoundedCache<number>(3);
    for (let i = 0; i < 5; ++i) cache.get(String(i), () => i);
    expect(cache.size).toBe(3);
    expect(cache.get("0", () => -1)).toBe(-1);
  });
});

describe("label printer", () => {
  it.each([
    [{ stamp_text: "a\nb" + "x".repeat(20) }, "stamp_text", "a b" + "x".repeat(13)],
    [{ height: 400, paper_length: 999 }, "paper_length", 235],
    [{ height: " 1.2e3\t" }, "height", 1200],
    [{ height: "12px" }, "height", 720],
    [{ print_chat: 1 }, "print_chat", false],
    [{ volume: 130 }, "volume", 100],
  ])("normalises %j", (input, key, want) => {
    expect(printer.normaliseLabelPrinter(input)[key as keyof printer.LabelPrinterConfig]).toEqual(want);
  });

  it("keeps the paper at its maximum when the height grows", () => {
    const low = printer.normaliseLabelPrinter({ height: 400, paper_length: 235 });
    expect(printer.withHeight(low, 1080).paper_length).toBe(915);
    const short = printer.normaliseLabelPrinter({ height: 1080, paper_length: 300 });
    expect(printer.withHeight(short, 400).paper_length).toBe(235);
    expect(printer.withHeight(short, 1920).paper_length).toBe(300);
  });

  it("queues at most 200 labels and prints them one at a time", () => {
    const q = new printer.PrintQueue(printer.normaliseLabelPrinter({ speed: 100 }));
    for (let i = 0; i < 201; ++i) expect(q.add({ kind: "follow", name: "a" })).toBe(i < 200);
    q.step(0.05); // 7.5 px: the first label starts
    expect(q.pending).toBe(200);
    q.paused = true;
    expect(q.step(1)).toBe(0);
    q.paused = false;
    // 42 px at 150 px/s, in 50 ms steps.
    for (let i = 0; i < 6; ++i) q.step(0.05);
    expect(q.printed.length).toBe(1);
    expect(q.pending).toBe(199);
  });

  it("sizes labels by kind, diamonds and text scale", () => {
    const auto = printer.normaliseLabelPrinter({});
    expect(printer.giftLayout(auto, 99)).toBe("smallGift");
    expect(printer.giftLayout(auto, 100)).toBe("largeGift");
    expect(printer.giftLayout({ ...auto, big_gift_receipt: true }, 100)).toBe("receipt");
    expect(printer.giftLayout({ ...auto, gift_size: "large" }, 1)).toBe("largeGift");
    const text = "word ".repeat(40);
    const at = (font_scale: number) => {
      const q = new printer.PrintQueue({ ...auto, font_scale });
      q.add({ kind: "chat", name: "a", text });
      return q.waiting[0].height;
    };
    expect(at(120)).toBeGreaterThan(at(100));
    expect(printer.wrapText("aaaa bb", 4, (s) => s.length)).toEqual(["aaaa", "bb"]);
    expect(printer.wrapText("abcdefgh", 3, (s) => s.length)).toEqual(["abc", "def", "gh"]);
  });

  it("trims the strip to its last 2200 px before it passes 4096", () => {
    const q = new printer.PrintQueue(printer.normaliseLabelPrinter({ speed: 240 }));
    for (let i = 0; i < 14; ++i) q.add({ kind: "gift", diamonds: 500, name: "x", count: 1 }); // 330 px each
    for (let i = 0; i < 2000 && q.pending > 0; ++i) q.step(0.05);
    expect(q.stripEnd).toBeLessThanOrEqual(4096);
    expect(q.printed.every((l) => l.offset + l.height > 0)).toBe(true);
    expect(q.printed.length).toBeLessThan(14);
  });

  it("cycles a batch through the enabled contents", () => {
    const c = printer.normaliseLabelPrinter({ print_follow: false, print_chat: true });
    expect(printer.batchKinds(c, 6)).toEqual(["smallGift", "chat", "smallGift", "chat", "bigGift", "chat"]);
    expect(printer.batchKinds({ ...c, print_gift: false, print_chat: false }, 3)).toEqual([]);
  });
});

describe("lucky fans", () => {
  it("splits the manual list only at its separators", () => {
    expect(fans.parseManualList("Amy, Bo/Cy；Dee\n\n | Eve").map((c) => c.name)).toEqual(["Amy", "Bo", "Cy；Dee", "Eve"]);
  });
  it.each([
    ["幸".repeat(20), "幸".repeat(16)],
    ["a".repeat(40), "a".repeat(32)],
    ["ab幸".repeat(10), "ab幸".repeat(8)],
  ])("limits the title %s", (input, want) => {
    expect(fans.limitTitle(input)).toBe(want);
  });
  it("sums gift scores per sender and keeps the threshold or the top N", () => {
    const rows = [
      { userName: "Amy", userTiktokId: "1", totalCost: 60 },
      { userName: "Amy", userTiktokId: "1", diamondCost: 10, quantity: 5 },
      { userName: "Bo", totalCost: 100 },
      { userName: "bo", totalCost: 30 },
      { userName: "", totalCost: 999 },
    ];
    expect(fans.senderScores(rows).map((c) => [c.name, c.score])).toEqual([
      ["Bo", 130],
      ["Amy", 110],
    ]);
    expect(fans.importedCandidates(rows, "gift_amount", 120).map((c) => c.name)).toEqual(["Bo"]);
    expect(fans.importedCandidates(rows, "user_rank", 1).map((c) => [c.name, c.source])).toEqual([["Bo", "user_rank"]]);
    expect([fans.normaliseSkin("A"), fans.normaliseSkin(4), fans.normaliseSkin("9")]).toEqual(["1", "4", "1"]);
  });
});

describe("multi-team rank", () => {
  it("normalises ranges and connections", () => {
    const c = merge.normaliseMergeRank({ team: { rank_from: 25 }, personal: { rank_to: 0 }, connections: [{ name: "no id" }, { room_id: "r", color_tag: 40 }] });
    expect(c.team.rank_from).toBe(20);
    expect(c.personal.rank_to).toBe(1);
    expect(c.connections).toEqual([{ room_id: "r", name: "", avatar: "", color_tag: 16 }]);
    expect(merge.editRankRange(5, 10, "from", 25, 20)).toEqual([20, 20]);
    expect(merge.editRankRange(5, 10, "to", 3, 20)).toEqual([3, 3]);
  });
  it.each([
    ["12345", "", "format"],
    ["123456", "123456", "self"],
    [" 654321 ", "123456", null],
  ])("code %s", (code, own, want) => {
    expect(merge.codeProblem(code, own)).toBe(want);
  });
  it("lays out boards and names their size", () => {
    const items = Array.from({ length: 30 }, (_, i) => ({ key: String(i), rank: i + 1, name: "", avatar: "", amount: 0, color_tag: 1, my_team: false }));
    const wide = merge.boardLayout(items, 5, "vertical");
    expect([wide.columns, wide.rows]).toEqual([4, 8]);
    expect(wide.cells[0].map((i) => i.rank)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    const across = merge.boardLayout(items.slice(0, 6), 3, "horizontal");
    expect(across.cells.map((c) => c.map((i) => i.rank))).toEqual([[1, 3, 5], [2, 4, 6]]);
    expect(merge.boardResolution("personal", 1, 20)).toBe("W300*H1190+");
    expect(merge.boardResolution("team", 2, 3)).toBe("W870*H190+");
    expect(merge.thousands(1234567)).toBe("1,234,567");
  });
  it("reads the preview and sees rooms that joined or left elsewhere", () => {
    const p = merge.readMergePreview({
      personal: { items: [{ key: "a", name: "Mia", amount: "x", color_tag: 99, my_team: 1 }, "junk"], column_limit: 0 },
      members: [{ self: true, room_id: "me", running: true }, { room_id: "g" }],
    });
    expect(p.personal.items).toEqual([{ key: "a", rank: 0, name: "Mia", avatar: "", amount: 0, color_tag: 16, my_team: false }]);
    expect([p.personal.column_limit, p.team.board, p.team.items]).toEqual([1, "team", []]);
    const config = (ids: string[]) => merge.normaliseMergeRank({ connections: ids.map((room_id) => ({ room_id })) });
    expect(merge.membersDiffer(p, config(["g"]))).toBe(false);
    expect(merge.membersDiffer(p, config([]))).toBe(true);
    expect(merge.membersDiffer(p, config(["g", "h"]))).toBe(true);
    expect(merge.membersDiffer(p, config(["h"]))).toBe(true);
  });
});

describe("profile border", () => {
  it("has the 42 frames and their plates", () => {
    expect(border.TEMPLATE_IDS.length).toBe(42);
    expect(new Set(border.TEMPLATE_IDS).size).toBe(42);
    expect(border.plateColours("21")).toMatchObject({ border: "#4ee469", text: "#ffedb7", known: true });
    expect(border.plateColours("99")).toMatchObject({ background: "rgba(15, 23, 42, 0.82)", known: false });
  });
  it("applies an avatar, keeping a plate text already there", () => {
    const c = border.normaliseProfileBorder({ template_id: "3" });
    const entry = { id: "giftUser-1", name: "Mia", avatarUrl: "m.png" };
    expect(border.applyAvatar(c, entry)).toMatchObject({ icon_id: "giftUser-1", icon_url: "m.png", text_2: "Mia" });
    expect(border.applyAvatar({ ...c, text_2: "Host" }, entry).text_2).toBe("Host");
    expect(border.withHistory([{ id: "a", name: "", avatarUrl: "" }, entry], entry).map((e) => e.id)).toEqual(["giftUser-1", "a"]);
    expect(border.nextUploadId([{ id: "upload-3", name: "", avatarUrl: "" }, { id: "upload-x", name: "", avatarUrl: "" }])).toBe("upload-4");
    expect(border.fetchName("  @@Mia_Live ")).toBe("mia_live");
    const recent = [{ id: "1", name: "Mia", uniqueId: "mia.x", avatarUrl: "", expiresAt: 5 }, { id: "2", name: "Leo", tiktokId: "LEO9", avatarUrl: "" }];
    expect(border.recommended(recent, "leo", 10).map((e) => e.id)).toEqual(["2"]);
    expect(border.recommended(recent, "", 1).map((e) => e.id)).toEqual(["1", "2"]);
  });
});
