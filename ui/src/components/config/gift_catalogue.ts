// The gift selector's catalogue: the per-room cache, the filters and the
// image check the avatar pickers share.

export interface GiftCatalogueEntry {
  giftId: string | number;
  giftName: string;
  giftIcon: string;
  diamondCost: number;
  [extra: string]: unknown;
}

export const GIFT_CACHE_KEY = "gift-selector-cache";
export const GIFT_CACHE_TTL_MS = 86_400_000;
export const ROOM_ID_CACHE_TTL_MS = 300_000;
export const QUICK_PRICES = [1, 10, 99, 100, 199, 299, 399, 500, 1000, 1500, 2000, 3000, 5000, 10000] as const;
export const ACCEPTED_IMAGE_FILES = ".jpg,.jpeg,.png";
export const MAX_IMAGE_BYTES = 2_097_152;

/// "<platform>:<unique id>", or null without a unique id.
export function giftCacheKey(platform: unknown, uniqueId: unknown): string | null {
  const id = typeof uniqueId === "string" ? uniqueId.trim() : "";
  if (!id) return null;
  const p = typeof platform === "string" && platform.trim() ? platform.trim() : "tiktok";
  return `${p}:${id}`;
}

type Cache = Record<string, { gifts: GiftCatalogueEntry[]; expiresAt: number }>;

function storageOf(storage?: Storage): Storage | undefined {
  return storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
}

/// The live entries of the cache; malformed and expired ones are dropped.
export function readGiftCache(now: number, storage?: Storage): Cache {
  const out: Cache = {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(storageOf(storage)?.getItem(GIFT_CACHE_KEY) ?? "{}");
  } catch {
    return out;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed as Record<string, { gifts?: unknown; expiresAt?: unknown } | null>)) {
    if (!value || !Array.isArray(value.gifts) || typeof value.expiresAt !== "number" || value.expiresAt <= now) continue;
    out[key] = { gifts: value.gifts, expiresAt: value.expiresAt };
  }
  return out;
}

export function cachedGifts(key: string | null, now: number, storage?: Storage): GiftCatalogueEntry[] | null {
  if (!key) return null;
  const entry = readGiftCache(now, storage)[key];
  return entry && entry.gifts.length > 0 ? entry.gifts : null;
}

/// The ids of the cached gifts of a room, or null when none are cached.
export function cachedGiftIds(key: string | null, now: number, storage?: Storage): Set<string> | null {
  const gifts = cachedGifts(key, now, storage);
  return gifts ? new Set(gifts.map((g) => String(g.giftId).trim())) : null;
}

export function writeGiftCache(key: string | null, gifts: GiftCatalogueEntry[], now: number, storage?: Storage) {
  if (!key) return;
  const cache = readGiftCache(now, storage);
  cache[key] = { gifts, expiresAt: now + GIFT_CACHE_TTL_MS };
  try {
    storageOf(storage)?.setItem(GIFT_CACHE_KEY, JSON.stringify(cache));
  } catch {
    // A full or refused storage only costs the next load a request.
  }
}

export interface GiftFilter {
  search: string;
  minPrice: number | null;
  maxPrice: number | null;
}

/// Gifts whose names hold every search word and whose price lies in the
/// bounds (0 or none: no bound), one per id, cheapest first, then by name.
export function filterGifts(gifts: GiftCatalogueEntry[], filter: GiftFilter, collator: Intl.Collator): GiftCatalogueEntry[] {
  const words = filter.search.toLowerCase().split(/\s+/).filter(Boolean);
  const seen = new Set<string>();
  const out: GiftCatalogueEntry[] = [];
  for (const gift of gifts) {
    const id = String(gift.giftId ?? "").trim();
    if (seen.has(id)) continue;
    seen.add(id);
    const name = String(gift.giftName ?? "").toLowerCase();
    if (!words.every((w) => name.includes(w))) continue;
    const price = Number(gift.diamondCost) || 0;
    if (filter.minPrice && price < filter.minPrice) continue;
    if (filter.maxPrice && price > filter.maxPrice) continue;
    out.push(gift);
  }
  return out.sort(
    (a, b) => (Number(a.diamondCost) || 0) - (Number(b.diamondCost) || 0) || collator.compare(String(a.giftName), String(b.giftName)),
  );
}

/// The file a file input picked, the input emptied for the next pick; null
/// when none was picked, or after `refused` for one the upload does not take.
export function pickedImageFile(e: Event, refused: () => void): File | null {
  const input = e.target as HTMLInputElement;
  const file = input.files?.[0] ?? null;
  input.value = "";
  if (!file) return null;
  if (checkImageFile(file)) {
    refused();
    return null;
  }
  return file;
}

/// "format" for a file that is not JPEG or PNG, "size" above 2 MB, else null.
export function checkImageFile(file: { name: string; type: string; size: number }): "format" | "size" | null {
  const dot = file.name.lastIndexOf(".");
  const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  const typeOk = dot >= 0 ? ["jpg", "jpeg", "png"].includes(ext) : file.type === "image/jpeg" || file.type === "image/png";
  if (!typeOk) return "format";
  return file.size > MAX_IMAGE_BYTES ? "size" : null;
}
