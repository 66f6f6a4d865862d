// The multi-team rank: its configuration (snake case, as the vendor keeps
// it), the invite-code rules, the boards' column layout and the widget size
// a copied link names.
import { clamp, isRecord, numberOf } from "../../../domain/sub_records";
import { withUniqueId } from "../../../domain/sub_records";

export const COLOUR_TAGS = [
  "#4a90e2", "#e47d8f", "#f6d365", "#6fcf97", "#ff9f7f", "#9b51e0", "#56ccf2", "#b39ddb",
  "#ffcc80", "#26a69a", "#f06292", "#ffd54f", "#8bc34a", "#9575cd", "#4dd0e1", "#90a4ae",
];
export const MAX_CONNECTIONS = 10;
export const MERGE_RANK_TITLE_LENGTH = 30;

export interface Connection {
  room_id: string;
  name: string;
  avatar: string;
  color_tag: number;
}
export interface MergeRankConfig {
  color_tag: number;
  count_manual_votes: boolean;
  personal: { title: string; rank_from: number; rank_to: number; icon_type: "room" | "anchor"; column_order: "horizontal" | "vertical"; column_limit: number };
  team: { title: string; rank_from: number; rank_to: number };
  invite_code: string;
  connections: Connection[];
}
export interface BoardItem {
  key: string;
  rank: number;
  name: string;
  avatar: string;
  amount: number;
  color_tag: number;
  my_team: boolean;
}
export interface Board {
  board: "personal" | "team";
  title: string;
  column_order: "horizontal" | "vertical";
  column_limit: number;
  items: BoardItem[];
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown, low: number, high: number, fallback: number) => {
  const n = numberOf(v);
  return n === null ? fallback : clamp(Math.round(n), low, high);
};

export function normaliseMergeRank(value: unknown): MergeRankConfig {
  const v = isRecord(value) ? value : {};
  const p = isRecord(v.personal) ? v.personal : {};
  const t = isRecord(v.team) ? v.team : {};
  const pFrom = num(p.rank_from, 1, 200, 1);
  const tFrom = num(t.rank_from, 1, 20, 1);
  return {
    color_tag: num(v.color_tag, 1, 16, 1),
    count_manual_votes: v.count_manual_votes === true,
    personal: {
      title: text(p.title),
      rank_from: pFrom,
      rank_to: Math.max(pFrom, num(p.rank_to, 1, 200, 20)),
      icon_type: p.icon_type === "room" ? "room" : "anchor",
      column_order: p.column_order === "horizontal" ? "horizontal" : "vertical",
      column_limit: num(p.column_limit, 1, 200, 20),
    },
    team: { title: text(t.title), rank_from: tFrom, rank_to: Math.max(tFrom, num(t.rank_to, 1, 20, 20)) },
    invite_code: text(v.invite_code),
    connections: (Array.isArray(v.connections) ? v.connections : [])
      .filter((c: unknown) => isRecord(c) && text(c.room_id) !== "")
      .slice(0, MAX_CONNECTIONS)
      .map((c: Record<string, unknown>) => ({ room_id: text(c.room_id), name: text(c.name), avatar: text(c.avatar), color_tag: num(c.color_tag, 1, 16, 1) })),
  };
}

export function mergeRankBody(c: MergeRankConfig, uniqueId: string) {
  return withUniqueId({
    colorTag: c.color_tag,
    countManualVotes: c.count_manual_votes,
    personal: {
      title: c.personal.title,
      rankFrom: c.personal.rank_from,
      rankTo: c.personal.rank_to,
      iconType: c.personal.icon_type,
      columnOrder: c.personal.column_order,
      columnLimit: c.personal.column_limit,
    },
    team: { title: c.team.title, rankFrom: c.team.rank_from, rankTo: c.team.rank_to },
    connections: c.connections.map((x) => ({ roomId: x.room_id, colorTag: x.color_tag })),
  }, uniqueId);
}

/// An edited range end: raising `from` past `to` moves `to` up, lowering `to`
/// below `from` moves `from` down.
export function editRankRange(from: number, to: number, end: "from" | "to", value: unknown, max: number): [number, number] | null {
  const n = numberOf(value);
  if (n === null) return null;
  const v = clamp(Math.round(n), 1, max);
  if (end === "from") return [v, Math.max(v, to)];
  return [Math.min(from, v), v];
}

/// Why a code is refused before any request, or null.
export function codeProblem(code: string, ownCode: string): "format" | "self" | null {
  const c = code.trim();
  if (!/^\d{6}$/.test(c)) return "format";
  if (c === ownCode) return "self";
  return null;
}

export interface MergeRankLayout {
  columns: number;
  rows: number;
  /// The items in each column, in drawing order.
  cells: BoardItem[][];
}

/// Columns of at most `limit` rows; beyond 4 columns exactly 4. Vertical
/// order fills a column first, horizontal a row first.
export function boardLayout(items: BoardItem[], limit: number, order: "vertical" | "horizontal"): MergeRankLayout {
  const n = items.length;
  let columns = Math.max(1, Math.ceil(n / Math.max(1, limit)));
  let rows = Math.min(n, Math.max(1, limit));
  if (columns > 4) {
    columns = 4;
    rows = Math.ceil(n / 4);
  }
  rows = Math.max(1, Math.ceil(n / columns));
  const cells: BoardItem[][] = Array.from({ length: columns }, () => []);
  items.forEach((item, i) => {
    const column = order === "vertical" ? Math.floor(i / rows) : i % columns;
    cells[column].push(item);
  });
  return { columns, rows, cells };
}

/// "W<width>*H<height>+" for a board drawn in `columns` × `rows`.
export function boardResolution(kind: "personal" | "team", columns: number, rows: number): string {
  const c = Math.max(1, columns);
  const r = Math.max(1, rows);
  const single = c === 1;
  const colWidth = kind === "team" ? (single ? 288 : 282) : single ? 192 : 188;
  let width = c * colWidth + 2 * (c - 1) + 8;
  if (single) width = Math.max(width, kind === "team" ? 296 : 200);
  const height = (single ? 35 : 0) + 4 + 35 * r + 2 * (r - 1) + 12;
  const up = (x: number) => Math.ceil((x * 1.5) / 10) * 10;
  return `W${up(width)}*H${up(height)}+`;
}

/// "1,234,567".
export const thousands = (n: number) => String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");

/// The first two characters, for an avatar without a picture.
export const initials = (name: string) => [...name.trim()].slice(0, 2).join("");

export interface MemberStatus {
  self: boolean;
  room_id: string;
  running: boolean;
}
export interface MergePreview {
  personal: Board;
  team: Board;
  members: MemberStatus[];
}

function readBoard(value: unknown, kind: "personal" | "team"): Board {
  const v = isRecord(value) ? value : {};
  const items = (Array.isArray(v.items) ? v.items : []).filter(isRecord).map((x: Record<string, unknown>, i: number) => ({
    key: text(x.key) || String(i),
    rank: num(x.rank, 0, 100000, 0),
    name: text(x.name),
    avatar: text(x.avatar),
    amount: numberOf(x.amount) ?? 0,
    color_tag: num(x.color_tag, 1, 16, 1),
    my_team: x.my_team === true,
  }));
  return {
    board: kind,
    title: text(v.title),
    column_order: v.column_order === "horizontal" ? "horizontal" : "vertical",
    column_limit: num(v.column_limit, 1, 200, 20),
    items,
  };
}

/// The vendor's preview answer, every part read defensively.
export function readMergePreview(value: unknown): MergePreview {
  const v = isRecord(value) ? value : {};
  return {
    personal: readBoard(v.personal, "personal"),
    team: readBoard(v.team, "team"),
    members: (Array.isArray(v.members) ? v.members : []).filter(isRecord).map((m: Record<string, unknown>) => ({
      self: m.self === true,
      room_id: text(m.room_id),
      running: m.running === true,
    })),
  };
}

/// True when the preview's other rooms are not the configured connections
/// (a room joined or left elsewhere): the configuration is then stale.
export function membersDiffer(preview: MergePreview, config: MergeRankConfig): boolean {
  const seen = preview.members.filter((m) => !m.self).map((m) => m.room_id).sort();
  const mine = config.connections.map((c) => c.room_id).sort();
  return seen.length !== mine.length || seen.some((id, i) => id !== mine[i]);
}
