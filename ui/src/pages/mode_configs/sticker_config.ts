// The sticker mode's configuration: the new preset, the normalisation on
// load and before every save, the board's cells and slots, the gameplay
// gifts, the editing rules, the target gifts and the record saved while a
// round runs.
import { resolveHostedImage } from "../../components/config/hosted_image";
import {
  MAX_TITLE_LENGTH,
  boolOr,
  clamp,
  cutText,
  defaultElimination,
  defaultInteractiveVote,
  defaultUserRank,
  isRecord,
  normaliseInteractiveVote,
  normaliseLeaderboardWidget,
  normaliseUserRank,
  numberOf,
  positiveOr,
  roundedIn,
  type LeaderboardWidgetConfig,
} from "../../domain/sub_records";
import type { ConfigTexts } from "./free_config";
import { COLOURS, EFFECT_RANGES, LAYOUTS, type Colour, type GameplayGift, type Layout, type SourceType, type StickerConfig, type StickerLeaderboard, type StickerPage, type StickerSlot, type TeamStyle } from "../../domain/mode_configs";
export { COLOURS, EFFECT_RANGES, LAYOUTS, type Colour, type GameplayGift, type Layout, type SourceType, type StickerConfig, type StickerLeaderboard, type StickerPage, type StickerSlot, type StickerTeam, type TeamStyle } from "../../domain/mode_configs";

const LAYOUT_CELLS: Record<Layout, number> = { "8x3": 24, "7x3": 21, "6x3": 18, "5x3": 15, "4x3": 12, vertical: 18 };

const TEAM_COLOURS: Colour[] = ["pink", "blue", "gold", "purple"];
const isColour = (v: unknown): v is Colour => typeof v === "string" && Object.hasOwn(COLOURS, v);

export const MAX_GAMEPLAY_GIFTS = 9;
export const DISPLAY_NAME_LENGTH = 20;
export const MAX_EFFECT_ID = 14;
export const PICTURE_EFFECTS = 7;
export const MAX_GAMEPLAY_SECONDS = 999;

/// The cells of the board: by layout in the timing model, teams × columns ×
/// rows in the team model.
export function boardCells(c: Pick<StickerConfig, "danceModel" | "layoutPreset" | "teamStyle">): number {
  if (c.danceModel === "team") return c.teamStyle.teamCount * c.teamStyle.columnCount * c.teamStyle.rowCount;
  return LAYOUT_CELLS[c.layoutPreset];
}

/// The board's columns on the page: the layout's first number (6 for "vertical").
export function boardColumns(layout: Layout): number {
  return layout === "vertical" ? 6 : Number(layout.split("x")[0]);
}

/// A gameplay gift's display name: the first line, then every further line
/// joined into a second one; each trimmed; both together at most 20 code
/// points (the first line takes its share first).
export function displayNameOf(value: unknown): string {
  if (typeof value !== "string") return "";
  const lines = value.replace(/\r\n?/g, "\n").split("\n");
  const first = [...lines[0].trim()].slice(0, DISPLAY_NAME_LENGTH);
  const rest = [...lines.slice(1).map((l) => l.trim()).join("")].slice(0, DISPLAY_NAME_LENGTH - first.length);
  const text = rest.length ? `${first.join("")}\n${rest.join("")}` : first.join("");
  return text.trim();
}

/// The characters a display name uses (line breaks not counted).
export const displayNameLength = (value: string) => [...value.replace(/[\r\n]/g, "")].length;

/// The name field as typed: only its first line break is kept.
export function typedDisplayName(value: string): string {
  const text = value.replace(/\r\n?/g, "\n");
  const at = text.indexOf("\n");
  return at < 0 ? text : text.slice(0, at + 1) + text.slice(at + 1).replace(/\n/g, "");
}

const EFFECT_PICTURE = /widget_stickerdance_game_effect_(\d+)\.png$/;
export const effectPicture = (id: number) =>
  id >= 1 && id <= PICTURE_EFFECTS ? resolveHostedImage(`sticker_dance/widget_stickerdance_game_effect_${id}.png`) : "";

function effectOf(g: Record<string, unknown>): number {
  if (typeof g.effectId === "number") return Number.isInteger(g.effectId) && g.effectId >= 0 && g.effectId <= MAX_EFFECT_ID ? g.effectId : 0;
  const m = typeof g.effectImageUrl === "string" ? EFFECT_PICTURE.exec(g.effectImageUrl.trim()) : null;
  const n = m ? Number(m[1]) : 0;
  return n >= 1 && n <= PICTURE_EFFECTS ? n : 0;
}

export function normaliseGameplayGifts(value: unknown): GameplayGift[] {
  const list: GameplayGift[] = [];
  const wanted: number[] = [];
  for (const g of Array.isArray(value) ? value : []) {
    if (!isRecord(g) || typeof g.giftId !== "string" || !g.giftId.trim() || list.length >= MAX_GAMEPLAY_GIFTS) continue;
    const effectId = effectOf(g);
    list.push({
      giftId: g.giftId.trim(),
      giftName: typeof g.giftName === "string" ? g.giftName.trim() : "",
      giftIcon: typeof g.giftIcon === "string" ? g.giftIcon.trim() : "",
      effectImageUrl: effectPicture(effectId),
      effectId,
      durationSeconds: roundedIn(g.durationSeconds, 0, MAX_GAMEPLAY_SECONDS, 0),
      displayName: displayNameOf(g.displayName),
      gridIndex: -1,
    });
    wanted.push(typeof g.gridIndex === "number" && Number.isInteger(g.gridIndex) ? g.gridIndex : -1);
  }
  const used = new Set<number>();
  list.forEach((g, i) => {
    if (wanted[i] >= 0 && wanted[i] < MAX_GAMEPLAY_GIFTS && !used.has(wanted[i])) {
      g.gridIndex = wanted[i];
      used.add(wanted[i]);
    }
  });
  for (const g of list) {
    if (g.gridIndex >= 0) continue;
    g.gridIndex = lowestFreeCell(used);
    used.add(g.gridIndex);
  }
  return list;
}

function lowestFreeCell(used: Set<number>): number {
  let i = 0;
  while (used.has(i)) i++;
  return i;
}

function normaliseSlots(value: unknown, cells: number): StickerSlot[] {
  const out: StickerSlot[] = [];
  const taken = new Set<number>();
  for (const s of Array.isArray(value) ? value : []) {
    if (!isRecord(s) || (s.sourceType !== "gameplay" && s.sourceType !== "anchor_exclusive")) continue;
    const n = numberOf(s.slotIndex);
    const slotIndex = n === null ? 0 : clamp(Math.round(n), 0, Math.max(0, cells - 1));
    const id = (v: unknown) => (typeof v === "string" ? v.trim() : "");
    const slot: StickerSlot = { slotIndex, sourceType: s.sourceType, label: cutText(s.label, MAX_TITLE_LENGTH) };
    if (s.sourceType === "anchor_exclusive") {
      if (!id(s.anchorId)) continue;
      slot.anchorId = id(s.anchorId);
    } else {
      if (!id(s.gameplayGiftId)) continue;
      slot.gameplayGiftId = id(s.gameplayGiftId);
    }
    if (taken.has(slotIndex)) continue;
    taken.add(slotIndex);
    out.push(slot);
  }
  return out.sort((a, b) => a.slotIndex - b.slotIndex);
}

function normalisePages(value: unknown, team: boolean, cells: number): StickerPage[] {
  const stored = Array.isArray(value) ? value.filter(isRecord) : [];
  const slotsOf = (name: string) => normaliseSlots(stored.find((p) => p.page === name)?.slots, cells);
  const pages: StickerPage[] = [{ page: "A", slots: slotsOf("A") }];
  const b = slotsOf("B");
  if (!team && b.length) pages.push({ page: "B", slots: b });
  return pages;
}

function normaliseTeamStyle(value: unknown): TeamStyle {
  const v = isRecord(value) ? value : {};
  const stored = Array.isArray(v.teams) ? v.teams : [];
  return {
    teamCount: roundedIn(v.teamCount, 2, 4, 4),
    columnCount: roundedIn(v.columnCount, 1, 4, 2),
    rowCount: roundedIn(v.rowCount, 1, 4, 3),
    teamIconBk: v.teamIconBk === 1 || v.teamIconBk === 2 ? v.teamIconBk : 0,
    hidePkBar: boolOr(v.hidePkBar, false),
    teams: TEAM_COLOURS.map((fallback, i) => {
      const t = isRecord(stored[i]) ? stored[i] : {};
      return { name: cutText(t.name, MAX_TITLE_LENGTH), color: isColour(t.color) ? t.color : fallback };
    }),
  };
}

function normaliseEffect(value: unknown): StickerConfig["backgroundEffect"] {
  const v = isRecord(value) ? value : {};
  const stored = (EFFECT_RANGES as readonly unknown[]).includes(v.range) ? (v.range as StickerConfig["backgroundEffect"]["range"]) : "top1";
  return {
    enabled: typeof v.enabled === "boolean" ? v.enabled : stored !== "none",
    basis: v.basis === "recent" ? "recent" : "score",
    range: stored === "none" ? "top1" : stored,
    color: isColour(v.color) ? v.color : "gold",
  };
}

function defaultLeaderboard(texts: ConfigTexts): LeaderboardWidgetConfig {
  return {
    title: "Ranking List",
    enabled: true,
    layoutDirection: "vertical",
    itemsPerColumn: 20,
    showAnchorName: true,
    showTotalScore: true,
    showRoundCount: true,
    avatarSize: "large",
    showAnchorAvatar: true,
    displayRange: [1, 48],
    elimination: defaultElimination(texts.eliminationText),
  };
}

/// The leaderboard keeps its avatar flag as `showAvatar`. Its range is held
/// to the ranks the ranking widgets can show (1..100), on load as when edited.
function normaliseLeaderboard(value: unknown, texts: ConfigTexts): StickerLeaderboard {
  const v = isRecord(value) ? value : {};
  const { showAnchorAvatar: _dropped, ...rest } = normaliseLeaderboardWidget(
    { ...v, showAnchorAvatar: v.showAvatar },
    defaultLeaderboard(texts),
    texts.eliminationText,
  );
  return { ...rest, showAvatar: rest.avatarSize !== "none", showExclusiveGift: boolOr(v.showExclusiveGift, true) } as StickerLeaderboard;
}

export function normaliseStickerConfig(stored: unknown, texts: ConfigTexts): StickerConfig {
  const s: Record<string, unknown> = isRecord(stored) ? stored : {};
  const team = s.danceModel === "team";
  const layoutPreset: Layout = (LAYOUTS as readonly unknown[]).includes(s.layoutPreset) ? (s.layoutPreset as Layout) : "8x3";
  const teamStyle = normaliseTeamStyle(s.teamStyle);
  const cells = boardCells({ danceModel: team ? "team" : "timing", layoutPreset, teamStyle });
  const vote = normaliseInteractiveVote(s.interactiveVote ?? defaultInteractiveVote());
  return {
    ...s,
    type: s.type === "normal" ? "normal" : "scoring",
    layoutPreset,
    danceModel: team ? "team" : "timing",
    teamStyle,
    countdownEnabled: boolOr(s.countdownEnabled, true),
    countdownDuration: positiveOr(s.countdownDuration, 300),
    decayEnabled: boolOr(s.decayEnabled, false),
    decayDuration: positiveOr(s.decayDuration, 30),
    dynamicIconEnabled: boolOr(s.dynamicIconEnabled, true),
    backgroundEffect: normaliseEffect(s.backgroundEffect),
    interactiveVote: {
      ...vote,
      showIntervalSeconds: positiveOr(vote.showIntervalSeconds, 5),
      showDurationSeconds: positiveOr(vote.showDurationSeconds, 5),
    },
    countdownDarkBackground: boolOr(s.countdownDarkBackground, false),
    countdownAlign: s.countdownAlign === "left" || s.countdownAlign === "right" ? s.countdownAlign : "center",
    gameplayQuantityVisible: boolOr(s.gameplayQuantityVisible, false),
    gamesWidgetEnabled: boolOr(s.gamesWidgetEnabled, true),
    scoreVisible: boolOr(s.scoreVisible, true),
    exclusiveGiftAutoBindEnabled: boolOr(s.exclusiveGiftAutoBindEnabled, true),
    autoFlipEnabled: team ? false : boolOr(s.autoFlipEnabled, false),
    flipInterval: positiveOr(s.flipInterval, 5),
    scoreDisplay: s.scoreDisplay === "round_score" ? "round_score" : "quantity",
    scoreBarEnabled: boolOr(s.scoreBarEnabled, false),
    scoreBarTargetScore: positiveOr(s.scoreBarTargetScore, 1000),
    autoPauseOnTimeout: boolOr(s.autoPauseOnTimeout, false),
    gameplayGifts: normaliseGameplayGifts(s.gameplayGifts),
    pages: normalisePages(s.pages, team, cells),
    leaderboardWidget: normaliseLeaderboard(s.leaderboardWidget, texts),
    userRankWidget: normaliseUserRank(s.userRankWidget ?? defaultUserRank(texts.userRankTitle), texts.userRankTitle),
  };
}

export function newStickerConfig(texts: ConfigTexts): StickerConfig {
  return normaliseStickerConfig({}, texts);
}

// Editing rules.

/// Decay and the countdown exclude each other; decay also shows quantities.
export function withDecay(c: StickerConfig, on: boolean): StickerConfig {
  return on ? { ...c, decayEnabled: true, countdownEnabled: false, scoreDisplay: "quantity" } : { ...c, decayEnabled: false };
}
export function withCountdown(c: StickerConfig, on: boolean): StickerConfig {
  return on ? { ...c, countdownEnabled: true, decayEnabled: false } : { ...c, countdownEnabled: false };
}

/// The header's play mode: "team" is the team model with scoring, no flip
/// and page A only; the others the timing model with that type. Slots past
/// the new board are dropped.
export function withPlayMode(c: StickerConfig, mode: string): StickerConfig {
  const next: StickerConfig =
    mode === "team"
      ? { ...c, danceModel: "team", type: "scoring", autoFlipEnabled: false, pages: c.pages.filter((p) => p.page === "A") }
      : { ...c, danceModel: "timing", type: mode === "normal" ? "normal" : "scoring" };
  return withinBoard(next);
}
export const playModeOf = (c: StickerConfig) => (c.danceModel === "team" ? "team" : c.type);

export function withinBoard(c: StickerConfig): StickerConfig {
  const cells = boardCells(c);
  return { ...c, pages: c.pages.map((p) => ({ ...p, slots: p.slots.filter((s) => s.slotIndex < cells) })) };
}

export function withLayout(c: StickerConfig, layout: Layout): StickerConfig {
  return withinBoard({ ...c, layoutPreset: layout });
}

/// A new team shape: each slot keeps its team and its position in the team
/// (when the position still fits), then the board's size applies.
export function withTeamShape(c: StickerConfig, patch: Partial<Pick<TeamStyle, "teamCount" | "columnCount" | "rowCount">>): StickerConfig {
  const old = c.teamStyle.columnCount * c.teamStyle.rowCount;
  const teamStyle = { ...c.teamStyle, ...patch };
  const size = teamStyle.columnCount * teamStyle.rowCount;
  const pages = c.pages.map((p) => ({
    ...p,
    slots: size === old
      ? p.slots
      : p.slots.flatMap((s) => {
          const team = Math.floor(s.slotIndex / old);
          const position = s.slotIndex % old;
          return position < size ? [{ ...s, slotIndex: team * size + position }] : [];
        }),
  }));
  return withinBoard({ ...c, teamStyle, pages });
}

const bindingOf = (s: StickerSlot) => (s.sourceType === "gameplay" ? `gameplay:${s.gameplayGiftId}` : `anchor:${s.anchorId}`);

/// Moves a page's slot onto another cell: swapped with the slot there, if
/// any. In the team model while locked a move between teams is refused (null).
export function withSlotMoved(c: StickerConfig, page: string, from: number, to: number, locked: boolean): StickerConfig | null {
  if (from === to) return c;
  if (locked && c.danceModel === "team") {
    const size = c.teamStyle.columnCount * c.teamStyle.rowCount;
    if (Math.floor(from / size) !== Math.floor(to / size)) return null;
  }
  const pages = c.pages.map((p) => {
    if (p.page !== page) return p;
    const slots = p.slots.map((s) => (s.slotIndex === from ? { ...s, slotIndex: to } : s.slotIndex === to ? { ...s, slotIndex: from } : s));
    return { ...p, slots: slots.sort((a, b) => a.slotIndex - b.slotIndex) };
  });
  return { ...c, pages };
}

/// The slot picker's confirm: the chosen binding at the cell of the page
/// (created when missing), replacing any slot there.
export function withSlot(
  c: StickerConfig,
  page: "A" | "B",
  slot: { slotIndex: number; sourceType: SourceType; id: string; label?: string },
): StickerConfig {
  const pages = c.pages.some((p) => p.page === page) ? c.pages : [...c.pages, { page, slots: [] }];
  return {
    ...c,
    pages: pages
      .map((p) => {
        if (p.page !== page) return p;
        const old = p.slots.find((s) => s.slotIndex === slot.slotIndex);
        const gift = slot.sourceType === "gameplay" ? c.gameplayGifts.find((g) => g.giftId === slot.id) : undefined;
        const next: StickerSlot = {
          slotIndex: slot.slotIndex,
          sourceType: slot.sourceType,
          ...(slot.sourceType === "gameplay" ? { gameplayGiftId: slot.id } : { anchorId: slot.id }),
          label: cutText(old?.label || slot.label || gift?.displayName || "", MAX_TITLE_LENGTH),
        };
        return { ...p, slots: [...p.slots.filter((s) => s.slotIndex !== slot.slotIndex), next].sort((a, b) => a.slotIndex - b.slotIndex) };
      })
      .sort((a, b) => a.page.localeCompare(b.page)),
  };
}

export function withoutSlot(c: StickerConfig, page: string, slotIndex: number): StickerConfig {
  return { ...c, pages: c.pages.map((p) => (p.page === page ? { ...p, slots: p.slots.filter((s) => s.slotIndex !== slotIndex) } : p)) };
}

/// The bindings in use on any page, apart from the cell being edited.
export function boundElsewhere(c: StickerConfig, page: string, slotIndex: number) {
  const anchors = new Set<string>();
  const gifts = new Set<string>();
  for (const p of c.pages)
    for (const s of p.slots) {
      if (p.page === page && s.slotIndex === slotIndex) continue;
      if (s.anchorId) anchors.add(s.anchorId);
      if (s.gameplayGiftId) gifts.add(s.gameplayGiftId);
    }
  return { anchors: [...anchors], gifts: [...gifts] };
}

/// Why a gameplay gift cannot be saved (a message key), or null.
export function gameplayGiftProblem(c: StickerConfig, gift: Pick<GameplayGift, "giftId">, previousId: string | null): string | null {
  if (c.gameplayGifts.some((g) => g.giftId === gift.giftId && g.giftId !== previousId)) return "components.stickerGameplayGiftDialog.duplicateGameplayGift";
  if (previousId === null && c.gameplayGifts.length >= MAX_GAMEPLAY_GIFTS) return "components.stickerGameplayGiftDialog.limitReached";
  return null;
}

/// Saves a gameplay gift: an edited one in place (its cell kept, its slots
/// rebound when its id changed), a new one at the wanted cell when free,
/// else at the lowest free cell.
export function withGameplayGift(c: StickerConfig, gift: Omit<GameplayGift, "gridIndex">, previousId: string | null, wantedCell: number | null): StickerConfig {
  if (previousId !== null) {
    const old = c.gameplayGifts.find((g) => g.giftId === previousId);
    if (old) {
      const gameplayGifts = c.gameplayGifts.map((g) => (g.giftId === previousId ? { ...gift, gridIndex: old.gridIndex } : g));
      const pages = previousId === gift.giftId
        ? c.pages
        : c.pages.map((p) => ({ ...p, slots: p.slots.map((s) => (s.gameplayGiftId === previousId ? { ...s, gameplayGiftId: gift.giftId } : s)) }));
      return { ...c, gameplayGifts, pages };
    }
  }
  const used = new Set(c.gameplayGifts.map((g) => g.gridIndex));
  const cell = wantedCell !== null && wantedCell >= 0 && wantedCell < MAX_GAMEPLAY_GIFTS && !used.has(wantedCell) ? wantedCell : lowestFreeCell(used);
  return { ...c, gameplayGifts: [...c.gameplayGifts, { ...gift, gridIndex: cell }] };
}

export function withoutGameplayGift(c: StickerConfig, giftId: string): StickerConfig {
  return {
    ...c,
    gameplayGifts: c.gameplayGifts.filter((g) => g.giftId !== giftId),
    pages: c.pages.map((p) => ({ ...p, slots: p.slots.filter((s) => s.gameplayGiftId !== giftId) })),
  };
}

/// Moves the games widget's gift at one cell to another, swapping with the
/// gift there.
export function withGridMove(c: StickerConfig, from: number, to: number): StickerConfig {
  return {
    ...c,
    gameplayGifts: c.gameplayGifts.map((g) => (g.gridIndex === from ? { ...g, gridIndex: to } : g.gridIndex === to ? { ...g, gridIndex: from } : g)),
  };
}

export interface TargetAnchor {
  id: string;
  name: string;
  exclusiveGiftId?: string | null;
  exclusiveGiftIconUrl?: string | null;
}

/// The preset's target gifts: each slot's gift once, in page and slot order.
export function stickerTargetGifts(c: StickerConfig, anchors: TargetAnchor[]) {
  const out: { giftId: string; giftName: string; giftIcon: string }[] = [];
  const seenAnchors = new Set<string>();
  const seenGifts = new Set<string>();
  for (const p of c.pages)
    for (const s of p.slots) {
      if (s.sourceType === "anchor_exclusive" && s.anchorId && !seenAnchors.has(s.anchorId)) {
        seenAnchors.add(s.anchorId);
        const a = anchors.find((x) => x.id === s.anchorId);
        if (a?.exclusiveGiftId) out.push({ giftId: a.exclusiveGiftId, giftName: a.name, giftIcon: a.exclusiveGiftIconUrl ?? "" });
      } else if (s.sourceType === "gameplay" && s.gameplayGiftId && !seenGifts.has(s.gameplayGiftId)) {
        seenGifts.add(s.gameplayGiftId);
        const g = c.gameplayGifts.find((x) => x.giftId === s.gameplayGiftId);
        if (g) out.push({ giftId: g.giftId, giftName: g.displayName || g.giftName, giftIcon: g.giftIcon });
      }
    }
  return out;
}

/// The record saved while a round runs: the stored one with the parts a
/// round leaves editable (the widgets' settings, the slots' places and
/// labels, the games widget's cells) taken from the page.
export function stickerReducedConfig(stored: unknown, page: StickerConfig, texts: ConfigTexts): StickerConfig {
  const base = normaliseStickerConfig(stored, texts);
  const pages = base.pages.map((p) => {
    const mine = page.pages.find((x) => x.page === p.page);
    return {
      ...p,
      slots: p.slots
        .map((s) => {
          const moved = mine?.slots.find((x) => bindingOf(x) === bindingOf(s));
          return moved ? { ...s, slotIndex: moved.slotIndex, label: moved.label } : s;
        })
        .sort((a, b) => a.slotIndex - b.slotIndex),
    };
  });
  const gameplayGifts = base.gameplayGifts.map((g) => {
    const mine = page.gameplayGifts.find((x) => x.giftId === g.giftId);
    return mine ? { ...g, gridIndex: mine.gridIndex } : g;
  });
  return {
    ...base,
    leaderboardWidget: page.leaderboardWidget,
    userRankWidget: page.userRankWidget,
    scoreDisplay: page.scoreDisplay,
    backgroundEffect: page.backgroundEffect,
    countdownAlign: page.countdownAlign,
    countdownDarkBackground: page.countdownDarkBackground,
    gameplayQuantityVisible: page.gameplayQuantityVisible,
    gamesWidgetEnabled: page.gamesWidgetEnabled,
    pages,
    gameplayGifts,
  };
}

export function stickerModeSettings(snapshot: { sticker?: { bindingsSuspended?: unknown; autoSwitchAnchorIds?: unknown } } | null) {
  const ids = snapshot?.sticker?.autoSwitchAnchorIds;
  return {
    sticker: {
      bindingsSuspended: snapshot?.sticker?.bindingsSuspended === true,
      autoSwitchAnchorIds: Array.isArray(ids) ? ids.map(String) : [],
    },
  };
}
