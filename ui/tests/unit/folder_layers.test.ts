// The folders of ui/src import downward only: the order below is the one the
// README's layout section gives.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { cycleEdges, cycles, folderEdges, nodeOf, type Edge } from "./folder_graph";

const SRC = join(__dirname, "../../src");

// Each row may import the rows above it, never its own row's other members
// nor the rows below.
const ORDER: readonly (readonly string[])[] = [
  ["bridge", "config.ts", "i18n", "styles"],
  ["domain"],
  ["api"],
  ["stores"],
  ["components"],
  ["live"],
  ["settings"],
  ["pages"],
  ["shell"],
  ["main.ts"],
  ["index.ts"],
];
const rank = new Map(ORDER.flatMap((row, i) => row.map((layer) => [layer, i] as const)));
const shown = (e: Edge) => `${e.from} -> ${e.to} (${e.file})`;

describe("the folder import check", () => {
  it("finds the cycle an edge closes and names the edge with a file", () => {
    const edge = (from: string, to: string): Edge => ({ from, to, file: `${from}/x.ts`, count: 1 });
    const rows: { edges: Edge[]; cycles: string[][]; closing: string[] }[] = [
      { edges: [edge("a", "b"), edge("b", "c")], cycles: [], closing: [] },
      {
        edges: [edge("a", "b"), edge("b", "c"), edge("c", "a"), edge("c", "d")],
        cycles: [["a", "b", "c"]],
        closing: ["a -> b (a/x.ts)", "b -> c (b/x.ts)", "c -> a (c/x.ts)"],
      },
      {
        edges: [edge("a", "b"), edge("b", "a"), edge("c", "d"), edge("d", "c"), edge("b", "c")],
        cycles: [["c", "d"], ["a", "b"]],
        closing: ["a -> b (a/x.ts)", "b -> a (b/x.ts)", "c -> d (c/x.ts)", "d -> c (d/x.ts)"],
      },
    ];
    for (const row of rows) {
      expect(cycles(row.edges)).toEqual(row.cycles);
      expect(cycleEdges(row.edges)).toEqual(row.closing);
    }
  });

  it("places a file in its own folder however deep, by its first folder as a layer, or by its page", () => {
    const rows: [string, string, string, string][] = [
      ["main.ts", "main.ts", "main.ts", "main.ts"],
      ["pages/room_data.ts", "pages", "pages", "pages"],
      ["pages/pk_mode/PKMode.vue", "pages/pk_mode", "pages", "pages/pk_mode"],
      ["pages/operations/Operations.vue", "pages/operations", "pages", "pages/operations"],
      ["pages/operations/pk/pk_roster.ts", "pages/operations/pk", "pages", "pages/operations"],
      ["pages/additional_features/kit/panel_kit.ts", "pages/additional_features/kit", "pages", "pages/additional_features"],
      ["components/config/GiftSelector.vue", "components/config", "components", "components/config"],
    ];
    for (const [file, folder, layer, page] of rows) {
      expect(nodeOf(SRC, join(SRC, file), "folder")).toBe(folder);
      expect(nodeOf(SRC, join(SRC, file), "layer")).toBe(layer);
      expect(nodeOf(SRC, join(SRC, file), "page")).toBe(page);
    }
  });
});

describe("the folders of ui/src", () => {
  const layerEdges = folderEdges(SRC, "layer");

  it("close no cycle between layers", () => {
    expect(cycleEdges(layerEdges)).toEqual([]);
  });

  it("import only the layers above them in the order", () => {
    const unknown = [...new Set(layerEdges.flatMap((e) => [e.from, e.to]))].filter((l) => !rank.has(l));
    expect(unknown, "a new folder takes its place in ORDER and in the README").toEqual([]);
    const upward = layerEdges.filter((e) => rank.get(e.from)! <= rank.get(e.to)!).map(shown);
    expect(upward).toEqual([]);
  });

  it("close no cycle between the folders below pages/", () => {
    const outside = folderEdges(SRC, "folder").filter((e) => !e.from.startsWith("pages") || !e.to.startsWith("pages"));
    expect(cycleEdges(outside)).toEqual([]);
  });

  it("close no cycle between any two folders, those of pages/ and of the deck included", () => {
    // The pages build on the folders below them: the mode pages, the deck and
    // Team Setup on the modes' configurations, the rounds' bodies and the
    // mode page kit; the deck page on its panels, each panel on shared/.
    const edges = folderEdges(SRC, "folder");
    expect(edges.filter((e) => e.from.startsWith("pages/operations/") && e.to.startsWith("pages/")).length).toBeGreaterThan(0);
    expect(cycleEdges(edges)).toEqual([]);
  });

  it("close no cycle between two pages, through a page's subfolders too", () => {
    // A page may build on another page's pieces, never the other way as well:
    // an import into a subfolder of a page counts as one into the page.
    expect(cycleEdges(folderEdges(SRC, "page"))).toEqual([]);
  });

  it("close no cycle among the Extras page's folders", () => {
    // The page lists its tools; each tool builds on the kit, never on the page.
    const extras = folderEdges(SRC, "folder").filter((e) => e.from.startsWith("pages/additional_features") && e.to.startsWith("pages/additional_features"));
    expect(extras.length).toBeGreaterThan(0);
    expect(cycleEdges(extras)).toEqual([]);
  });

  it("keep Vue, Pinia and the store out of the records", () => {
    // The records may read the bridge's types, nothing else outside domain/.
    const dir = join(SRC, "domain");
    const files = readdirSync(dir, { recursive: true, withFileTypes: true }).filter((f) => f.isFile()).map((f) => join(f.parentPath, f.name));
    expect(files.length).toBeGreaterThan(7);
    const outside = (file: string, target: string) => {
      const at = relative(SRC, resolve(dirname(file), target));
      return !at.startsWith("domain/") && !at.startsWith("bridge/");
    };
    const offending = files.filter((file) => {
      const text = readFileSync(file, "utf8");
      const imports = [...text.matchAll(/from\s*["'](\.[^"']*)["']/g)].map((m) => m[1]);
      return /from\s*["'](vue|pinia)["']/.test(text) || imports.some((target) => outside(file, target));
    });
    expect(offending.map((f) => relative(SRC, f))).toEqual([]);
  });
});
