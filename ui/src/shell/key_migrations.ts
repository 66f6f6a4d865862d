// The one-time renaming of an account's older storage keys, run after its
// rooms are loaded: the older brand prefixes, then the caches that were
// keyed by a room's TikTok id and now go by its room id or unique id.
// In every rename the value moves only when the new key is empty, and the
// old key is removed.
import type { Room } from "../stores/app";

export const BRAND_DONE_PREFIX = "ZELTOP:brand-prefix-migration:v1:done:";
export const ANCHOR_DONE_PREFIX = "KV:cache-anchor-migration:v1:done:";
const OLD_ANCHOR_DONE_PREFIX = "zelto:cache-anchor-migration:v1:done:";
const BRAND_FAMILIES = [
  "KV:last-room",
  "KV:profile-border",
  "KV:operation-panel-cache:v1",
  "KV:operations:selected-preset:v1",
  "KV:additional-features:active-tab:v1",
];
const SELECTED_PRESET = "KV:operations:selected-preset:v1";
const BORDER_LAST = ["KV:profile-border:recent:", "KV:profile-border:uploads:", "KV:profile-border:history:", "KV:profile-border:recent-seq:"];
const BORDER_STATS = "KV:profile-border:recent-stats:";
const GIFT_CACHE = "gift-selector-cache";

function keys(storage: Storage): string[] {
  const out: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null) out.push(key);
  }
  return out;
}

export function renameKey(storage: Storage, from: string, to: string) {
  if (from === to) return;
  const value = storage.getItem(from);
  if (value === null) return;
  const target = storage.getItem(to);
  if (target === null || target === "") storage.setItem(to, value);
  storage.removeItem(from);
}

function renamePrefix(storage: Storage, matches: (key: string) => boolean, from: string, to: string) {
  for (const key of keys(storage)) if (matches(key)) renameKey(storage, key, to + key.slice(from.length));
}

/// `key` with its segment at `fromEnd` (1 = last) replaced through `map`.
function rekeySegment(key: string, fromEnd: number, map: Map<string, string>): string {
  const parts = key.split(":");
  const at = parts.length - fromEnd;
  if (at < 0) return key;
  const next = map.get(decodeURIComponent(parts[at]));
  if (next === undefined) return key;
  parts[at] = encodeURIComponent(next);
  return parts.join(":");
}

export interface MigrationTarget {
  userId: string;
  rooms: Room[];
  presetSelections: Record<string, Record<string, string>>;
}

/// Runs both migrations that have not run for the account yet; answers the
/// preset selections (moved from TikTok ids to room ids).
export function migrateAccountKeys(storage: Storage, target: MigrationTarget): Record<string, Record<string, string>> {
  const user = target.userId;
  let selections = target.presetSelections;
  try {
    if (storage.getItem(BRAND_DONE_PREFIX + user) !== "1") {
      renameKey(storage, "KV-device-id", "ZELTOP-device-id");
      renameKey(storage, "KV-device-name", "ZELTOP-device-name");
      const inFamily = (key: string) => BRAND_FAMILIES.some((f) => key === f || key.startsWith(f + ":"));
      renamePrefix(storage, inFamily, "KV", "ZELTOP");
      storage.setItem(BRAND_DONE_PREFIX + user, "1");
    }
    if (storage.getItem(ANCHOR_DONE_PREFIX + user) !== "1") {
      renameKey(storage, "zelto-device-id", "KV-device-id");
      renameKey(storage, "zelto-device-name", "KV-device-name");
      renamePrefix(storage, (key) => key === "zelto" || key.startsWith("zelto:"), "zelto", "KV");
      const toRoomId = new Map(target.rooms.filter((r) => r.tiktokId && r.id).map((r) => [r.tiktokId, String(r.id)]));
      const toUniqueId = new Map(
        target.rooms.filter((r) => r.tiktokId && r.tiktokUniqueId).map((r) => [r.tiktokId, String(r.tiktokUniqueId)]),
      );
      for (const key of keys(storage)) {
        if (key.startsWith(SELECTED_PRESET)) renameKey(storage, key, rekeySegment(key, 1, toRoomId));
        else if (BORDER_LAST.some((p) => key.startsWith(p))) renameKey(storage, key, rekeySegment(key, 1, toUniqueId));
        else if (key.startsWith(BORDER_STATS)) renameKey(storage, key, rekeySegment(key, 2, toUniqueId));
      }
      const cacheText = storage.getItem(GIFT_CACHE);
      if (cacheText) {
        try {
          const cache = JSON.parse(cacheText);
          if (cache && typeof cache === "object" && !Array.isArray(cache)) {
            for (const [tiktokId, uniqueId] of toUniqueId) {
              if (!(tiktokId in cache)) continue;
              if (cache[uniqueId] === undefined) cache[uniqueId] = cache[tiktokId];
              delete cache[tiktokId];
            }
            storage.setItem(GIFT_CACHE, JSON.stringify(cache));
          }
        } catch {
          // An unreadable cache counts as absent.
        }
      }
      selections = { ...selections };
      for (const [tiktokId, roomId] of toRoomId) {
        if (!(tiktokId in selections) || tiktokId === roomId) continue;
        selections[roomId] = { ...selections[tiktokId], ...(selections[roomId] ?? {}) };
        delete selections[tiktokId];
      }
      storage.setItem(ANCHOR_DONE_PREFIX + user, "1");
      storage.removeItem(OLD_ANCHOR_DONE_PREFIX + user);
    }
  } catch {
    // Storage that cannot be used is skipped.
  }
  return selections;
}
