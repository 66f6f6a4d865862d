// How the page reads the live connection's statuses and detail texts, and
// the small rules of the collect line and the resolved-room cache.
import type { LiveStatusName } from "../bridge/api_types";
import type { CollectLine } from "../stores/settings";

export const STATUS_UNKNOWN_DETAIL = "waiting-for-live: status-unknown";
export const RESOLVED_ROOM_TTL_MS = 5 * 60_000;

const text = (detail: unknown) => (typeof detail === "string" ? detail : "");

export const isWaitingDetail = (detail: unknown) => text(detail).startsWith("waiting-for-live");
export const isStatusUnknownDetail = (detail: unknown) => text(detail) === STATUS_UNKNOWN_DETAIL;
export const isBrowserFailureDetail = (detail: unknown) =>
  text(detail).startsWith("browser:") || text(detail).startsWith("connect failed: browser window");
export const isAgeRestrictedDetail = (detail: unknown) => text(detail).startsWith("browser: age restricted");
export function isStreamEndedDetail(detail: unknown) {
  const lower = text(detail).toLowerCase();
  return lower.startsWith("live ended") || lower.includes("stream-ended");
}
export const isStaleDetail = (detail: unknown) => text(detail).toLowerCase().startsWith("ws-stale");

export const isCollecting = (status: string) =>
  status === "connecting" || status === "connected" || status === "reconnecting";

/// What an error text of a start reads as: a message key, or the text itself.
export function collectErrorText(error: unknown, t: (key: string) => string): string {
  const message = text(error);
  if (message.includes("anchor not live")) return t("anchorNotLive");
  if (message.includes("status code 401") || /\bHTTP 401\b/.test(message)) return t("authExpired");
  return message || t("collectStartFailed");
}

/// A refusal of the room lookup that no retry without signing in again mends.
export const isUnauthorizedText = (error: unknown) =>
  ["status code 401", "status code 403", "HTTP 401", "HTTP 403"].some((p) => text(error).includes(p));

export function statusLineKey(status: string, detail: unknown): string {
  switch (status) {
    case "connected":
      return "statusConnected";
    case "connecting":
      if (isStatusUnknownDetail(detail)) return "statusLiveUnknown";
      return isWaitingDetail(detail) ? "statusWaitingForLive" : "statusConnecting";
    case "reconnecting":
      return "statusReconnecting";
    case "error":
      return "statusError";
    case "disconnected":
      return "statusDisconnected";
    default:
      return "statusNotConnected";
  }
}

/// "connected" → primary, the two pending ones → warning, error → destructive.
export function statusTone(status: string): "primary" | "warning" | "destructive" | "muted" {
  if (status === "connected") return "primary";
  if (status === "connecting" || status === "reconnecting") return "warning";
  return status === "error" ? "destructive" : "muted";
}

export function toggleButtonKey(status: string, detail: unknown): string {
  if (status === "connected" || status === "reconnecting") return "restyle.stopCollect";
  if (status === "connecting") return isWaitingDetail(detail) ? "restyle.stopCollect" : "cancel";
  return "startCollect";
}

/// Hours, minutes and seconds since `connectedAt`, two digits each; hours
/// go past 24.
export function elapsedText(status: string, connectedAt: unknown, now: number): string {
  if (status !== "connected" || typeof connectedAt !== "number" || !Number.isFinite(connectedAt)) return "00:00:00";
  const seconds = Math.max(0, Math.floor((now - connectedAt) / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

export interface RoomLike {
  platform?: unknown;
  tiktokId?: unknown;
  tiktokUniqueId?: unknown;
}

export const roomPlatform = (room: RoomLike | null | undefined) =>
  text(room?.platform).toLowerCase() === "douyin" ? "douyin" : "tiktok";
/// How a room is named to the host: a Douyin room by its title, else its
/// platform id cut to 24 characters; any other room as "@" and its id.
export function roomDisplayName(room: RoomLike & { title?: unknown }): string {
  const id = text(room.tiktokId);
  if (roomPlatform(room) === "douyin") return text(room.title) || (id.length > 24 ? id.slice(0, 24) + "…" : id);
  return "@" + id;
}
export const browserLineAvailable = (room: RoomLike | null | undefined) => roomPlatform(room) !== "douyin";
export function effectiveLine(room: RoomLike | null | undefined, setting: unknown): CollectLine {
  if (!browserLineAvailable(room)) return "direct";
  return setting === "direct" ? "direct" : "browser";
}

/// The live host of a room: a Douyin room's unique id, else its TikTok id.
export function roomHost(room: RoomLike | null | undefined): string {
  const value = roomPlatform(room) === "douyin" ? room?.tiktokUniqueId : room?.tiktokId;
  return text(value).trim();
}

export function normalizeHost(host: unknown) {
  return text(host).trim().replace(/^@+/, "").toLowerCase();
}
export const sameHost = (a: unknown, b: unknown) => normalizeHost(a) !== "" && normalizeHost(a) === normalizeHost(b);
export const roomCacheKey = (platform: string, host: string) => `${platform}:${normalizeHost(host)}`;

export type RoomCache = Record<string, { roomId: string; expiresAt: number }>;

/// The cached room id; an expired entry is removed as it is read.
export function cachedRoomId(cache: RoomCache, key: string, now: number): string | undefined {
  const entry = cache[key];
  if (!entry) return undefined;
  if (entry.expiresAt <= now) {
    delete cache[key];
    return undefined;
  }
  return entry.roomId;
}
