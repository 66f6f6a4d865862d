import { describe, expect, it } from "vitest";
import { initialOf } from "../../src/i18n/initial";

describe("a badge's letter", () => {
  it.each([
    ["mia", "M"],
    ["  leo", "L"],
    ["自由模式", "自"],
    ["โหมดอิสระ", "โห"], // a leading vowel keeps its consonant
    ["เจ", "เจ"],
    ["ไ", "ไ"], // nothing after it
    ["😀 fan", "😀"], // never half a surrogate pair
    ["👩‍👩‍👧 family", "👩‍👩‍👧"],
    ["é", "É"],
  ])("%s → %s", (name, letter) => {
    expect(initialOf(name)).toBe(letter);
  });

  it("falls back for an empty name", () => {
    expect(initialOf("")).toBe("?");
    expect(initialOf("  ", "-")).toBe("-");
  });
});
