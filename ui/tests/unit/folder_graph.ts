// The import graph between the folders of ui/src, and its cycles.
//
// A node is a file's own folder under src/, or by layer the first folder
// (a file at the root stands for itself). Each import that leaves a node is
// an edge; the strongly connected
// components of that graph (Tarjan's algorithm) are the cycles, and an edge
// inside a component is one that closes a cycle.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix, relative, resolve, sep } from "node:path";

export interface Edge {
  from: string;
  to: string;
  /** One file that makes the edge, relative to src/. */
  file: string;
  count: number;
}

const importPattern =
  /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bnew\s+URL\s*\(\s*)["'](\.{1,2}\/[^"']+)["']/g;

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|vue)$/.test(name)) out.push(path);
  }
  return out;
}

/** How a file is placed: its own folder, the first folder under src/, or
 * its own folder with a page's subfolders counted as the page's. */
export type Grain = "folder" | "layer" | "page";

/// A file's node: its folder under src/ (or the first one, by layer; or the
/// page's folder under pages/ for any of its subfolders, by page); a file
/// at the root of src/ stands for itself.
export function nodeOf(root: string, file: string, grain: Grain): string {
  const parts = relative(root, file).split(sep);
  if (parts.length === 1) return parts[0];
  if (grain === "layer") return parts[0];
  if (grain === "page" && parts[0] === "pages" && parts.length > 2) return parts.slice(0, 2).join(posix.sep);
  return parts.slice(0, -1).join(posix.sep);
}

const extensions = ["", ".ts", ".vue", "/index.ts"];

function targetOf(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier);
  for (const ext of extensions) {
    try {
      if (statSync(base + ext).isFile()) return base + ext;
    } catch {
      // not this one
    }
  }
  return null;
}

/** The edges between the nodes of the tree under `root`, each with one file making it. */
export function folderEdges(root: string, grain: Grain = "folder"): Edge[] {
  const edges = new Map<string, Edge>();
  for (const file of sourceFiles(root)) {
    const from = nodeOf(root, file, grain);
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(importPattern)) {
      const target = targetOf(file, match[1]);
      if (!target || relative(root, target).startsWith("..")) continue;
      const to = nodeOf(root, target, grain);
      if (to === from) continue;
      const key = `${from}\u0000${to}`;
      const edge = edges.get(key);
      if (edge) edge.count++;
      else edges.set(key, { from, to, file: relative(root, file).split(sep).join(posix.sep), count: 1 });
    }
  }
  return [...edges.values()];
}

/** The strongly connected components with more than one folder. */
export function cycles(edges: Edge[]): string[][] {
  const next = new Map<string, string[]>();
  for (const e of edges) {
    if (!next.has(e.from)) next.set(e.from, []);
    if (!next.has(e.to)) next.set(e.to, []);
    next.get(e.from)!.push(e.to);
  }
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter);
    counter++;
    stack.push(v);
    onStack.add(v);
    for (const w of next.get(v)!) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const component: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1) found.push(component.sort());
    }
  };
  for (const v of [...next.keys()].sort()) if (!index.has(v)) visit(v);
  return found;
}

/** The edges that run inside a cycle, as "from -> to (file)". */
export function cycleEdges(edges: Edge[]): string[] {
  const member = new Map<string, number>();
  cycles(edges).forEach((c, i) => c.forEach((f) => member.set(f, i)));
  return edges
    .filter((e) => member.has(e.from) && member.get(e.from) === member.get(e.to))
    .map((e) => `${e.from} -> ${e.to} (${e.file})`)
    .sort();
}
