// The message trees, one file per language and namespace, merged per language.
import { LANGUAGE_CODES } from "./languages";

type Tree = { [key: string]: string | Tree };

const files = import.meta.glob<Tree>("./locales/*/*.json", { eager: true, import: "default" });

function merge(into: Tree, from: Tree) {
  for (const [k, v] of Object.entries(from)) {
    if (typeof v === "object" && typeof into[k] === "object") merge(into[k] as Tree, v);
    else into[k] = v;
  }
}

/// Each catalogue file of the nine languages with its messages placed
/// where they sit in the language's tree: "common" holds the top-level
/// messages, the others one namespace each; a namespace may be split over
/// files named "<namespace>.<part>".
export function catalogueFiles(): { code: string; file: string; tree: Tree }[] {
  const out: { code: string; file: string; tree: Tree }[] = [];
  for (const [path, tree] of Object.entries(files)) {
    const [, code, file] = /\.\/locales\/([^/]+)\/([^/]+)\.json$/.exec(path) ?? [];
    if (!LANGUAGE_CODES.includes(code)) continue;
    const namespace = file.split(".")[0];
    out.push({ code, file, tree: namespace === "common" ? structuredClone(tree) : { [namespace]: structuredClone(tree) } });
  }
  return out;
}

export function catalogue(): Record<string, Tree> {
  const out: Record<string, Tree> = {};
  for (const code of LANGUAGE_CODES) out[code] = {};
  for (const { code, tree } of catalogueFiles()) merge(out[code], tree);
  return out;
}

/// Every key of a tree with its text, joined by ".".
export function flatten(tree: Tree, prefix = "", out: Record<string, string> = {}): Record<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === "string") out[prefix + k] = v;
    else flatten(v, prefix + k + ".", out);
  }
  return out;
}
