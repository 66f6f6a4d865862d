// The multi-anchor PK configuration: the new preset, the normalisation on
// load, the positions with their anchors and gifts, the target gifts and
// the two save bodies.
import { isRecord, normaliseUserRank, positiveOr, roundedIn } from "../../domain/sub_records";
import type { ConfigTexts } from "./free_config";
import { normaliseModeLeaderboard, type GiftDisplayMap, type GiftEntry } from "./pk_config";
import type { LibraryAnchor, PresetAnchor } from "../../domain/preset_record";
import { POSITION_COLORS, type MultiPkConfig, type MultiPkPosition, type PlayerCount, type PositionColor } from "../../domain/mode_configs";
export { PLAYER_COUNTS, POSITION_COLORS, type MultiPkConfig, type MultiPkDisplay, type MultiPkPosition, type PlayerCount, type PositionColor } from "../../domain/mode_configs";

export const MAX_POSITION_GIFTS = 6;
/// The default label of position n.
export type PositionLabel = (n: number) => string;

const idText = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

export function normalisePositionGiftIds(value: unknown, max: number): string[] {
  const out: string[] = [];
  for (const v of Array.isArray(value) ? value : []) {
    const id = idText(v);
    if (id && !out.includes(id) && out.length < max) out.push(id);
  }
  return out;
}

function normalisePosition(value: unknown, n: number, label: PositionLabel, maxGifts: number): MultiPkPosition {
  const p: Record<string, unknown> = isRecord(value) ? value : {};
  const anchorId = typeof p.anchorId === "string" && p.anchorId.trim() ? p.anchorId.trim() : null;
  return {
    position: n,
    anchorId,
    label: (typeof p.label === "string" && p.label.trim()) || label(n),
    color: (POSITION_COLORS as readonly unknown[]).includes(p.color) ? (p.color as PositionColor) : POSITION_COLORS[n - 1],
    giftIds: normalisePositionGiftIds(p.giftIds, maxGifts),
  };
}

export const clampedWinners = (value: unknown, playerCount: number) => roundedIn(value === 0 ? undefined : value, 1, playerCount - 1, 1);

export function normaliseMultiPkConfig(stored: unknown, texts: ConfigTexts, label: PositionLabel): MultiPkConfig {
  const s: Record<string, unknown> = isRecord(stored) ? stored : {};
  const d: Record<string, unknown> = isRecord(s.display) ? s.display : {};
  const playerCount: PlayerCount = s.playerCount === 4 || s.playerCount === 5 ? s.playerCount : 3;
  const widgetStyle = s.widgetStyle === "style2" ? "style2" : "style1";
  const limit = s.exclusiveGiftLimitEnabled === true;
  const single = s.singleGiftBindEnabled === true || limit;
  const stored_positions = Array.isArray(s.positions) ? s.positions : [];
  return {
    ...s,
    scoreVisible: s.scoreVisible !== false,
    playerCount,
    winnerCount: clampedWinners(s.winnerCount, playerCount),
    rotationMode: s.rotationMode === "auto" ? "auto" : "manual",
    theme: "zelto",
    widgetStyle,
    display: {
      showCurrentRound: d.showCurrentRound !== false,
      showParticipantCount: d.showParticipantCount !== false,
      showNickname: d.showNickname !== false,
      showWinStreak: d.showWinStreak === true,
      showUserAvatar: d.showUserAvatar === true,
      countdownDarkBackground: d.countdownDarkBackground === true,
      countdownPositionFlip: typeof d.countdownPositionFlip === "boolean" ? d.countdownPositionFlip : widgetStyle === "style2",
    },
    countdownEnabled: s.countdownEnabled !== false,
    countdownDuration: positiveOr(s.countdownDuration, 180),
    autoPauseOnTimeout: s.autoPauseOnTimeout === true,
    singleGiftBindEnabled: single,
    exclusiveGiftLimitEnabled: limit,
    cumulativeWinsEnabled: s.cumulativeWinsEnabled === true,
    positions: Array.from({ length: playerCount }, (_, i) => normalisePosition(stored_positions[i], i + 1, label, single ? 1 : MAX_POSITION_GIFTS)),
    leaderboardWidget: normaliseModeLeaderboard(s.leaderboardWidget, texts, false),
    userRankWidget: normaliseUserRank(s.userRankWidget, texts.userRankTitle),
  };
}

export function newMultiPkConfig(texts: ConfigTexts, label: PositionLabel): MultiPkConfig {
  return normaliseMultiPkConfig({ display: { showWinStreak: true }, cumulativeWinsEnabled: true, leaderboardWidget: { showRoundCount: true } }, texts, label);
}

/// The positions for the preset's anchors: position n takes the anchor at
/// index n − 1 (or none); under the exclusive limit its gift is that
/// anchor's exclusive gift, else its own gifts (one with the single binding).
export function recomputedPositions(c: MultiPkConfig, anchors: PresetAnchor[], label: PositionLabel): MultiPkPosition[] {
  const max = c.singleGiftBindEnabled || c.exclusiveGiftLimitEnabled ? 1 : MAX_POSITION_GIFTS;
  return Array.from({ length: c.playerCount }, (_, i) => {
    const p = normalisePosition(c.positions[i], i + 1, label, max);
    const anchor = anchors[i];
    const exclusive = idText(anchor?.exclusiveGiftId);
    return {
      ...p,
      anchorId: anchor?.id || null,
      giftIds: c.exclusiveGiftLimitEnabled ? (exclusive ? [exclusive] : []) : p.giftIds,
    };
  });
}

/// Switching the exclusive limit on needs the first `playerCount` anchors
/// (as many as there are) to have an exclusive gift.
export function canLimitToExclusive(c: Pick<MultiPkConfig, "playerCount">, anchors: PresetAnchor[]): boolean {
  return anchors.slice(0, c.playerCount).every((a) => Boolean(idText(a.exclusiveGiftId)));
}

/// A new player count; the winner count follows. `clamped` is the new
/// winner count when it had to come down.
export function withPlayerCount(c: MultiPkConfig, playerCount: PlayerCount): { config: MultiPkConfig; clamped: number | null } {
  const winnerCount = Math.min(c.winnerCount, playerCount - 1);
  return { config: { ...c, playerCount, winnerCount }, clamped: winnerCount !== c.winnerCount ? winnerCount : null };
}

export function positionSlotCount(c: Pick<MultiPkConfig, "singleGiftBindEnabled" | "exclusiveGiftLimitEnabled">): number {
  return c.singleGiftBindEnabled || c.exclusiveGiftLimitEnabled ? 3 : MAX_POSITION_GIFTS;
}

export function positionSlotHintKey(
  c: Pick<MultiPkConfig, "singleGiftBindEnabled" | "exclusiveGiftLimitEnabled">,
  p: Pick<MultiPkPosition, "anchorId">,
  slot: number,
  hasGift: boolean,
): string | null {
  if (hasGift) return null;
  if (c.exclusiveGiftLimitEnabled) return slot > 0 ? "singleGiftSlot" : p.anchorId ? "autoFollowExclusive" : "pendingAnchorBind";
  return c.singleGiftBindEnabled && slot > 0 ? "singleGiftSlot" : "selectGiftSlot";
}

export function positionSlotDisabled(c: Pick<MultiPkConfig, "singleGiftBindEnabled" | "exclusiveGiftLimitEnabled">, slot: number, locked: boolean): boolean {
  return locked || c.exclusiveGiftLimitEnabled || (c.singleGiftBindEnabled && slot > 0);
}

/// Every gift of the other slots of all positions.
export function blockedPositionGifts(positions: MultiPkPosition[], position: number, slot: number): string[] {
  const out: string[] = [];
  for (const p of positions) p.giftIds.forEach((id, i) => (p.position !== position || i !== slot) && out.push(id));
  return out;
}

export function placedPositionGift(c: MultiPkConfig, position: number, slot: number, giftId: string): MultiPkPosition[] {
  return c.positions.map((p) => {
    if (p.position !== position) return p;
    if (c.singleGiftBindEnabled) return { ...p, giftIds: [giftId] };
    const next = p.giftIds.slice();
    next[slot] = giftId;
    return { ...p, giftIds: normalisePositionGiftIds(next, MAX_POSITION_GIFTS) };
  });
}

export function clearedPositionGift(c: MultiPkConfig, position: number, slot: number): MultiPkPosition[] {
  return c.positions.map((p) =>
    p.position !== position ? p : { ...p, giftIds: c.singleGiftBindEnabled ? [] : p.giftIds.filter((_, i) => i !== slot) },
  );
}

/// The display map: library anchors' exclusive gifts by their id, the
/// position anchors' under `exclusiveName`, then the stored target gifts and
/// the gifts picked meanwhile.
export function multiPkGiftMap(
  library: LibraryAnchor[],
  positionAnchors: PresetAnchor[],
  known: GiftEntry[],
  exclusiveName: (anchorName: string) => string,
): GiftDisplayMap {
  const map: GiftDisplayMap = new Map();
  for (const a of library) {
    const id = idText(a.exclusiveGiftId);
    if (id) map.set(id, { name: id, icon: a.exclusiveGiftIconUrl ?? "" });
  }
  for (const a of positionAnchors) {
    const id = idText(a.exclusiveGiftId);
    if (id) map.set(id, { name: exclusiveName(a.name), icon: a.exclusiveGiftIconUrl ?? "" });
  }
  for (const g of known) if (g.giftId) map.set(g.giftId, { name: g.giftName || g.giftId, icon: g.giftIcon });
  return map;
}

/// The gifts of the positions within the player count, in order, once each.
export function multiPkTargetGifts(c: Pick<MultiPkConfig, "positions" | "playerCount">, names: GiftDisplayMap): GiftEntry[] {
  const out: GiftEntry[] = [];
  for (const p of c.positions.slice(0, c.playerCount))
    for (const id of p.giftIds)
      if (!out.some((g) => g.giftId === id)) out.push({ giftId: id, giftName: names.get(id)?.name || id, giftIcon: names.get(id)?.icon ?? "" });
  return out;
}

/// The record saved while a round runs: the stored one normalised, with the
/// display, the win statistics, the leaderboard and the user rank from the page.
export function multiPkReducedConfig(stored: unknown, page: MultiPkConfig, texts: ConfigTexts, label: PositionLabel): MultiPkConfig {
  return {
    ...normaliseMultiPkConfig(stored, texts, label),
    display: page.display,
    cumulativeWinsEnabled: page.cumulativeWinsEnabled,
    leaderboardWidget: page.leaderboardWidget,
    userRankWidget: page.userRankWidget,
  };
}

export type WinStat = "none" | "wins" | "streak";
export function winStat(c: Pick<MultiPkConfig, "display" | "cumulativeWinsEnabled">): WinStat {
  return !c.display.showWinStreak ? "none" : c.cumulativeWinsEnabled ? "wins" : "streak";
}
export function withWinStat(c: MultiPkConfig, stat: WinStat): MultiPkConfig {
  return {
    ...c,
    display: { ...c.display, showWinStreak: stat !== "none" },
    cumulativeWinsEnabled: stat === "none" ? c.cumulativeWinsEnabled : stat === "wins",
  };
}

export function multiPkModeSettings(snapshotPositions: unknown) {
  const positions = Array.isArray(snapshotPositions) ? snapshotPositions : [];
  const activeAnchorIds = positions
    .map((p) => (isRecord(p) && typeof p.anchorId === "string" ? p.anchorId : ""))
    .filter((id) => id !== "");
  return { multiPk: { activeAnchorIds } };
}
