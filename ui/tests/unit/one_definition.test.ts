// Each exported name of ui/src has one definition; where two rules are
// wanted they go by two names, and these tables show how they differ.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { editedItemsPerColumn, editedRangeEndFollows } from "../../src/components/config/leaderboard_widget";
import { cutText } from "../../src/domain/sub_records";
import { clippedText } from "../../src/pages/additional_features/kit/panel_kit";
import { editedFreeItemsPerColumn, editedRangeStartHeld } from "../../src/pages/mode_configs/free_config";
import { presetOfVendor, presetRecord, runtimePreset } from "../../src/domain/preset_record";

const SRC = join(__dirname, "../../src");
const definition = /^export\s+(?:declare\s+)?(?:default\s+)?(?:async\s+)?(?:function\*?|const|let|var|class|interface|type|enum)\s+([A-Za-z_$][\w$]*)/gm;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.(ts|vue)$/.test(name) ? [path] : [];
  });
}

describe("the exported names of ui/src", () => {
  it("are each defined once", () => {
    const places = new Map<string, Set<string>>();
    for (const file of sources(SRC))
      for (const match of readFileSync(file, "utf8").matchAll(definition))
        places.set(match[1], new Set([...(places.get(match[1]) ?? []), relative(SRC, file)]));
    // Overloads of one function sit in one file and count once.
    const twice = [...places].filter(([, files]) => files.size > 1).map(([name, files]) => `${name}: ${[...files].join(", ")}`);
    expect(twice).toEqual([]);
  });
});

describe("the runtime's preset", () => {
  const library = [{ id: "a1", name: "Lib", avatarUrl: "https://x/a.png", exclusiveGiftId: "g9" }];
  const vendor = {
    id: "p1",
    name: "C",
    gameMode: "FREE",
    anchors: [{ id: "a1", name: "Own" }, { id: "a2", name: "Two" }],
    configJson: JSON.stringify({ free: { roundDuration: 60 } }),
    targetGiftsJson: JSON.stringify({ targetGifts: [{ giftId: "5" }] }),
  };
  const stored = presetOfVendor(vendor, () => ({}));

  it("is the same from the configuration pages and from the deck, but for the configuration's form", () => {
    const fromPages = runtimePreset(stored, library);
    const fromDeck = runtimePreset(presetRecord(stored), library);
    const { config: pagesConfig, ...pages } = fromPages;
    const { config: deckConfig, ...deck } = fromDeck;
    expect(pages).toEqual(deck);
    expect(deck.targetGifts).toEqual([{ giftId: "5" }]);
    expect(deck.anchors.map((a) => [a.id, a.name, a.avatar, a.exclusiveGiftId, a.order])).toEqual([
      ["a1", "Lib", "https://x/a.png", "g9", 0],
      ["a2", "Two", "", null, 0],
    ]);
    // The runtime reads the mode's part under its key or the whole record.
    expect([pagesConfig, deckConfig]).toEqual([{ roundDuration: 60 }, { free: { roundDuration: 60 } }]);
  });

  it("numbers anchors by their place, reads either spelling, and defaults what is missing", () => {
    const rows: [unknown, object][] = [
      [null, { id: "", name: "", anchors: [], config: {}, targetGifts: [] }],
      [{ id: 3, anchors: [{ anchorId: "x", avatarUrl: "https://y" }] }, { id: "3", anchors: [{ id: "x", avatar: "https://y", order: 0 }] }],
      [{ id: "p", targetGifts: [{ giftId: "1" }] }, { targetGifts: [{ giftId: "1" }] }],
      [{ id: "p", targetGifts: { targetGifts: [{ giftId: "2" }] } }, { targetGifts: [{ giftId: "2" }] }],
    ];
    for (const [given, expected] of rows) expect(runtimePreset(given as any, [])).toMatchObject(expected);
  });
});

describe("the rules kept under two names", () => {
  it("trims a record's text, but clips a tool's field as typed", () => {
    const rows: [unknown, string, string][] = [
      ["  ab  ", "ab", "  a"],
      [42, "", "42"],
      [null, "", ""],
      ["😀😀😀😀", "😀😀😀", "😀😀😀"],
    ];
    for (const [value, record, tool] of rows) expect([cutText(value, 3), clippedText(value, 3)]).toEqual([record, tool]);
  });

  it("moves a range's end with a new start on the widgets, holds the start under the end on the free page", () => {
    const rows: [[number, number], "start" | "end", unknown, [number, number], [number, number]][] = [
      [[1, 10], "start", 20, [20, 20], [10, 10]],
      [[1, 10], "start", 5, [5, 10], [5, 10]],
      [[5, 10], "end", 2, [5, 5], [5, 5]],
    ];
    for (const [range, which, value, widget, free] of rows)
      expect([editedRangeEndFollows(range, which, value), editedRangeStartHeld(range, which, value)]).toEqual([widget, free]);
  });

  it("gives items per column 1 on the widgets and 20 on the free page when the field is not a number", () => {
    const rows: [unknown, number, number][] = [
      ["abc", 1, 20],
      ["40", 25, 25],
      ["0", 1, 1],
      [7.4, 7, 7],
    ];
    for (const [value, widget, free] of rows) expect([editedItemsPerColumn(value), editedFreeItemsPerColumn(value)]).toEqual([widget, free]);
  });
});
