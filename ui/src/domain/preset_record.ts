// The preset as the interface holds it, read from the vendor's record, and
// the bodies and runtime payloads built from it.
import { isRecord } from "./sub_records";
import type { PanelConfig, PkConfig, Stored, StoredModeConfig } from "./mode_configs";
import type { GameMode } from "../bridge/runtime_snapshot";
import { modeOf } from "./session";

/// The mode names are the runtime snapshot's.
export type { GameMode };

export const MENU_MODES: readonly GameMode[] = ["free", "solo", "pk", "multi_pk", "sticker"];
export const MAX_PRESET_ANCHORS = 150;
export const MAX_PRESET_NAME = 30;
export const RAIL_COLLAPSED_KEY = "ZELTOP:presetRail:collapsed:v1";
/// The message key of each mode's name.
export const MODE_NAME_KEYS: Record<GameMode, string> = {
  free: "freeMode",
  solo: "soloMode",
  pk: "pkMode",
  multi_pk: "multiPkLabel",
  sticker: "stickerMode",
};

/// The key a mode's configuration is stored under.
export const CONFIG_KEYS: Record<GameMode, string> = {
  free: "free",
  solo: "solo",
  pk: "pk",
  multi_pk: "multiPk",
  sticker: "sticker",
};
const VENDOR_MODES: Record<GameMode, string> = {
  free: "FREE",
  solo: "SOLO",
  pk: "PK",
  multi_pk: "MULTI_PK",
  sticker: "STICKER",
};
// The key that marks the older flat layout of each mode.
const FLAT_MARKERS: Record<GameMode, string> = {
  pk: "advantage",
  free: "roundDuration",
  solo: "subMode",
  multi_pk: "playerCount",
  sticker: "type",
};

/// A record as the vendor sends it (a preset, an anchor, an answer), read
/// field by field.
export type VendorRecord = Record<string, unknown>;

export interface PresetAnchor {
  id: string;
  tiktokId: string;
  name: string;
  avatar: string;
  exclusiveGiftId: string | null;
  exclusiveGiftIconUrl: string | null;
  exclusiveGiftName: string | null;
  totalScore: number;
  isEliminated: boolean;
  isActive: boolean;
  order: number;
}

/// How a mode page marks an anchor row (its number and a badge).
export interface SlotMark {
  index?: string;
  indexClass?: string;
  badge?: string;
  badgeClass?: string;
}

export interface LibraryAnchor {
  id: string;
  tiktokId?: string | null;
  tiktokUniqueId?: string | null;
  name: string;
  avatarUrl?: string | null;
  exclusiveGiftId?: string | null;
  exclusiveGiftIconUrl?: string | null;
  exclusiveGiftName?: string | null;
  createdAt?: number;
  updatedAt?: number;
}

export interface PresetRecord {
  id: string;
  name: string;
  mode: GameMode;
  tiktokUniqueId: string;
  anchors: PresetAnchor[];
  config: StoredModeConfig;
  targetGifts: { targetGifts: unknown[] };
  widgetToken: string;
  displayOrder: number;
  createdAt: number;
  updatedAt: number;
}

export function isGameMode(value: unknown): value is GameMode {
  return typeof value === "string" && (MENU_MODES as readonly string[]).includes(value);
}

export function modeOfVendor(gameMode: unknown): GameMode {
  switch (gameMode) {
    case "PK":
      return "pk";
    case "FREE":
      return "free";
    case "SOLO":
      return "solo";
    case "MULTI_PK":
      return "multi_pk";
    default:
      return "sticker";
  }
}

export function vendorMode(mode: GameMode): string {
  return VENDOR_MODES[mode];
}

function parsed(text: unknown): unknown {
  if (typeof text !== "string" || text.trim() === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/// Each mode's configuration for a new preset, given by the mode pages; a
/// mode without one starts from an empty record.
export type DefaultsFor = (mode: GameMode) => StoredModeConfig;

/// A PK member over the PK defaults: `display` over the default display
/// flags, `showRightAvatar` following `showAvatar` unless it is a boolean.
function overPkDefaults(member: VendorRecord, defaults: StoredModeConfig): Stored<PkConfig> {
  const out: VendorRecord = { ...defaults, ...member };
  out.display = { ...(isRecord(defaults.display) ? defaults.display : {}), ...(isRecord(member.display) ? member.display : {}) };
  if (typeof out.showRightAvatar !== "boolean") out.showRightAvatar = out.showAvatar;
  return out as Stored<PkConfig>;
}

/// The mode's part of the vendor's configuration text, kept as stored (the
/// pages normalise it on load, the panels read it with their fallbacks); the
/// defaults when the text holds none.
export function configOfVendor(configJson: unknown, mode: GameMode, defaultsFor: DefaultsFor): StoredModeConfig {
  const value = parsed(configJson);
  const defaults = defaultsFor(mode);
  if (isRecord(value)) {
    const key = CONFIG_KEYS[mode];
    const member = isRecord(value[key]) ? value[key] : mode === "sticker" && isRecord(value.stickerMode) ? value.stickerMode : null;
    if (member) return mode === "pk" ? overPkDefaults(member, defaults) : (member as StoredModeConfig);
    if (FLAT_MARKERS[mode] in value) return mode === "pk" ? overPkDefaults(value, defaults) : (value as StoredModeConfig);
  }
  return defaults;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
}
function textOrNull(value: unknown): string | null {
  return typeof value === "string" || typeof value === "number" ? String(value) : null;
}
function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

export function anchorOfVendor(a: VendorRecord): PresetAnchor {
  return {
    id: text(a.id),
    tiktokId: text(a.tiktokId),
    name: text(a.name),
    avatar: text(a.avatarUrl),
    exclusiveGiftId: textOrNull(a.exclusiveGiftId),
    exclusiveGiftIconUrl: textOrNull(a.exclusiveGiftIconUrl),
    exclusiveGiftName: textOrNull(a.exclusiveGiftName),
    totalScore: numberOr(a.totalScore, 0),
    isEliminated: a.isEliminated === true,
    isActive: a.isActive !== false,
    order: numberOr(a.displayOrder, 0),
  };
}

export function presetOfVendor(v: VendorRecord, defaultsFor: DefaultsFor, now = Date.now()): PresetRecord {
  const mode = modeOfVendor(v.gameMode);
  const gifts = parsed(v.targetGiftsJson);
  const targetGifts = isRecord(gifts) && Array.isArray(gifts.targetGifts)
    ? { targetGifts: gifts.targetGifts }
    : Array.isArray(gifts)
      ? { targetGifts: gifts }
      : { targetGifts: [] };
  return {
    id: text(v.id),
    name: text(v.name),
    mode,
    tiktokUniqueId: text(v.tiktokUniqueId),
    anchors: Array.isArray(v.anchors) ? v.anchors.filter(isRecord).map(anchorOfVendor) : [],
    config: configOfVendor(v.configJson, mode, defaultsFor),
    targetGifts,
    widgetToken: text(v.widgetToken),
    displayOrder: numberOr(v.displayOrder, 0),
    createdAt: numberOr(v.createdAt, now),
    updatedAt: numberOr(v.updatedAt, now),
  };
}

/// A preset anchor with the library anchor of the same id: the library's
/// name and TikTok id when not empty, its avatar and exclusive gift always.
export function mergeAnchor(anchor: PresetAnchor, library: LibraryAnchor[]): PresetAnchor {
  const lib = library.find((l) => String(l.id) === anchor.id);
  if (!lib) return anchor;
  return {
    ...anchor,
    name: lib.name ? lib.name : anchor.name,
    tiktokId: lib.tiktokId ? lib.tiktokId : anchor.tiktokId,
    avatar: lib.avatarUrl ?? "",
    exclusiveGiftId: lib.exclusiveGiftId ?? null,
    exclusiveGiftIconUrl: lib.exclusiveGiftIconUrl ?? null,
    exclusiveGiftName: lib.exclusiveGiftName ?? null,
  };
}

/// The configuration as the vendor takes it: under the mode's key unless it
/// already has such a key; a value that is not a record is left out.
export function gameConfigBody(mode: GameMode, config: unknown): VendorRecord | undefined {
  if (!isRecord(config)) return undefined;
  const key = CONFIG_KEYS[mode];
  if (key in config || (mode === "sticker" && "stickerMode" in config)) return config;
  return { [key]: config };
}

/// The target gifts as a list: a record {targetGifts} is unwrapped, anything
/// else is left out.
export function targetGiftList(value: unknown): unknown[] | undefined {
  if (Array.isArray(value)) return value;
  if (isRecord(value) && Array.isArray(value.targetGifts)) return value.targetGifts;
  return undefined;
}

/// The preset's anchors completed from the account's (see mergeAnchor), read
/// leniently: either spelling of the id and the avatar, as a preset is stored
/// or as the vendor sent it; none without a preset.
export function mergedAnchors(preset: unknown, library: LibraryAnchor[]): PresetAnchor[] {
  const list: unknown[] = isRecord(preset) && Array.isArray(preset.anchors) ? preset.anchors : [];
  return list.map((raw) => {
    const given: VendorRecord = isRecord(raw) ? raw : {};
    return mergeAnchor({ ...given, id: String(given.id ?? given.anchorId ?? ""), avatar: given.avatar ?? given.avatarUrl ?? null } as PresetAnchor, library);
  });
}

/// The preset as the runtime takes it, the same from the deck and the
/// configuration pages: the anchors completed from the account's and
/// numbered by their place when they carry no order of their own, the target
/// gifts as a list, the configuration as the preset holds it (the runtime
/// reads the mode's part under its key or the whole record).
export function runtimePreset(given: PresetRecord | PanelPreset | null | undefined, library: LibraryAnchor[]) {
  const preset: Partial<PresetRecord | PanelPreset> = given ?? {};
  return {
    id: String(preset.id ?? ""),
    name: preset.name ?? "",
    mode: preset.mode,
    widgetToken: preset.widgetToken ?? null,
    anchors: mergedAnchors(preset, library).map((a, i) => ({
        id: a.id,
        tiktokId: a.tiktokId ?? null,
        name: a.name ?? "",
        avatar: a.avatar ?? null,
        exclusiveGiftId: a.exclusiveGiftId ?? null,
        exclusiveGiftIconUrl: a.exclusiveGiftIconUrl ?? null,
        exclusiveGiftName: a.exclusiveGiftName ?? null,
        order: typeof a.order === "number" ? a.order : i,
      })),
    config: preset.config ?? {},
    targetGifts: targetGiftList(preset.targetGifts) ?? [],
  };
}

/// "Config" followed by the count of the mode's presets plus one.
export function newPresetName(prefix: string, presets: { mode: string }[], mode: GameMode): string {
  return prefix + String(presets.filter((p) => p.mode === mode).length + 1);
}


/// The list under `targetGifts` in a JSON text, if it holds a record.
function giftsOfText(text: unknown): unknown {
  const value = parsed(text);
  return isRecord(value) ? value.targetGifts : undefined;
}

/// A preset as the panels read it: the vendor's record gives its mode as
/// `gameMode` and its configuration and target gifts as JSON texts.
/// The container keeps presets as the configuration pages read them: the
/// mode's own part as `config` and the target gifts as {targetGifts}; the
/// panels read them with the part under its mode key, as the vendor stores it.
export type PanelPreset = Omit<PresetRecord, "config" | "targetGifts"> & { config: PanelConfig; targetGifts: unknown[] };

export function presetRecord(raw: PresetRecord | VendorRecord): PanelPreset;
export function presetRecord(raw: PresetRecord | VendorRecord | null | undefined): PanelPreset | null | undefined;
export function presetRecord(given: PresetRecord | VendorRecord | null | undefined): PanelPreset | null | undefined {
  if (!given || typeof given !== "object") return given;
  const raw = given as VendorRecord;
  if (isGameMode(raw.mode) && isRecord(raw.targetGifts)) {
    const gifts = raw.targetGifts.targetGifts;
    return { ...raw, config: { [CONFIG_KEYS[raw.mode]]: raw.config ?? {} }, targetGifts: Array.isArray(gifts) ? gifts : [] } as PanelPreset;
  }
  const mode = typeof raw.mode === "string" ? raw.mode : raw.gameMode !== undefined ? modeOf(raw.gameMode) : undefined;
  const config = raw.config && typeof raw.config === "object" ? raw.config : parsed(raw.configJson) ?? {};
  const gifts = Array.isArray(raw.targetGifts) ? raw.targetGifts : giftsOfText(raw.targetGiftsJson) ?? [];
  // The vendor's record, read leniently: what it lacks the panels default.
  return { ...raw, mode, config, targetGifts: Array.isArray(gifts) ? gifts : [] } as PanelPreset;
}
