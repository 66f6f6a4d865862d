// The gift counter's records: the room's counter configuration, its items
// (a gift, its count and target) and the numbers its widget shows.
import { clampInt } from "../kit/panel_kit";

export interface GiftRankItem {
  id: number;
  gift_id: string;
  gift_name: string;
  gift_icon: string;
  gift_price: number;
  current_count: number;
  target_count: number;
  initial_target: number;
  is_visible: 0 | 1;
  is_completed: 0 | 1;
  is_frozen: 0 | 1;
}
export interface GiftHistoryEntry {
  gift_name: string;
  current_count: number;
  target_count: number;
  initial_target: number;
}
export interface GiftRankConfig {
  display: { progress_mode: 1 | 2 | 3; show_gift_name: 0 | 1; show_gift_price: 0 | 1; show_contributor_rank: 0 | 1 };
  completion_action: number;
  time: { time_status: 0 | 1 | 2 | 3; time_duration: number; time_remaining: number };
  items: GiftRankItem[];
  gift_history: Record<string, GiftHistoryEntry>;
}

const flag = (value: unknown, fallback: 0 | 1): 0 | 1 => (value === 0 || value === false ? 0 : value === 1 || value === true ? 1 : fallback);
const whole = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.round(value)) : fallback);

export function readGiftRankItem(raw: unknown): GiftRankItem | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const giftId = r.gift_id == null ? "" : String(r.gift_id);
  if (!giftId) return null;
  const current = whole(r.current_count, 0);
  const target = whole(r.target_count, 100);
  return {
    id: typeof r.id === "number" ? r.id : Number(r.id) || 0,
    gift_id: giftId,
    gift_name: typeof r.gift_name === "string" ? r.gift_name : "",
    gift_icon: typeof r.gift_icon === "string" ? r.gift_icon : "",
    gift_price: whole(r.gift_price, 1) || 1,
    current_count: current,
    target_count: target,
    initial_target: whole(r.initial_target, target),
    is_visible: flag(r.is_visible, 1),
    is_completed: current >= target ? 1 : 0,
    is_frozen: r.is_frozen === 1 ? 1 : 0,
  };
}

export function normalizeGiftRankConfig(raw: Record<string, unknown>): GiftRankConfig {
  const display = (raw.display && typeof raw.display === "object" ? raw.display : {}) as Record<string, unknown>;
  const time = (raw.time && typeof raw.time === "object" ? raw.time : {}) as Record<string, unknown>;
  const history = (raw.gift_history ?? raw.giftHistory) as unknown;
  const action = raw.completion_action ?? raw.completionAction;
  return {
    display: {
      progress_mode: clampInt(display.progress_mode, 1, 3, 1) as 1 | 2 | 3,
      show_gift_name: flag(display.show_gift_name, 1),
      show_gift_price: flag(display.show_gift_price, 1),
      show_contributor_rank: flag(display.show_contributor_rank, 1),
    },
    completion_action: clampInt(action, 0, 5, 0),
    time: {
      time_status: clampInt(time.time_status, 0, 3, 1) as 0 | 1 | 2 | 3,
      time_duration: whole(time.time_duration, 600),
      time_remaining: whole(time.time_remaining, 600),
    },
    items: (Array.isArray(raw.items) ? raw.items : []).map(readGiftRankItem).filter((i): i is GiftRankItem => i !== null),
    gift_history: history && typeof history === "object" && !Array.isArray(history) ? (history as Record<string, GiftHistoryEntry>) : {},
  };
}

/// The body a write sends.
export const giftRankBody = (c: GiftRankConfig) => ({
  display: c.display,
  completionAction: c.completion_action,
  time: c.time,
  items: c.items,
  giftHistory: c.gift_history,
});

/// The timer choices: none, 10 min, 30 min, or custom seconds (at least 10).
export function timerSetting(status: 0 | 1 | 2 | 3, customSeconds: number) {
  const seconds = status === 0 ? 0 : status === 1 ? 600 : status === 2 ? 1800 : Math.max(10, Math.round(customSeconds) || 3600);
  return { time_status: status, time_duration: seconds, time_remaining: seconds };
}

/// Counter numbers: as they are below 10 000, then thousands with one
/// decimal rounded down and "k", then millions and "M"; a whole ".0" is
/// dropped, so 20 000 reads 20k and 12 345 reads 12.3k.
export function counterNumber(n: number): string {
  const cut = (value: number, size: number, unit: string) => `${Math.floor((value * 10) / size) / 10}${unit}`;
  if (n < 10_000) return String(n);
  if (n < 1_000_000) return cut(n, 1000, "k");
  return cut(n, 1_000_000, "M");
}

/// floor(current / target × 100), at most 100: multiplied before it is
/// divided, so that 29 of 100 reads 29 and not the 28 that 0.29 × 100 gives.
export const itemPercent = (item: Pick<GiftRankItem, "current_count" | "target_count">) =>
  item.target_count > 0 ? Math.min(100, Math.floor((item.current_count * 100) / item.target_count)) : 0;

/// The progress text of an item in the chosen mode.
export function progressText(item: GiftRankItem, mode: 1 | 2 | 3): string {
  const p = itemPercent(item);
  const pair = `${counterNumber(item.current_count)}/${counterNumber(item.target_count)}`;
  return mode === 1 ? `${pair}（${p}%）` : mode === 2 ? pair : `${p}%`;
}

/// An item for a chosen gift: its counts from the history when it has an
/// entry there, else 0 of 100.
export function itemForGift(
  gift: { giftId: string; giftName: string; giftIcon: string; diamondCost: number },
  history: Record<string, GiftHistoryEntry>,
  id: number,
): GiftRankItem {
  const past = history[gift.giftId];
  const current = past ? whole(past.current_count, 0) : 0;
  const target = past ? whole(past.target_count, 100) || 100 : 100;
  return {
    id,
    gift_id: gift.giftId,
    gift_name: past?.gift_name || gift.giftName,
    gift_icon: gift.giftIcon,
    gift_price: gift.diamondCost > 0 ? gift.diamondCost : 1,
    current_count: current,
    target_count: target,
    initial_target: past ? whole(past.initial_target, target) : 100,
    is_visible: 1,
    is_completed: current >= target ? 1 : 0,
    is_frozen: 0,
  };
}

/// The history entry an item leaves when it is removed or replaced.
export const historyOf = (item: GiftRankItem): GiftHistoryEntry => ({
  gift_name: item.gift_name,
  current_count: item.current_count,
  target_count: item.target_count || 100,
  initial_target: item.initial_target || item.target_count || 100,
});

/// The items after dragging one onto another: the dragged item takes the
/// target's place; null when nothing moves.
export function moveItem(items: GiftRankItem[], draggedId: number, targetId: number): GiftRankItem[] | null {
  const from = items.findIndex((i) => i.id === draggedId);
  const to = items.findIndex((i) => i.id === targetId);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...items];
  next.splice(to, 0, ...next.splice(from, 1));
  return next;
}

type CatalogueGift = Parameters<typeof itemForGift>[0];
/// Another gift in an item's place: the old gift's counts go to the history,
/// the new one takes its own from there (else 0 of 100); the place, the id
/// and the visibility stay.
export function replaceItemGift(config: GiftRankConfig, itemId: number, gift: CatalogueGift): GiftRankConfig {
  const old = config.items.find((i) => i.id === itemId);
  if (!old) return config;
  const history = { ...config.gift_history, [old.gift_id]: historyOf(old) };
  const fresh = itemForGift(gift, history, old.id);
  return { ...config, items: config.items.map((i) => (i.id === itemId ? { ...fresh, is_visible: old.is_visible } : i)), gift_history: history };
}

/// A renamed item; the gift's history entry, when it has one, takes the name.
export function renameItem(config: GiftRankConfig, itemId: number, name: string): GiftRankConfig {
  const item = config.items.find((i) => i.id === itemId);
  if (!item) return config;
  const past = config.gift_history[item.gift_id];
  return {
    ...config,
    items: config.items.map((i) => (i.id === itemId ? { ...i, gift_name: name } : i)),
    gift_history: past ? { ...config.gift_history, [item.gift_id]: { ...past, gift_name: name } } : config.gift_history,
  };
}

/// The count dialog's entries, rounded: current at least 0, target at least
/// 1; null when either is unreadable.
export function readCounts(current: string, target: string): { current: number; target: number } | null {
  const read = (text: string) => (text.trim() === "" ? NaN : Math.round(Number(text.trim())));
  const c = read(current);
  const t = read(target);
  return Number.isFinite(c) && Number.isFinite(t) ? { current: Math.max(0, c), target: Math.max(1, t) } : null;
}
