// What the sticker panel shows, computed from the preset, the runtime's
// sticker part and the vendor's gift records: the gift rows and their
// binding, the timeline's round groups, the slots of the stage, and the
// anchor, team and user rankings.
import type { StickerAnchorRank, StickerGiftDetail, StickerModeSnapshot, StickerSlotSnapshot, StickerUserContribution } from "../../../bridge/runtime_snapshot";
import { giftRecordOf, type GiftRecordTexts } from "../shared/rankings";
import { createdAtOf, type TimelineRecord, type TimelineSummary } from "./sticker_timeline";

type Obj = Record<string, unknown>;
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const str = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const opt = (v: unknown) => (v === undefined || v === null || v === "" ? null : String(v));

export interface StickerAnchor {
  id: string;
  name: string;
  avatar: string | null;
  exclusiveGiftId: string | null;
  exclusiveGiftIconUrl: string | null;
}

export type BindType = "auto" | "manual" | "single" | "none";
export type GiftSource = "gameplay" | "anchor_exclusive" | "unassigned";

/// One gift as a row of the timeline and of the export.
export interface StickerDetail {
  messageId: string;
  recordId: string | null;
  msgId: string | null;
  logId: string | null;
  groupId: string | null;
  isCombo: boolean;
  userId: string;
  senderTiktokId: string | null;
  userName: string;
  level: number | null;
  giftId: string;
  giftName: string;
  giftIcon: string | null;
  quantity: number;
  unitPrice: number;
  votes: number;
  pending: boolean;
  bindType: BindType;
  sourceType: GiftSource;
  anchorId: string | null;
  anchorName: string | null;
  gameplayGiftId: string | null;
  roundId: string | null;
  createdAt: number;
}

export const isBound = (d: Pick<StickerDetail, "sourceType" | "bindType">) => d.sourceType === "anchor_exclusive" || d.bindType !== "none";

function bindTypeOf(v: unknown): BindType {
  const lower = str(v).toLowerCase();
  return lower === "auto" || lower === "manual" || lower === "single" ? lower : "none";
}

/// A vendor gift record as a sticker row: the common record fields, its
/// binding, and for an exclusive gift without an anchor the preset anchor
/// whose exclusive gift it is.
export function detailOfRecord(raw: Obj, anchors: StickerAnchor[], texts: GiftRecordTexts): StickerDetail {
  const common = giftRecordOf(raw, texts);
  const sourceType: GiftSource = raw.giftCategory === "GAMEPLAY_GIFT" ? "gameplay" : raw.giftCategory === "TARGET_GIFT" ? "anchor_exclusive" : "unassigned";
  let anchorId = opt(raw.assignedAnchorId) ?? opt(raw.anchorId);
  let anchorName = opt(raw.assignedAnchorName) ?? opt(raw.anchorName);
  if (!anchorId && sourceType === "anchor_exclusive") {
    const owner = anchors.find((a) => a.exclusiveGiftId && a.exclusiveGiftId === common.giftId);
    anchorId = owner?.id ?? null;
    anchorName = owner?.name ?? anchorName;
  }
  if (anchorId && !anchorName) anchorName = anchors.find((a) => a.id === anchorId)?.name ?? null;
  return {
    messageId: str(common.messageId),
    recordId: opt(raw.id),
    msgId: opt(raw.msgId),
    logId: opt(raw.logId),
    groupId: opt(common.groupId),
    isCombo: common.isCombo,
    userId: common.userId,
    senderTiktokId: opt(common.senderTiktokId),
    userName: common.userName,
    level: common.level,
    giftId: common.giftId,
    giftName: common.giftName,
    giftIcon: common.giftIcon,
    quantity: common.displayQuantity,
    unitPrice: common.unitPrice,
    votes: common.totalPrice,
    pending: raw.pending === true,
    bindType: bindTypeOf(raw.bindType),
    sourceType,
    anchorId,
    anchorName,
    gameplayGiftId: sourceType === "gameplay" ? opt(raw.gameplayGiftId) ?? common.giftId : null,
    roundId: opt(raw.roundId),
    createdAt: createdAtOf(raw),
  };
}

/// A live detail of the runtime as a row.
export function detailOfLive(d: StickerGiftDetail, anchors: StickerAnchor[]): StickerDetail {
  const sourceType: GiftSource = d.sourceType === "gameplay" || d.sourceType === "anchor_exclusive" ? d.sourceType : "unassigned";
  return {
    messageId: d.messageId,
    recordId: null,
    msgId: opt(d.msgId),
    logId: opt(d.logId),
    groupId: opt(d.groupId),
    isCombo: d.isCombo,
    userId: d.userId,
    senderTiktokId: opt(d.senderTiktokId),
    userName: d.userName,
    level: d.level && d.level > 0 ? d.level : null,
    giftId: d.giftId,
    giftName: d.giftName,
    giftIcon: opt(d.giftIcon),
    quantity: Math.max(1, d.displayQuantity),
    unitPrice: d.unitPrice,
    votes: d.totalPrice,
    pending: d.pending === true,
    bindType: bindTypeOf(d.bindType),
    sourceType,
    anchorId: opt(d.anchorId),
    anchorName: opt(d.anchorName) ?? anchors.find((a) => a.id === d.anchorId)?.name ?? null,
    gameplayGiftId: opt(d.gameplayGiftId),
    roundId: null,
    createdAt: d.messageTimestamp,
  };
}

/// Whether a stored record is the same gift as a live detail.
export function sameGift(record: StickerDetail, live: StickerDetail): boolean {
  const ids = [live.messageId, live.msgId, live.logId].filter(Boolean);
  if ([record.recordId, record.messageId, record.msgId, record.logId].some((v) => v && ids.includes(v))) return true;
  return live.isCombo && Boolean(live.groupId) && record.groupId === live.groupId && record.userId === live.userId && record.giftId === live.giftId;
}

export interface RowFilter {
  gift: "all" | "bound" | "unbound" | "gameplay";
  anchorId: string | null;
  giftId: string | null;
  search: string;
}

export function passes(d: StickerDetail, f: RowFilter): boolean {
  if (f.gift === "bound" && !isBound(d)) return false;
  if (f.gift === "unbound" && isBound(d)) return false;
  if (f.gift === "gameplay" && d.sourceType !== "gameplay") return false;
  if (f.anchorId && d.anchorId !== f.anchorId) return false;
  if (f.giftId && d.giftId !== f.giftId) return false;
  const k = f.search.trim().toLowerCase();
  return !k || [d.userName, d.giftName, d.anchorName ?? ""].some((s) => s.toLowerCase().includes(k));
}

export interface TimelineRow {
  key: string;
  detail: StickerDetail;
  outside: boolean;
  clickable: boolean;
}
export interface TimelineGroup {
  key: string;
  roundId: string | null;
  roundNumber: number | null;
  current: boolean;
  outside: boolean;
  running: boolean;
  startTime: number | null;
  endTime: number | null;
  giftCount: number;
  votes: number;
  rows: TimelineRow[];
}

export interface GroupInput {
  records: StickerDetail[];
  live: StickerDetail[];
  summary: TimelineSummary | null;
  hasMore: boolean;
  currentRoundId: string | null;
  currentRoundNumber: number | null;
  currentRunning: boolean;
  /// The session's rounds, for numbers and times the summary lacks.
  rounds: { id: string; roundNumber: number | null; startTime: number | null; endTime: number | null }[];
  filter: RowFilter;
}

/// The group of gifts outside any round.
export const OUTSIDE_GROUP = "outside";
const localCounts = (rows: TimelineRow[]) => ({ giftCount: rows.length, votes: Math.round(rows.reduce((s, r) => s + r.detail.votes, 0)) });

/// The timeline's groups, newest round first, the outside group last.
export function timelineGroups(input: GroupInput): TimelineGroup[] {
  const { summary, currentRoundId } = input;
  const info = (id: string) => {
    const s = summary?.rounds.find((r) => r.roundId === id);
    const r = input.rounds.find((x) => x.id === id);
    return {
      roundNumber: s?.roundNumber ?? r?.roundNumber ?? null,
      startTime: s?.startTime ?? r?.startTime ?? null,
      endTime: s?.endTime ?? r?.endTime ?? null,
      summary: s ?? null,
    };
  };
  const byRound = new Map<string, StickerDetail[]>();
  const outside: StickerDetail[] = [];
  for (const r of input.records) {
    if (!r.roundId) outside.push(r);
    else byRound.set(r.roundId, [...(byRound.get(r.roundId) ?? []), r]);
  }
  const groups: TimelineGroup[] = [];
  const make = (roundId: string, rows: TimelineRow[], current: boolean): TimelineGroup => {
    const i = info(roundId);
    const counts = i.summary ? { giftCount: i.summary.giftCount, votes: i.summary.votes } : localCounts(rows);
    return {
      key: `round:${roundId}`,
      roundId,
      roundNumber: current ? input.currentRoundNumber ?? i.roundNumber : i.roundNumber,
      current,
      outside: false,
      running: current && input.currentRunning,
      startTime: i.startTime,
      endTime: i.endTime,
      ...counts,
      rows,
    };
  };
  for (const [roundId, list] of byRound) {
    if (roundId === currentRoundId) continue;
    const rows = list.filter((d) => passes(d, input.filter)).map((d) => ({ key: `record:${d.recordId ?? d.messageId}`, detail: d, outside: false, clickable: false }));
    if (rows.length) groups.push(make(roundId, rows, false));
  }
  if (currentRoundId) {
    const stored = byRound.get(currentRoundId) ?? [];
    const liveRows = input.live.map((d) => ({ key: `live:${d.messageId}`, detail: d, outside: false, clickable: true }));
    const rest = stored.filter((r) => !input.live.some((l) => sameGift(r, l))).map((d) => ({ key: `record:${d.recordId ?? d.messageId}`, detail: d, outside: false, clickable: true }));
    const rows = [...liveRows, ...rest].filter((r) => passes(r.detail, input.filter)).sort((x, y) => y.detail.createdAt - x.detail.createdAt);
    const oldest = input.records[input.records.length - 1];
    const local = !summary || (input.filter.gift === "all" && (!input.hasMore || (oldest !== undefined && oldest.roundId !== currentRoundId)));
    if (rows.length) {
      const g = make(currentRoundId, rows, true);
      groups.push(local ? { ...g, ...localCounts(rows) } : g);
    }
  }
  groups.sort((a, b) => (b.roundNumber ?? -Infinity) - (a.roundNumber ?? -Infinity));
  const outsideRows = outside.filter((d) => passes(d, input.filter)).map((d) => ({ key: `record:${d.recordId ?? d.messageId}`, detail: d, outside: true, clickable: true }));
  if (outsideRows.length) {
    const counts = summary ? { giftCount: summary.outside.giftCount, votes: summary.outside.votes } : localCounts(outsideRows);
    groups.push({ key: OUTSIDE_GROUP, roundId: null, roundNumber: null, current: false, outside: true, running: false, startTime: null, endTime: null, ...counts, rows: outsideRows });
  }
  return groups;
}

/// Records of the timeline as rows, newest first.
export function detailsOf(records: TimelineRecord[], anchors: StickerAnchor[], texts: GiftRecordTexts): StickerDetail[] {
  return records.map((r) => detailOfRecord(r, anchors, texts));
}

/// An anchor's letter: its place in the preset as spreadsheet columns.
export function anchorLetter(index: number): string {
  if (index < 0) return "·";
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/// The round's active anchors: the runtime's list, else its roster, else
/// its anchors marked active, else every preset anchor.
export function activeAnchorIds(snapshot: { sticker?: { activeAnchorIds?: string[] }; roundRoster?: { participatingAnchorIds?: string[] } | null; anchors?: { id: string; isActive?: boolean }[] } | null, preset: { id: string }[]): string[] {
  const own = snapshot?.sticker?.activeAnchorIds;
  if (own?.length) return own;
  const roster = snapshot?.roundRoster?.participatingAnchorIds;
  if (roster?.length) return roster;
  const marked = (snapshot?.anchors ?? []).filter((a) => a.isActive).map((a) => a.id);
  return marked.length ? marked : preset.map((a) => a.id);
}

// The stage.

/// The panel's kind: "team" in the team layout, "normal" for the normal
/// type, else "scoring".
export const viewKind = (config: Obj) => (config.danceModel === "team" ? "team" : config.type === "normal" ? "normal" : "scoring");

export interface StageSlot {
  slotIndex: number;
  sourceType: string;
  label: string;
  icon: string | null;
  avatar: string | null;
  quantity: number;
  roundScore: number;
  score: number;
  metric: number | null;
  decayPercent: number | null;
  effect: string | null;
  autoSwitch: boolean;
}

export interface StageInput {
  config: Obj;
  live: StickerModeSnapshot | null;
  anchors: StickerAnchor[];
  liveIcons: Map<string, string>;
  now: number;
  texts: { exclusiveName: (name: string) => string };
}

const whole = (v: unknown) => Math.max(0, Math.round(num(v)));

/// The pages the stage offers: "A" always, the others outside the team
/// layout when they have slots.
export function stagePages(config: Obj, live: StickerModeSnapshot | null): { page: string; slots: Obj[] }[] {
  const pages = (live?.pages?.length ? live.pages : Array.isArray(config.pages) ? config.pages : []) as { page: string; slots: Obj[] }[];
  const team = config.danceModel === "team";
  const a = pages.find((p) => p.page === "A") ?? { page: "A", slots: [] };
  return [a, ...pages.filter((p) => p.page !== "A" && !team && Array.isArray(p.slots) && p.slots.length)];
}

export function stageColumns(config: Obj, slotCount: number): number {
  const n = Number(String(config.layoutPreset ?? "8x3").split("x")[0]) || 8;
  return Math.max(1, Math.min(n, slotCount || n));
}

/// A slot as the stage draws it: its values (zero once decayed), its decay
/// bar, its metric and its picture.
export function stageSlot(raw: Obj, input: StageInput): StageSlot {
  const live = raw as Partial<StickerSlotSnapshot> & Obj;
  const config = input.config;
  const gameplay = raw.sourceType === "gameplay";
  const anchor = input.anchors.find((a) => a.id === raw.anchorId);
  const gift = (Array.isArray(config.gameplayGifts) ? config.gameplayGifts : []).find((g: Obj) => g?.giftId === raw.gameplayGiftId) as Obj | undefined;
  let quantity = whole(live.quantity), roundScore = whole(live.roundScore), score = whole(live.score);
  let decayPercent: number | null = null;
  const duration = num(config.decayDuration || 30);
  if (!gameplay && config.decayEnabled === true && duration > 0) {
    const end = typeof live.decayEndsAt === "number" ? live.decayEndsAt : typeof live.lastTriggeredAt === "number" ? live.lastTriggeredAt + duration * 1000 : null;
    const progress = end === null ? Math.min(1, Math.max(0, num(live.decayProgress))) : Math.min(1, Math.max(0, (end - input.now) / (duration * 1000)));
    if (progress <= 0) quantity = roundScore = score = 0;
    else decayPercent = Math.round(progress * 10000) / 100;
  }
  const metric = viewKind(config) === "scoring" ? (config.scoreDisplay === "round_score" ? roundScore : quantity) : null;
  const giftId = str(live.giftId) || (gameplay ? str(raw.gameplayGiftId) : anchor?.exclusiveGiftId ?? "");
  const icon = opt(live.giftIcon) ?? input.liveIcons.get(giftId) ?? (gameplay ? opt(gift?.giftIcon) : null) ?? anchor?.exclusiveGiftIconUrl ?? null;
  const label =
    str(raw.label) ||
    (gameplay ? str(gift?.displayName) || str(gift?.giftName) || str(live.giftName) : input.texts.exclusiveName(anchor?.name ?? str(live.anchorName)));
  return {
    slotIndex: num(raw.slotIndex),
    sourceType: str(raw.sourceType),
    label,
    icon,
    avatar: opt(live.anchorAvatar) ?? anchor?.avatar ?? null,
    quantity,
    roundScore,
    score,
    metric,
    decayPercent,
    effect: gameplay ? opt(live.dynamicAssetKey) ?? opt(live.effectImageUrl) ?? opt(gift?.effectImageUrl) : null,
    autoSwitch: live.autoSwitchEnabled === true,
  };
}

/// Which picture an alternating slot shows: the gift for 5 s, then the
/// avatar for 3 s, counted from `since`.
export const showsAvatar = (now: number, since: number) => (now - since) % 8000 >= 5000;

// Rankings.

export interface AnchorBoardRow {
  id: string;
  name: string;
  avatar: string | null;
  score: number;
  giftScore: number;
  commentVotes: number;
  likeVotes: number;
  adjustment: number;
  rank: number;
  gap: number;
}

/// The session leaderboard (or every preset anchor at zero) with the
/// adjustments added, by score, then the earlier rank.
export function anchorBoard(entries: StickerAnchorRank[] | undefined, anchors: StickerAnchor[], adjustmentOf: (id: string) => number): AnchorBoardRow[] {
  const base = entries?.length
    ? entries.map((e) => ({ id: e.id, name: e.name, avatar: e.avatar ?? null, score: e.score, giftScore: e.giftScore, commentVotes: e.commentVotes, likeVotes: e.likeVotes, rank: e.rank }))
    : anchors.map((a, i) => ({ id: a.id, name: a.name, avatar: a.avatar, score: 0, giftScore: 0, commentVotes: 0, likeVotes: 0, rank: i + 1 }));
  const rows = base.map((r) => ({ ...r, adjustment: adjustmentOf(r.id), score: r.score + adjustmentOf(r.id) }));
  rows.sort((a, b) => b.score - a.score || a.rank - b.rank);
  return rows.map((r, i) => ({ ...r, rank: i + 1, gap: i === 0 ? 0 : rows[i - 1].score - r.score }));
}

/// Each team's sum over its block of page A.
export function teamBoard(config: Obj, pageA: Obj[]): { index: number; name: string; color: string; score: number; rank: number }[] {
  const style = (config.teamStyle ?? {}) as Obj;
  const size = Math.max(1, num(style.columnCount || 2) * num(style.rowCount || 3));
  const count = Math.min(4, Math.max(2, num(style.teamCount || 4)));
  const teams = (Array.isArray(style.teams) ? style.teams : []) as Obj[];
  const roundScore = config.scoreDisplay === "round_score";
  const rows = Array.from({ length: count }, (_, i) => ({ index: i, name: str(teams[i]?.name), color: str(teams[i]?.color), score: 0, rank: 0 }));
  for (const s of pageA) {
    const team = Math.floor(num(s.slotIndex) / size);
    if (!rows[team]) continue;
    rows[team].score += roundScore ? whole(num(s.roundScore) + num(s.commentVotes) + num(s.likeVotes)) : whole(s.quantity);
  }
  return [...rows].sort((a, b) => b.score - a.score || a.index - b.index).map((r, i) => ({ ...r, rank: i + 1 }));
}

export function userBoard(list: StickerUserContribution[] | undefined) {
  return [...(list ?? [])].sort((a, b) => b.score - a.score || a.rank - b.rank).map((u, i) => ({ ...u, rank: i + 1, anchors: [...u.anchors].sort((a, b) => b.score - a.score) }));
}

/// The top contributors of each anchor: at most 50 with a positive score.
export function contributorsByAnchor(list: StickerUserContribution[] | undefined): Map<string, { userId: string; userName: string; userAvatar: string | null; score: number }[]> {
  const out = new Map<string, { userId: string; userName: string; userAvatar: string | null; score: number }[]>();
  for (const u of list ?? [])
    for (const a of u.anchors) {
      if (a.score <= 0) continue;
      out.set(a.anchorId, [...(out.get(a.anchorId) ?? []), { userId: u.userId, userName: u.userName, userAvatar: u.userAvatar ?? null, score: a.score }]);
    }
  for (const [k, v] of out) out.set(k, v.sort((a, b) => b.score - a.score).slice(0, 50));
  return out;
}

/// Contributors from a round's gift records (a reviewed round).
export function contributorsOfDetails(details: StickerDetail[]) {
  const users = new Map<string, StickerUserContribution>();
  for (const d of details) {
    if (!d.anchorId || !isBound(d)) continue;
    const u = users.get(d.userId) ?? { rank: 0, userId: d.userId, userName: d.userName, score: 0, giftCount: 0, anchors: [] };
    u.score += d.votes;
    u.giftCount += 1;
    const a = u.anchors.find((x) => x.anchorId === d.anchorId);
    if (a) a.score += d.votes;
    else u.anchors.push({ anchorId: d.anchorId, anchorName: d.anchorName ?? "", score: d.votes });
    users.set(d.userId, u);
  }
  return contributorsByAnchor([...users.values()]);
}

/// The metrics of a reviewed round: bound records' votes per anchor, its
/// exclusive gifts and distinct supporters, plus the stored comment and
/// like votes of the round's participants.
export function reviewMetrics(details: StickerDetail[], participants: Obj[]) {
  const out = new Map<string, { giftScore: number; exclusiveGiftQuantity: number; supporterCount: number; commentVotes: number; likeVotes: number }>();
  const users = new Map<string, Set<string>>();
  const of = (id: string) => {
    if (!out.has(id)) out.set(id, { giftScore: 0, exclusiveGiftQuantity: 0, supporterCount: 0, commentVotes: 0, likeVotes: 0 });
    return out.get(id)!;
  };
  for (const d of details) {
    if (!d.anchorId || !isBound(d)) continue;
    const m = of(d.anchorId);
    m.giftScore += d.votes;
    if (d.sourceType === "anchor_exclusive") m.exclusiveGiftQuantity += d.quantity;
    users.set(d.anchorId, (users.get(d.anchorId) ?? new Set()).add(d.userId));
  }
  for (const [id, set] of users) of(id).supporterCount = set.size;
  for (const p of participants) {
    const m = of(str(p.anchorId));
    m.commentVotes += num(p.commentVotes);
    m.likeVotes += num(p.likeVotes);
  }
  return out;
}

/// The CSV's rows: a header, then each detail.
export function exportRows(header: string[], details: StickerDetail[]): unknown[][] {
  return [header, ...details.map((d) => [d.userName, isBound(d) ? d.anchorName ?? "" : "", d.giftName, d.quantity, d.votes])];
}
