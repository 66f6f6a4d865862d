// Loading the room's gift catalogue for the gift selector.
import { callGroup, logWrite } from "../../api/native";
import type { LiveUserData } from "../../bridge/api_types";
import { jsonAt, nativeGroup } from "../../bridge/native";
import { serverBaseUrl } from "../../api/client";
import type { useAppStore } from "../../stores/app";
import { ROOM_ID_CACHE_TTL_MS, cachedGifts, giftCacheKey, writeGiftCache, type GiftCatalogueEntry } from "./gift_catalogue";

type Store = ReturnType<typeof useAppStore>;

export const LIVE_BRIDGE_MISSING = "TikTok Live bridge is not available";

export type GiftLoad =
  | { gifts: GiftCatalogueEntry[]; degraded: boolean }
  | { errorKey: string }
  | { error: string };

export function currentGiftCacheKey(store: Store): string | null {
  const room = store.currentRoom;
  return giftCacheKey(room?.platform, room?.tiktokUniqueId || room?.tiktokId);
}

function lookupFields(store: Store) {
  return {
    platform: store.currentRoom?.platform || "tiktok",
    authorization: store.user?.accessToken || undefined,
    serverBaseUrl: serverBaseUrl(),
    useProxy: store.settings.useLiveWsProxy ?? true,
    apiProxyUrl: (store.settings.liveWsApiProxyUrl ?? "").trim(),
  };
}

export async function loadGiftCatalogue(store: Store, refresh: boolean, now = Date.now()): Promise<GiftLoad> {
  const room = store.currentRoom;
  const douyin = room?.platform === "douyin";
  const host = ((douyin ? room?.tiktokUniqueId || room?.tiktokId : room?.tiktokId) ?? "").trim();
  if (!host) return { errorKey: "components.giftSelector.selectRoomFirst" };
  const key = currentGiftCacheKey(store);
  if (!refresh) {
    const cached = cachedGifts(key, now);
    if (cached) return { gifts: cached, degraded: false };
  }
  const live = nativeGroup("tiktokLive");
  if (!live?.getAvailableGifts) return { error: LIVE_BRIDGE_MISSING };
  const fields = lookupFields(store);
  let roomId = "";
  const known = store.liveWsResolvedRoomCache[host];
  if (known && known.expiresAt > now) roomId = known.roomId;
  else {
    try {
      const answer = await callGroup("liveWs", "resolveLiveUserData", { hostName: host, ...fields });
      const data = (jsonAt(answer, "data") ?? answer) as LiveUserData | undefined;
      const resolved = data?.roomInfo?.roomId ? String(data.roomInfo.roomId) : "";
      const cache = { ...store.liveWsResolvedRoomCache };
      if (data?.isLiveOnline && resolved) cache[host] = { roomId: resolved, expiresAt: now + ROOM_ID_CACHE_TTL_MS };
      else delete cache[host];
      store.liveWsResolvedRoomCache = cache;
      roomId = resolved;
    } catch (error) {
      console.warn("[GiftSelector] resolve roomId failed, fallback to global gift list:", error);
    }
  }
  // Untyped: older native builds answer a bare list, newer ones the envelope; both are checked below.
  let answer: any;
  try {
    answer = await callGroup("tiktokLive", "getAvailableGifts", { roomId, ...fields });
  } catch (error) {
    // A refused or broken call is a failed load the selector offers to retry.
    console.warn("[GiftSelector] loading the gift list failed:", error);
    return { errorKey: "components.giftSelector.fetchListFailed" };
  }
  if (Array.isArray(answer)) return { gifts: answer, degraded: false };
  if (answer?.success && Array.isArray(answer.data)) {
    const degraded = answer.degraded === true;
    if (!degraded) writeGiftCache(key, answer.data, now);
    return { gifts: answer.data, degraded };
  }
  // The native notes name every source tried, in its own words: they go to
  // the log, and the host reads the selector's own text.
  if (answer?.error) logWrite("warn", "GiftSelector", "[GiftSelector] loading the gift list failed", { error: String(answer.error) });
  return { errorKey: "components.giftSelector.fetchListFailed" };
}
