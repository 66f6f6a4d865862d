// The profile border's avatar lists in the page's local storage, per
// account, device and host: "recent" (gift senders the live room offered),
// "uploads" and "history"; and the per-sender gift totals that decide when a
// sender becomes a recent entry.
import { isRecord, numberOf } from "../domain/sub_records";
import type { AvatarEntry } from "../domain/profile_border";

export type AvatarList = "recent" | "uploads" | "history";
export const LIST_LIMITS: Record<AvatarList, number> = { recent: 100, uploads: 100, history: 80 };
export const STATS_LIMIT = 500;
/// A sender's gifts must pass this total before the sender is offered.
export const RECENT_THRESHOLD = 5;
export const ENTRY_LIFETIME_MS = 47 * 3600 * 1000;

export interface AvatarScope {
  user: string;
  device: string;
  /// The room's unique id, else the host name.
  host: string;
  room: string;
}

const part = (value: unknown, fallback: string) => {
  const text = value == null ? "" : String(value).trim();
  return text || fallback;
};

export function avatarScope(user: unknown, device: unknown, host: unknown, room: unknown): AvatarScope {
  return {
    user: part(user, "anonymous"),
    device: part(device, "unknown-device"),
    host: part(host, "no-host").toLowerCase(),
    room: part(room, "no-room"),
  };
}

export const listKey = (list: AvatarList, s: AvatarScope) => `ZELTOP:profile-border:${list}:${s.user}:${s.device}:${s.host}`;
export const statsKey = (s: AvatarScope) => `ZELTOP:profile-border:recent-stats:${s.user}:${s.device}:${s.host}:${s.room}`;
export const seqKey = (s: AvatarScope) => `ZELTOP:profile-border:recent-seq:${s.user}:${s.device}:${s.host}`;

type Store = Pick<Storage, "getItem" | "setItem">;

function readJson(storage: Store, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}
function writeJson(storage: Store, key: string, value: unknown) {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full storage only loses the list's newest change.
  }
}

/// When an avatar link stops working: its "x-expires" query value (seconds),
/// else `lifetime` after `updatedAt`.
export function avatarExpiry(url: string, updatedAt: number): number {
  const m = /[?&]x-expires=(\d+)/.exec(url);
  if (m) return Number(m[1]) * 1000;
  return updatedAt + ENTRY_LIFETIME_MS;
}

const neverExpires = (id: string) => id.startsWith("upload-") || id.startsWith("anchor-");

function readEntry(v: unknown): AvatarEntry | null {
  if (!isRecord(v) || typeof v.id !== "string" || !v.id || typeof v.avatarUrl !== "string") return null;
  const entry: AvatarEntry = { id: v.id, name: typeof v.name === "string" ? v.name : "", avatarUrl: v.avatarUrl };
  if (typeof v.tiktokId === "string") entry.tiktokId = v.tiktokId;
  if (typeof v.uniqueId === "string") entry.uniqueId = v.uniqueId;
  const updated = numberOf(v.updatedAt);
  if (updated !== null) entry.updatedAt = updated;
  const expires = numberOf(v.expiresAt);
  entry.expiresAt = expires;
  return entry;
}

/// A list, expired entries left out (uploads and anchors never expire).
export function readAvatarList(storage: Store, list: AvatarList, scope: AvatarScope, now: number): AvatarEntry[] {
  const raw = readJson(storage, listKey(list, scope));
  const entries = (Array.isArray(raw) ? raw : []).map(readEntry).filter((e): e is AvatarEntry => e !== null);
  if (list === "uploads") return entries;
  return entries.filter((e) => neverExpires(e.id) || typeof e.expiresAt !== "number" || e.expiresAt > now);
}

export function writeAvatarList(storage: Store, list: AvatarList, scope: AvatarScope, entries: AvatarEntry[]) {
  writeJson(storage, listKey(list, scope), entries.slice(0, LIST_LIMITS[list]));
}

interface SenderStats {
  total: number;
  itemId: string | null;
  updatedAt: number;
  expiresAt: number;
}

/// One avatar candidate as it arrived: the native event's payload and when.
export interface AvatarCandidate {
  payload: unknown;
  at: number;
}

/// Books a gift the live room offered (the native avatar-candidate event);
/// answers true when the recent list changed.
export function recordAvatarCandidate(storage: Store, scope: AvatarScope, payload: unknown, now: number): boolean {
  return recordAvatarCandidates(storage, scope, [{ payload, at: now }]);
}

/// Books the gifts the live room offered, in the order they came: the
/// stored lists are read and written once for all of them, as a busy room
/// offers dozens a second. Answers true when the recent list changed.
export function recordAvatarCandidates(storage: Store, scope: AvatarScope, candidates: readonly AvatarCandidate[]): boolean {
  let stats: Record<string, SenderStats> | null = null;
  let recent: AvatarEntry[] | null = null;
  let seq: number | null = null;
  for (const { payload, at: now } of candidates) {
    if (!isRecord(payload) || !isRecord(payload.user)) continue;
    const user = payload.user;
    const avatar = typeof user.avatar === "string" ? user.avatar.trim() : typeof user.avatarUrl === "string" ? user.avatarUrl.trim() : "";
    const userId = typeof user.userId === "string" || typeof user.userId === "number" ? String(user.userId).trim() : "";
    const uniqueId = typeof user.uniqueId === "string" ? user.uniqueId.trim() : "";
    const sender = userId || uniqueId;
    if (!avatar || !sender) continue;
    const gift = isRecord(payload.gift) ? payload.gift : {};
    const price = numberOf(gift.totalPrice) ?? (numberOf(gift.unitPrice) ?? 0) * (numberOf(gift.quantity) ?? 1);

    if (!stats) {
      const rawStats = readJson(storage, statsKey(scope));
      stats = isRecord(rawStats) ? (rawStats as Record<string, SenderStats>) : {};
    }
    const before = stats[sender];
    const expiresAt = avatarExpiry(avatar, now);
    const mine: SenderStats = { total: (numberOf(before?.total) ?? 0) + Math.max(0, price), itemId: before?.itemId ?? null, updatedAt: now, expiresAt };

    if (mine.total > RECENT_THRESHOLD) {
      recent = recent ? recent.filter((e) => neverExpires(e.id) || typeof e.expiresAt !== "number" || e.expiresAt > now) : readAvatarList(storage, "recent", scope, now);
      let id: string | null = mine.itemId && recent.some((e) => e.id === mine.itemId) ? mine.itemId : null;
      if (!id) {
        seq = (seq ?? numberOf(readJson(storage, seqKey(scope))) ?? 0) + 1;
        id = `giftUser-${seq}`;
      }
      mine.itemId = id;
      const name: string = [user.nickname, user.displayName, uniqueId].find((v): v is string => typeof v === "string" && v.trim() !== "") ?? sender;
      const entry: AvatarEntry = { id, name, tiktokId: uniqueId, uniqueId: userId, avatarUrl: avatar, updatedAt: now, expiresAt };
      recent = [entry, ...recent.filter((e: AvatarEntry) => e.id !== id)].slice(0, LIST_LIMITS.recent);
    }
    stats[sender] = mine;
  }
  if (!stats) return false;
  if (seq !== null) writeJson(storage, seqKey(scope), seq);
  if (recent) writeAvatarList(storage, "recent", scope, recent);
  // The most recently updated senders are kept.
  const kept = Object.entries(stats)
    .sort((a, b) => (numberOf(b[1]?.updatedAt) ?? 0) - (numberOf(a[1]?.updatedAt) ?? 0))
    .slice(0, STATS_LIMIT);
  writeJson(storage, statsKey(scope), Object.fromEntries(kept));
  return recent !== null;
}

/// The scope of the shell's current account, device and room.
export function currentAvatarScope(
  store: { user?: { id?: unknown } | null; currentRoom?: { id?: unknown; tiktokId?: unknown; tiktokUniqueId?: unknown } | null },
  deviceId: string,
): AvatarScope {
  const room = store.currentRoom;
  const host = String(room?.tiktokUniqueId ?? "").trim() || String(room?.tiktokId ?? "").trim();
  return avatarScope(store.user?.id, deviceId, host, room?.id);
}
