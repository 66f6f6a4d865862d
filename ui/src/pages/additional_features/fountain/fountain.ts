// The interactive fountain: its configuration (snake case, as the widget
// reads it), the test events the panel sends, and the particle engine the
// preview draws.
import { clamp, isRecord, numberOf } from "../../../domain/sub_records";
import { withUniqueId } from "../../../domain/sub_records";

export const SHAPES = ["heart", "note", "mic", "star", "emoji", "diamond", "sparkle"] as const;
export type Shape = (typeof SHAPES)[number];
export const COLOR_MODES = ["neon", "pastel", "fixed"] as const;
export const POSITIONS = ["wide", "center", "sides"] as const;
export const NEON = ["#ff4b9b", "#ad73ff", "#38d9fa", "#24ebae", "#ffd55b", "#ff6b6b"];
export const PASTEL = ["#ffbfdb", "#d9c5ff", "#a5ebff", "#b1f5d7", "#fff0b3", "#ffc9c9"];
export const SWATCHES = NEON;
export const MAX_GIFTS = 500;
export const MAX_PARTICLES = 3000;
export const MAX_BURST = 1000;
export const COMBO_COUNT = 100;

export interface TestGift {
  id: number;
  name: string;
  icon: string;
  price: number;
}
export interface FountainConfig {
  like_enabled: boolean;
  gift_enabled: boolean;
  shapes: Shape[];
  color_mode: (typeof COLOR_MODES)[number];
  color: string;
  multiplier: number;
  size: number;
  height_scale: number;
  combo_height_scale: number;
  spread: number;
  duration: number;
  position: (typeof POSITIONS)[number];
  gifts: TestGift[];
}

const icon = (id: string) => `https://p16-webcast.tiktokcdn.com/img/maliva/webcast-va/${id}~tplv-obj.webp`;
export const DEFAULT_GIFTS: TestGift[] = [
  { id: 5269, name: "TikTok", icon: icon("802a21ae29f9fae5abe3693de9f874bd"), price: 1 },
  { id: 5655, name: "Rose", icon: icon("eba3a9bb85c33e017f3648eaf88d7189"), price: 1 },
  { id: 6064, name: "GG", icon: icon("3f02fa9594bd1495ff4e8aa5ae265eef"), price: 1 },
  { id: 6247, name: "Heart", icon: icon("1e2b2a6d0d37b9b6b5dbb4f3c8b6a1a2"), price: 1 },
  { id: 9355, name: "So Cute", icon: icon("a8fd5a6f0b6c4c1a9b7b2e7b3f2c1d4e"), price: 1 },
  { id: 5745, name: "Cat Paws", icon: icon("0f2b1b1b6c7d4a5e9f8e7d6c5b4a3f2e"), price: 1 },
];

export function defaultFountain(): FountainConfig {
  return {
    like_enabled: true,
    gift_enabled: true,
    shapes: [...SHAPES],
    color_mode: "neon",
    color: "#ff4b9b",
    multiplier: 2,
    size: 1.5,
    height_scale: 0.8,
    combo_height_scale: 1,
    spread: 60,
    duration: 2.5,
    position: "wide",
    gifts: DEFAULT_GIFTS.map((g) => ({ ...g })),
  };
}

const two = (n: number) => Math.round(n * 100) / 100;
// Clamped (not replaced) when out of range; a non-number keeps the default.
const ranged = (v: unknown, low: number, high: number, fallback: number, round: (n: number) => number) => {
  const n = typeof v === "number" && Number.isFinite(v) ? v : null;
  return n === null ? fallback : clamp(round(n), low, high);
};

/// "#" and six hexadecimal digits, lower-cased; null for anything else.
export function hexColour(value: unknown): string | null {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : null;
}

/// A test gift as the list takes it, or null: a positive whole id, name ≤ 50, icon ≤ 2048, whole price ≥ 0.
export function testGift(value: unknown): TestGift | null {
  if (!isRecord(value)) return null;
  const id = numberOf(value.id);
  if (id === null || !Number.isInteger(id) || id <= 0) return null;
  const price = numberOf(value.price);
  return {
    id,
    name: [...(typeof value.name === "string" ? value.name : "")].slice(0, 50).join(""),
    icon: [...(typeof value.icon === "string" ? value.icon : "")].slice(0, 2048).join(""),
    price: price === null ? 0 : Math.max(0, Math.round(price)),
  };
}

/// The list with `gift` added, or null when it is refused (bad or repeated id).
export function addTestGift(list: TestGift[], gift: unknown): TestGift[] | null {
  const g = testGift(gift);
  if (!g || list.some((x) => x.id === g.id) || list.length >= MAX_GIFTS) return null;
  return [...list, g];
}

export function normaliseFountain(value: unknown): FountainConfig {
  const d = defaultFountain();
  if (!isRecord(value)) return d;
  const bool = (v: unknown, fallback: boolean) => (v === undefined || v === null ? fallback : Boolean(v));
  const given = value.shapes;
  const shapes = Array.isArray(given) ? SHAPES.filter((s) => given.includes(s)) : d.shapes;
  let gifts = d.gifts;
  if (Array.isArray(value.gifts)) {
    gifts = [];
    for (const g of value.gifts) {
      const next = addTestGift(gifts, g);
      if (next) gifts = next;
    }
  }
  return {
    like_enabled: bool(value.like_enabled, d.like_enabled),
    gift_enabled: bool(value.gift_enabled, d.gift_enabled),
    shapes,
    color_mode: (COLOR_MODES as readonly unknown[]).includes(value.color_mode) ? (value.color_mode as FountainConfig["color_mode"]) : d.color_mode,
    color: hexColour(value.color) ?? d.color,
    multiplier: ranged(value.multiplier, 1, 5, d.multiplier, Math.round),
    size: ranged(value.size, 0.3, 3, d.size, two),
    height_scale: ranged(value.height_scale, 0.5, 2, d.height_scale, two),
    combo_height_scale: ranged(value.combo_height_scale, 0.5, 2, d.combo_height_scale, two),
    spread: ranged(value.spread, 0, 100, d.spread, Math.round),
    duration: ranged(value.duration, 1, 7, d.duration, two),
    position: (POSITIONS as readonly unknown[]).includes(value.position) ? (value.position as FountainConfig["position"]) : d.position,
    gifts,
  };
}

/// The vendor write body (camelCase).
export function fountainBody(c: FountainConfig, uniqueId: string) {
  return withUniqueId({
    likeEnabled: c.like_enabled,
    giftEnabled: c.gift_enabled,
    shapes: c.shapes,
    colorMode: c.color_mode,
    color: c.color,
    multiplier: c.multiplier,
    size: c.size,
    heightScale: c.height_scale,
    comboHeightScale: c.combo_height_scale,
    spread: c.spread,
    duration: c.duration,
    position: c.position,
    gifts: c.gifts,
  }, uniqueId);
}

/// The palette entry fixed for a user: h = 31 h + code, unsigned 32 bits, modulo 6.
export function userPaletteIndex(userId: string): number {
  let h = 0;
  for (let i = 0; i < userId.length; ++i) h = (Math.imul(31, h) + userId.charCodeAt(i)) >>> 0;
  return h % 6;
}

export type FountainEvent =
  | { kind: "like"; userId: string; count: number }
  | { kind: "gift"; userId: string; userName: string; avatarUrl: string; giftId: number; giftIcon: string; giftName: string; diamond: number; comboId: string; comboCount: number; giftCount: number }
  | { kind: "combo_test"; userName: string; avatarUrl: string; giftId: number; giftIcon: string };

export const previewUserId = (random: () => number) => `preview-${Math.floor(random() * 6)}`;

export function likeEvent(count: number, random: () => number): FountainEvent {
  return { kind: "like", userId: previewUserId(random), count };
}
export function giftEvent(gift: TestGift, count: number, userName: string, random: () => number): FountainEvent {
  return {
    kind: "gift",
    userId: previewUserId(random),
    userName,
    avatarUrl: "",
    giftId: gift.id,
    giftIcon: gift.icon,
    giftName: gift.name,
    diamond: gift.price || 1,
    comboId: "",
    comboCount: 0,
    giftCount: count,
  };
}
export function comboEvent(gift: TestGift, userName: string): FountainEvent {
  return { kind: "combo_test", userName, avatarUrl: "", giftId: gift.id, giftIcon: gift.icon };
}
