// Every language holds the English catalogue's keys, each text keeps the
// English text's parameters and plural forms, and every text renders.
import { afterAll, describe, expect, it } from "vitest";
import keyIndex from "../../src/i18n/key_index.json";
import { catalogue, flatten } from "../../src/i18n/catalogue";
import { setLocale, statusText, t } from "../../src/i18n";
import { LANGUAGE_CODES } from "../../src/i18n/languages";

const flat = Object.fromEntries(Object.entries(catalogue()).map(([code, tree]) => [code, flatten(tree)]));
const english = flat.en_US;
const others = LANGUAGE_CODES.filter((c) => c !== "en_US");

/// The named parameters of a text, each once, sorted.
const parameters = (text: string) => [...new Set([...text.matchAll(/\{\s*(\w+)\s*\}/g)].map((m) => m[1]))].sort();
/// The literals written "{'x'}" (a bar, an at sign).
const literals = (text: string) => [...text.matchAll(/\{'([^']*)'\}/g)].map((m) => m[1]).sort();
/// What is left once placeholders and literals are taken out.
const bare = (text: string) => text.replace(/\{\s*\w+\s*\}|\{'[^']*'\}/g, "");
/// The plural forms: the text split at its bare bars.
const forms = (text: string) => bare(text).split("|").length;

describe("catalogue parity", { timeout: 60_000 }, () => {
  it.each(others)("%s holds exactly the keys English holds", (code) => {
    const keys = Object.keys(flat[code]).sort();
    const missing = Object.keys(english).filter((k) => flat[code][k] === undefined);
    const extra = keys.filter((k) => english[k] === undefined);
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it("indexes every English key", () => {
    const index = new Set(keyIndex);
    expect(Object.keys(english).filter((k) => !index.has(k))).toEqual([]);
  });

  it.each(others)("%s keeps each English text's parameters, literals and plural forms", (code) => {
    const wrong: string[] = [];
    for (const [key, en] of Object.entries(english)) {
      const text = flat[code][key];
      if (text === undefined) continue;
      if (parameters(text).join() !== parameters(en).join()) wrong.push(`${key}: {${parameters(text)}} for {${parameters(en)}}`);
      if (literals(text).join() !== literals(en).join()) wrong.push(`${key}: literals ${literals(text)} for ${literals(en)}`);
      if (forms(text) !== forms(en)) wrong.push(`${key}: ${forms(text)} forms for ${forms(en)}`);
      // A bare brace or at sign is message syntax, not text.
      if (/[{}@]/.test(bare(text))) wrong.push(`${key}: bare syntax in "${text}"`);
      // A text English leaves empty (a unit some languages don't write) may stay empty.
      if (!text.trim() && en.trim()) wrong.push(`${key}: empty`);
    }
    expect(wrong).toEqual([]);
  });

  it.each(LANGUAGE_CODES)("%s renders every text with its parameters filled", (code) => {
    setLocale(code);
    const broken: string[] = [];
    for (const [key, en] of Object.entries(english)) {
      const params = Object.fromEntries(parameters(en).map((p) => [p, `<${p}>`]));
      const shown = t(key, params);
      if (/[{}]/.test(shown) || parameters(en).some((p) => !shown.includes(`<${p}>`))) broken.push(`${key}: ${shown}`);
    }
    expect(broken).toEqual([]);
  });

  it.each(others)("%s renders the native side's keys in its own words", (code) => {
    const native = Object.keys(english).filter((k) => k.startsWith("runtime."));
    expect(native.length).toBeGreaterThanOrEqual(19);
    setLocale(code);
    for (const key of native) {
      const shown = statusText({ detailKey: key, detailParams: { count: 3, name: "Ana" }, detail: "fallback" });
      expect(shown, key).toBe(flat[code][key].replace("{count}", "3").replace("{name}", "Ana"));
      expect(flat[code][key], key).not.toBe(english[key]);
    }
  });

  afterAll(() => setLocale("en_US"));

  it("has an English text for every key of the index", () => {
    expect(keyIndex.filter((k) => english[k] === undefined)).toEqual([]);
  });
});
