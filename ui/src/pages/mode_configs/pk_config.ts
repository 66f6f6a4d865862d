// The two-anchor PK configuration: the new preset, the normalisation on
// load, the sides' gift lists and slots, the display and win-streak rules,
// the revive rules and the two save bodies.
import {
  isRecord,
  normaliseLeaderboardWidget,
  normaliseUserRank,
  numberOf,
  positiveOr,
  roundedIn,
  type LeaderboardWidgetConfig,
} from "../../domain/sub_records";
import type { ConfigTexts } from "./free_config";
import { defaultLeaderboardWidget } from "../../components/config/leaderboard_widget";
import type { PresetAnchor } from "../../domain/preset_record";
import { newEffectWidget, normaliseEffectWidget } from "./pk_effects";
import { PK_SKINS, type DelayRule, type GiftEntry, type PkConfig, type PkDisplay, type PkRevive, type PkSkin } from "../../domain/mode_configs";
export { PK_SKINS, type DelayRule, type GiftEntry, type PkConfig, type PkDisplay, type PkRevive, type PkSkin } from "../../domain/mode_configs";

export const MAX_SIDE_GIFTS = 9;
export const MAX_DELAY_RULES = 3;

/// The skins the picker offers ("fifa" is kept when stored, never offered).
export const OFFERED_SKINS: readonly PkSkin[] = ["classic", "tiktok", "simple", "zelto", "arcade", "cute", "energy", "arcade2"];
export const NEW_SKINS: readonly PkSkin[] = ["zelto", "arcade", "cute", "energy", "arcade2"];
/// Skins whose layout leaves room for a win streak beside the defender.
const NO_SIDE_ROOM: readonly PkSkin[] = ["classic", "tiktok", "fifa", "zelto", "arcade", "cute", "energy", "arcade2"];

/// Gift names and icons known while editing, by id.
export type GiftDisplayMap = Map<string, { name: string; icon: string }>;

export type Side = "defender" | "attacker";
export const SIDE_KEYS: Record<Side, "defenderGiftIds" | "attackerGiftIds"> = { defender: "defenderGiftIds", attacker: "attackerGiftIds" };

const on = (v: unknown) => v !== false;
const off = (v: unknown) => v === true;
const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const idText = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

/// A side's gifts: ids trimmed, names and icons from the entry or the
/// display map, duplicates dropped, at most `max`.
export function normaliseGiftEntries(value: unknown, names: GiftDisplayMap, max: number): GiftEntry[] {
  const out: GiftEntry[] = [];
  for (const entry of Array.isArray(value) ? value : []) {
    if (out.length >= max) break;
    const giftId = isRecord(entry) ? idText(entry.giftId) : idText(entry);
    if (!giftId || out.some((g) => g.giftId === giftId)) continue;
    const known = names.get(giftId);
    out.push({
      giftId,
      giftName: (isRecord(entry) && trimmed(entry.giftName)) || known?.name || giftId,
      giftIcon: (isRecord(entry) && trimmed(entry.giftIcon)) || known?.icon || "",
    });
  }
  return out;
}

/// "0 or a non-number" stands for a value not given.
function zeroAsMissing(value: unknown): unknown {
  const n = numberOf(value);
  return n === null || Math.round(n) === 0 ? undefined : value;
}

/// The leaderboard over the mode's defaults, with items per column and the
/// range taking their defaults for 0 or a non-number.
export function normaliseModeLeaderboard(value: unknown, texts: ConfigTexts, showRoundCountDefault: boolean): LeaderboardWidgetConfig {
  const v: Record<string, unknown> = isRecord(value) ? { ...value } : {};
  v.itemsPerColumn = zeroAsMissing(v.itemsPerColumn);
  if (Array.isArray(v.displayRange)) v.displayRange = v.displayRange.map(zeroAsMissing);
  if (!showRoundCountDefault) v.showRoundCount = v.showRoundCount === true;
  return normaliseLeaderboardWidget(v, defaultLeaderboardWidget(texts), texts.eliminationText);
}

export function normaliseDelayRules(value: unknown): DelayRule[] {
  const rules = (Array.isArray(value) ? value : []).filter(isRecord).slice(0, MAX_DELAY_RULES).map((r) => ({
    triggerPercent: roundedIn(r.triggerPercent, 1, 99, 1),
    delaySeconds: positiveOr(r.delaySeconds, 1),
  }));
  return rules.sort((a, b) => a.triggerPercent - b.triggerPercent);
}

function normaliseRevive(value: unknown): PkRevive {
  const r: Record<string, unknown> = isRecord(value) ? value : {};
  return {
    enabled: off(r.enabled),
    requiredWinStreak: roundedIn(zeroAsMissing(r.requiredWinStreak), 1, 99, 10),
    countdownSeconds: positiveOr(r.countdownSeconds, 60),
    delayRules: normaliseDelayRules(r.delayRules),
    autoPauseOnTimeout: off(r.autoPauseOnTimeout),
  };
}

function normaliseDisplay(value: unknown): PkDisplay {
  const d: Record<string, unknown> = isRecord(value) ? value : {};
  return {
    showCurrentRound: on(d.showCurrentRound),
    showParticipantCount: on(d.showParticipantCount),
    showWinStreak: on(d.showWinStreak),
    showAvatar: on(d.showAvatar),
    showAnchorName: on(d.showAnchorName),
    showUserAvatar: on(d.showUserAvatar),
    showPkScore: on(d.showPkScore),
    showLeftWinStreak: off(d.showLeftWinStreak),
    countdownDarkBackground: off(d.countdownDarkBackground),
    useFixedSideName: off(d.useFixedSideName),
    showRightAvatar: typeof d.showRightAvatar === "boolean" ? d.showRightAvatar : on(d.showAvatar),
    defenderFixedName: trimmed(d.defenderFixedName),
    attackerFixedName: trimmed(d.attackerFixedName),
  };
}

export function normalisePkConfig(stored: unknown, texts: ConfigTexts, names: GiftDisplayMap = new Map()): PkConfig {
  const s: Record<string, unknown> = isRecord(stored) ? stored : {};
  const follow = off(s.exclusiveGiftFollowEnabled);
  const single = off(s.singleGiftBindEnabled) || follow;
  const max = single ? 1 : MAX_SIDE_GIFTS;
  return {
    ...s,
    scoreVisible: on(s.scoreVisible),
    display: normaliseDisplay(s.display),
    widgetStyle: (PK_SKINS as readonly unknown[]).includes(s.widgetStyle) ? (s.widgetStyle as PkSkin) : "classic",
    advantage: s.advantage === "attacker" || s.advantage === "draw" ? s.advantage : "defender",
    autoRotateRosterEnabled: on(s.autoRotateRosterEnabled),
    scoringMethod: s.scoringMethod === "split" || s.scoringMethod === "defender" ? s.scoringMethod : "individual",
    countdownEnabled: on(s.countdownEnabled),
    countdownDuration: positiveOr(s.countdownDuration, 180),
    autoPauseOnTimeout: off(s.autoPauseOnTimeout),
    singleGiftBindEnabled: single,
    exclusiveGiftFollowEnabled: follow,
    defenderGiftIds: normaliseGiftEntries(s.defenderGiftIds, names, max),
    attackerGiftIds: normaliseGiftEntries(s.attackerGiftIds, names, max),
    revive: normaliseRevive(s.revive),
    leaderboardWidget: normaliseModeLeaderboard(s.leaderboardWidget, texts, true),
    userRankWidget: normaliseUserRank(s.userRankWidget, texts.userRankTitle),
    effectWidget: isRecord(s.effectWidget) ? normaliseEffectWidget(s.effectWidget) : newEffectWidget(),
  };
}

export function newPkConfig(texts: ConfigTexts): PkConfig {
  const c = normalisePkConfig({}, texts);
  return { ...c, revive: { ...c.revive, autoPauseOnTimeout: true } };
}

/// The display map of a preset: the configuration's gifts, then each library
/// anchor's exclusive gift under `exclusiveName`.
export function giftDisplayMap(
  gifts: GiftEntry[],
  anchors: { name: string; exclusiveGiftId?: string | null; exclusiveGiftIconUrl?: string | null }[],
  exclusiveName: (anchorName: string) => string,
): GiftDisplayMap {
  const map: GiftDisplayMap = new Map();
  for (const g of gifts) map.set(g.giftId, { name: g.giftName, icon: g.giftIcon });
  for (const a of anchors) {
    const id = idText(a.exclusiveGiftId);
    if (id && !map.has(id)) map.set(id, { name: exclusiveName(a.name), icon: a.exclusiveGiftIconUrl ?? "" });
  }
  return map;
}

/// The sides under the exclusive-gift follow: each the exclusive gift of
/// its anchor (first and second), or none.
export function followedSides(anchors: PresetAnchor[], exclusiveName: (anchorName: string) => string): Record<Side, GiftEntry[]> {
  const of = (a: PresetAnchor | undefined): GiftEntry[] => {
    const id = idText(a?.exclusiveGiftId);
    return a && id ? [{ giftId: id, giftName: exclusiveName(a.name), giftIcon: a.exclusiveGiftIconUrl ?? "" }] : [];
  };
  return { defender: of(anchors[0]), attacker: of(anchors[1]) };
}

export function canFollowExclusive(anchors: PresetAnchor[]): boolean {
  return Boolean(idText(anchors[0]?.exclusiveGiftId) && idText(anchors[1]?.exclusiveGiftId));
}

/// How many slots a side shows: the filled ones and one empty row of three,
/// at least 3, at most 9.
export function visibleSlots(giftCount: number, max = MAX_SIDE_GIFTS): number {
  return Math.min(max, Math.max(3, 3 * Math.ceil((giftCount - 1 + 2) / 3)));
}

/// A gift put at a slot: the side closed up, duplicates dropped, at most `max`.
export function placedGift(side: GiftEntry[], slot: number, gift: GiftEntry, max = MAX_SIDE_GIFTS): GiftEntry[] {
  const next: (GiftEntry | undefined)[] = side.slice();
  next[slot] = gift;
  return closedUp(next, max);
}

export function clearedSlot(side: GiftEntry[], slot: number, max = MAX_SIDE_GIFTS): GiftEntry[] {
  return closedUp(side.filter((_, i) => i !== slot), max);
}

function closedUp(list: (GiftEntry | undefined)[], max: number): GiftEntry[] {
  const out: GiftEntry[] = [];
  for (const g of list) if (g && !out.some((o) => o.giftId === g.giftId) && out.length < max) out.push(g);
  return out;
}

/// The ids a slot may not pick: every gift of both sides but its own.
export function blockedGiftIds(c: Pick<PkConfig, "defenderGiftIds" | "attackerGiftIds">, side: Side, slot: number): string[] {
  const own = c[SIDE_KEYS[side]][slot]?.giftId;
  return [...c.defenderGiftIds, ...c.attackerGiftIds].map((g) => g.giftId).filter((id) => id !== own);
}

/// The tooltip key of a slot without a gift name, or null for the name.
export function slotHintKey(c: Pick<PkConfig, "singleGiftBindEnabled" | "exclusiveGiftFollowEnabled">, slot: number, hasGift: boolean): string | null {
  if (hasGift) return null;
  if (c.exclusiveGiftFollowEnabled) return slot === 0 ? "autoFollowExclusive" : "singleGiftSlot";
  return c.singleGiftBindEnabled && slot > 0 ? "singleGiftSlot" : "selectGiftSlot";
}

export function slotDisabled(c: Pick<PkConfig, "singleGiftBindEnabled" | "exclusiveGiftFollowEnabled">, slot: number, locked: boolean): boolean {
  return locked || c.exclusiveGiftFollowEnabled || (c.singleGiftBindEnabled && slot > 0);
}

// Win streak and display items by skin.

export type WinStreakPosition = "bar" | "defender" | "both";
export const hasInfoBar = (skin: PkSkin) => skin !== "simple";
export const hasSideRoom = (skin: PkSkin) => !NO_SIDE_ROOM.includes(skin);

export function winStreakPosition(d: Pick<PkDisplay, "showWinStreak" | "showLeftWinStreak">): WinStreakPosition | null {
  if (d.showWinStreak && d.showLeftWinStreak) return "both";
  if (d.showWinStreak) return "bar";
  return d.showLeftWinStreak ? "defender" : null;
}

/// The hint key when the skin has no room for the position, else null.
export function winStreakPositionBlocked(skin: PkSkin, position: WinStreakPosition): string | null {
  if ((position === "bar" || position === "both") && !hasInfoBar(skin)) return "displayItemNeedsInfoBar";
  if ((position === "defender" || position === "both") && !hasSideRoom(skin)) return "winStreakPosNeedsSideRoom";
  return null;
}

export function winStreakFlags(position: WinStreakPosition | null): Pick<PkDisplay, "showWinStreak" | "showLeftWinStreak"> {
  return { showWinStreak: position === "bar" || position === "both", showLeftWinStreak: position === "defender" || position === "both" };
}

export const defaultWinStreakPosition = (skin: PkSkin): WinStreakPosition => (hasInfoBar(skin) ? "bar" : "defender");

/// A new skin: the win streak moves to the skin's default position when the
/// one it had does not fit (not while locked).
export function withSkin(c: PkConfig, skin: PkSkin, locked: boolean): PkConfig {
  const next = { ...c, widgetStyle: skin };
  const position = winStreakPosition(c.display);
  if (!locked && position && winStreakPositionBlocked(skin, position))
    next.display = { ...c.display, ...winStreakFlags(defaultWinStreakPosition(skin)) };
  return next;
}

// Revive rules as edited.

export function editedWinStreak(value: unknown): number {
  return roundedIn(zeroAsMissing(value), 1, 99, 1);
}

export function editedPositiveWhole(value: unknown, old: number): number {
  const n = numberOf(value);
  return n !== null && Number.isInteger(n) && n > 0 ? n : old;
}

export function addedDelayRule(rules: DelayRule[]): DelayRule[] {
  if (rules.length >= MAX_DELAY_RULES) return rules;
  const last = rules[rules.length - 1];
  const rule = last
    ? { triggerPercent: Math.min(100, last.triggerPercent + 20), delaySeconds: Math.max(1, last.delaySeconds) }
    : { triggerPercent: 40, delaySeconds: 30 };
  return normaliseDelayRules([...rules, rule]);
}

export function editedDelayRule(rules: DelayRule[], index: number, patch: { trigger?: unknown; delay?: unknown }): DelayRule[] {
  const next = rules.map((r, i) => {
    if (i !== index) return r;
    return {
      triggerPercent: patch.trigger === undefined ? r.triggerPercent : roundedIn(patch.trigger, 1, 100, r.triggerPercent),
      delaySeconds: patch.delay === undefined ? r.delaySeconds : editedPositiveWhole(patch.delay, r.delaySeconds),
    };
  });
  return normaliseDelayRules(next);
}

/// The record saved while a round runs: the stored one normalised, with the
/// display, leaderboard, user-rank and effect settings from the page.
export function pkReducedConfig(stored: unknown, page: PkConfig, texts: ConfigTexts, names: GiftDisplayMap): PkConfig {
  return {
    ...normalisePkConfig(stored, texts, names),
    display: page.display,
    leaderboardWidget: page.leaderboardWidget,
    userRankWidget: page.userRankWidget,
    effectWidget: page.effectWidget,
  };
}

/// The sides the runtime plays after a save: those of the snapshot when it
/// has any, else the first and second anchors.
export function pkSidesSettings(snapshotPk: { defenderIds?: unknown; attackerIds?: unknown } | null | undefined, anchorIds: string[]) {
  const ids = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);
  const defenderIds = ids(snapshotPk?.defenderIds);
  const attackerIds = ids(snapshotPk?.attackerIds);
  if (defenderIds.length || attackerIds.length) return { pk: { defenderIds, attackerIds } };
  return { pk: { defenderIds: anchorIds.slice(0, 1), attackerIds: anchorIds.slice(1, 2) } };
}

/// The sides and the order after the preset's anchors changed.
export function pkAnchorOrderSettings(anchorIds: string[]) {
  return { pk: { defenderIds: anchorIds.slice(0, 1), attackerIds: anchorIds.slice(1, 2), anchorOrderIds: anchorIds } };
}
